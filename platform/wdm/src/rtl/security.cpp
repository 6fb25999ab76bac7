// Security identifiers, access-control lists and security descriptors, built and
// checked for their form. The well-known identities are fixed records.
#include <cstring>

#include "kzwdm/rtl.h"

namespace {

// Builds and checks SIDs, ACLs and security descriptors directly in memory supplied by the caller.
// The usual order is to initialise a SID and fill its sub-authorities, create an ACL, append
// entries to it, and attach it to a descriptor. ACEs lie back to back behind the ACL header and
// are found by adding up their sizes, so ValidAcl has to accept an ACL before an entry is
// appended. This struct mirrors the SID layout with room for two sub-authorities, so its instances
// can be used as SIDs.
struct alignas(4) WellKnownSid {
    UCHAR Revision;
    UCHAR SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    ULONG SubAuthority[2];
};

// With a count of 1 the second slot is padding: RtlLengthSid gives 12 bytes, so comparing and
// copying stop before it.
WellKnownSid g_localSystem{SID_REVISION, 1, {{0, 0, 0, 0, 0, 5}}, {SECURITY_LOCAL_SYSTEM_RID, 0}};
WellKnownSid g_admins{SID_REVISION, 2, {{0, 0, 0, 0, 0, 5}}, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}};
WellKnownSid g_authenticatedUsers{SID_REVISION, 1, {{0, 0, 0, 0, 0, 5}}, {SECURITY_AUTHENTICATED_USER_RID, 0}};
WellKnownSid g_world{SID_REVISION, 1, {{0, 0, 0, 0, 0, 1}}, {0, 0}};

SE_EXPORTS g_exports{&g_localSystem, &g_admins, &g_authenticatedUsers, &g_world};

bool ValidAcl(const ACL* acl)
{
    if (acl->AclRevision < 2 || acl->AclRevision > 4 || acl->AclSize < sizeof(ACL))
        return false;
    ULONG offset = sizeof(ACL);
    for (USHORT i = 0; i < acl->AceCount; ++i) {
        if (offset + sizeof(ACE_HEADER) > acl->AclSize)
            return false;
        const auto* header = reinterpret_cast<const ACE_HEADER*>(reinterpret_cast<const UCHAR*>(acl) + offset);
        // A size below the header's would let the walk stand still or read the same bytes again;
        // one beyond AclSize would lead it out of the ACL.
        if (header->AceSize < sizeof(ACE_HEADER) || offset + header->AceSize > acl->AclSize)
            return false;
        offset += header->AceSize;
    }
    return true;
}

} // namespace

PSE_EXPORTS SeExports = &g_exports;

// The fixed part is 8 bytes: revision, count and a 6-byte authority. Two sub-authorities give 8 +
// 4 * 2 = 16.
ULONG NTAPI RtlLengthRequiredSid(ULONG subAuthorityCount) { return 8 + 4 * subAuthorityCount; }

NTSTATUS NTAPI RtlInitializeSid(PSID sid, PSID_IDENTIFIER_AUTHORITY identifierAuthority, UCHAR subAuthorityCount)
{
    if (!sid || !identifierAuthority || subAuthorityCount > SID_MAX_SUB_AUTHORITIES)
        return STATUS_INVALID_PARAMETER;
    auto* s = static_cast<SID*>(sid);
    s->Revision = SID_REVISION;
    // Only the count is set here. The sub-authority values keep whatever the memory held until the
    // caller writes them through RtlSubAuthoritySid.
    s->SubAuthorityCount = subAuthorityCount;
    s->IdentifierAuthority = *identifierAuthority;
    return STATUS_SUCCESS;
}

// The index is not compared with the count, so the caller must keep it below SubAuthorityCount.
PULONG NTAPI RtlSubAuthoritySid(PSID sid, ULONG subAuthority) { return &static_cast<SID*>(sid)->SubAuthority[0] + subAuthority; }

ULONG NTAPI RtlLengthSid(PSID sid) { return RtlLengthRequiredSid(static_cast<SID*>(sid)->SubAuthorityCount); }

BOOLEAN NTAPI RtlValidSid(PSID sid)
{
    const auto* s = static_cast<const SID*>(sid);
    return s && s->Revision == SID_REVISION && s->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

BOOLEAN NTAPI RtlEqualSid(PSID sid1, PSID sid2)
{
    // Validity is tested first because the lengths come from the count field; equal lengths then
    // make the byte comparison cover both SIDs in full.
    return RtlValidSid(sid1) && RtlValidSid(sid2) && RtlLengthSid(sid1) == RtlLengthSid(sid2) &&
           std::memcmp(sid1, sid2, RtlLengthSid(sid1)) == 0;
}

NTSTATUS NTAPI RtlCreateAcl(PACL acl, ULONG aclLength, ULONG aclRevision)
{
    if (!acl)
        return STATUS_INVALID_PARAMETER;
    if (aclLength < sizeof(ACL))
        return STATUS_BUFFER_TOO_SMALL;
    // AclSize is a 16-bit field, so a larger length could not be recorded.
    if (aclRevision < 2 || aclRevision > 4 || aclLength > 0xFFFF)
        return STATUS_INVALID_PARAMETER;
    *acl = ACL{};
    acl->AclRevision = static_cast<UCHAR>(aclRevision);
    // Rounded down to a multiple of 4, so a length of 30 gives a usable size of 28.
    acl->AclSize = static_cast<USHORT>(aclLength & ~3u);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI RtlAddAccessAllowedAce(PACL acl, ULONG aceRevision, ACCESS_MASK accessMask, PSID sid)
{
    if (!acl || !ValidAcl(acl))
        return STATUS_INVALID_ACL;
    if (!RtlValidSid(sid))
        return STATUS_INVALID_SID;
    if (aceRevision < 2 || aceRevision > 4)
        return STATUS_REVISION_MISMATCH;
    // Finds the end of the last entry. The sizes need no checks here, since ValidAcl has just
    // walked the same entries.
    ULONG offset = sizeof(ACL);
    for (USHORT i = 0; i < acl->AceCount; ++i)
        offset += reinterpret_cast<const ACE_HEADER*>(reinterpret_cast<const UCHAR*>(acl) + offset)->AceSize;
    // SidStart is the first word of the embedded SID, so only the part before it is added. A
    // 12-byte SID makes a 20-byte ACE, which needs an ACL of at least 28 bytes when it is the
    // first.
    const ULONG aceSize = offsetof(ACCESS_ALLOWED_ACE, SidStart) + RtlLengthSid(sid);
    if (offset + aceSize > acl->AclSize)
        return STATUS_ALLOTTED_SPACE_EXCEEDED;
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(reinterpret_cast<UCHAR*>(acl) + offset);
    ace->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
    ace->Header.AceFlags = 0;
    ace->Header.AceSize = static_cast<USHORT>(aceSize);
    ace->Mask = accessMask;
    std::memcpy(&ace->SidStart, sid, RtlLengthSid(sid));
    // Counted last, once the entry is completely written.
    ++acl->AceCount;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR securityDescriptor, ULONG revision)
{
    if (!securityDescriptor)
        return STATUS_INVALID_PARAMETER;
    if (revision != SECURITY_DESCRIPTOR_REVISION)
        return STATUS_UNKNOWN_REVISION;
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(securityDescriptor);
    *sd = SECURITY_DESCRIPTOR{};
    sd->Revision = SECURITY_DESCRIPTOR_REVISION;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR securityDescriptor, BOOLEAN daclPresent, PACL dacl,
                                            BOOLEAN daclDefaulted)
{
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(securityDescriptor);
    if (!sd)
        return STATUS_INVALID_PARAMETER;
    if (sd->Revision != SECURITY_DESCRIPTOR_REVISION)
        return STATUS_UNKNOWN_REVISION;
    // A self-relative descriptor holds offsets in place of pointers, so a DACL pointer cannot be
    // stored in it.
    if (sd->Control & SE_SELF_RELATIVE)
        return STATUS_INVALID_SECURITY_DESCR;
    sd->Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(sd->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    if (daclPresent) {
        sd->Control |= SE_DACL_PRESENT;
        if (daclDefaulted)
            sd->Control |= SE_DACL_DEFAULTED;
        // The pointer is stored without copying, so the ACL must outlive the descriptor. A null
        // DACL marked present is accepted; it grants access to everyone, unlike an ACL with no
        // entries, which grants none.
        sd->Dacl = dacl;
    } else {
        sd->Dacl = nullptr;
    }
    return STATUS_SUCCESS;
}

BOOLEAN NTAPI RtlValidSecurityDescriptor(PSECURITY_DESCRIPTOR securityDescriptor)
{
    const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(securityDescriptor);
    if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION)
        return FALSE;
    // Only a DACL that is both marked present and non-null is walked; a null one passes.
    if ((sd->Control & SE_DACL_PRESENT) && sd->Dacl && !ValidAcl(sd->Dacl))
        return FALSE;
    return TRUE;
}

ULONG NTAPI RtlLengthSecurityDescriptor(PSECURITY_DESCRIPTOR securityDescriptor)
{
    const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(securityDescriptor);
    ULONG length = sizeof(SECURITY_DESCRIPTOR);
    if (sd->Owner)
        length += RtlLengthSid(sd->Owner);
    if (sd->Group)
        length += RtlLengthSid(sd->Group);
    // The ACL counts with its full AclSize, unused space included.
    if ((sd->Control & SE_DACL_PRESENT) && sd->Dacl)
        length += sd->Dacl->AclSize;
    if (sd->Sacl)
        length += sd->Sacl->AclSize;
    return length;
}
