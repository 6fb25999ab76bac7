// Kernel events and named events shared with user mode.
#include "KzkEvent.h"

#include <cstring>

#include "KzkString.h"

namespace {

// All access for the system and administrators, waiting only for authenticated users
// (user-mode clients open the event under "Global\" to wait on it).
NTSTATUS SecureEvent(HANDLE handle)
{
    // The list needs 72 bytes of this: 8 for the header, then entries of 20, 24 and 20 bytes for
    // the three SIDs. Each later step runs only if those before it succeeded, so the first failure
    // is what is returned.
    alignas(8) UCHAR aclBuffer[256];
    auto* acl = reinterpret_cast<PACL>(aclBuffer);
    NTSTATUS status = RtlCreateAcl(acl, sizeof(aclBuffer), ACL_REVISION);
    if (NT_SUCCESS(status))
        status = RtlAddAccessAllowedAce(acl, ACL_REVISION, EVENT_ALL_ACCESS, SeExports->SeLocalSystemSid);
    if (NT_SUCCESS(status))
        status = RtlAddAccessAllowedAce(acl, ACL_REVISION, EVENT_ALL_ACCESS, SeExports->SeAliasAdminsSid);
    if (NT_SUCCESS(status))
        status = RtlAddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE, SeExports->SeAuthenticatedUsersSid);
    SECURITY_DESCRIPTOR descriptor;
    if (NT_SUCCESS(status))
        status = RtlCreateSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    // The descriptor only points at the list, so the list must stay in scope until
    // ZwSetSecurityObject has run.
    if (NT_SUCCESS(status))
        status = RtlSetDaclSecurityDescriptor(&descriptor, TRUE, acl, FALSE);
    if (NT_SUCCESS(status))
        status = ZwSetSecurityObject(handle, DACL_SECURITY_INFORMATION, &descriptor);
    return status;
}

} // namespace

// An auto-reset event releases one waiter and clears itself; the other type stays set until Clear.
// m_pointer refers to the object's own m_event, so a bytewise copy would still signal the
// original.
CKzkEvent::CKzkEvent(bool autoReset)
    : m_pointer(&m_event), m_type(autoReset ? SynchronizationEvent : NotificationEvent)
{
    KeInitializeEvent(&m_event, m_type, FALSE);
}

void CKzkEvent::Set()
{
    KeSetEvent(m_pointer, 0, FALSE);
}

void CKzkEvent::Clear()
{
    KeClearEvent(m_pointer);
}

// Blocks without a timeout, so it must not be called at DISPATCH_LEVEL or above.
bool CKzkEvent::Wait()
{
    return KeWaitForSingleObject(m_pointer, Executive, KernelMode, FALSE, nullptr) == STATUS_SUCCESS;
}

CKzkNamedEvent::CKzkNamedEvent(const char* name, UCHAR type) : m_type(type)
{
    CKzkStringBuffer kept(m_name, sizeof(m_name));
    kept.Assign(name != nullptr ? name : "");

    // "\BaseNamedObjects\" + name, cut at 50 characters.
    char path[51];
    // The prefix takes 18 of the 50 characters, which leaves 32 for the name. Longer names that
    // agree in their first 32 characters reach the same event.
    CKzkStringBuffer pathText(path, sizeof(path));
    pathText.Assign("\\BaseNamedObjects\\");
    pathText.Append(m_name);
    WCHAR widePath[51];
    UNICODE_STRING objectName;
    KzkNarrowToCounted(path, widePath, 50, &objectName);

    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    EVENT_TYPE eventType = type == 1 ? SynchronizationEvent : NotificationEvent;
    NTSTATUS status = ZwCreateEvent(&m_handle, EVENT_ALL_ACCESS, &attributes, eventType, FALSE);
    // The event may already exist; it is then opened and keeps the type it was created with,
    // whatever was asked for here.
    if (status == STATUS_OBJECT_NAME_COLLISION)
        status = ZwOpenEvent(&m_handle, EVENT_ALL_ACCESS, &attributes);
    if (!NT_SUCCESS(status)) {
        m_handle = nullptr;
        return;
    }
    PVOID object = nullptr;
    // The object pointer lets Set signal the event directly, without going through the handle.
    status = ObReferenceObjectByHandle(m_handle, EVENT_ALL_ACCESS, *ExEventObjectType, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        ZwClose(m_handle);
        m_handle = nullptr;
        return;
    }
    m_event = static_cast<PKEVENT>(object);
    SecureEvent(m_handle);
}

CKzkNamedEvent::~CKzkNamedEvent()
{
    Close();
}

void CKzkNamedEvent::Set()
{
    if (m_event != nullptr)
        KeSetEvent(m_event, 0, FALSE);
}

// The pointer reference and the handle each keep the event alive, so both are given up. Clearing
// them makes a second call harmless, as when the destructor follows an explicit Close.
void CKzkNamedEvent::Close()
{
    if (m_event != nullptr) {
        ObDereferenceObject(m_event);
        m_event = nullptr;
    }
    if (m_handle != nullptr) {
        ZwClose(m_handle);
        m_handle = nullptr;
    }
}
