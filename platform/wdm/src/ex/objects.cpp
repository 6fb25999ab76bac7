// Kernel objects and kernel handles. Each object is a body after a hidden header with
// its type and reference count, allocated from non-paged pool; handles live in one
// table of the kernel and each holds a reference.
#include "ex/objects.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "ke/irql.h"
#include "kzwdm/zw.h"

namespace {

constexpr ULONG kObjectTag = KZ_POOL_TAG('O', 'b', 'H', 'd');
constexpr ULONG64 kLiveMagic = 0x4B5A4F424A454354ull;
constexpr ULONG64 kDeadMagic = 0x4B5A4445414442ull;

// Sits directly before the body, so header and body are found from each other by adding or
// subtracting sizeof(ObjectHeader). The size must stay a multiple of 16 to keep the body aligned
// to 16 bytes.
struct alignas(16) ObjectHeader {
    ULONG64 magic;
    POBJECT_TYPE type;
    std::atomic<LONG_PTR> count;
};
static_assert(sizeof(ObjectHeader) % 16 == 0);

// Steps back from the body to its header. The address range is checked before the magic is read,
// so a null or user-mode pointer is reported as a rule violation and not dereferenced.
ObjectHeader* HeaderOf(PVOID object, const char* routine)
{
    if (!object || !KzWdmIsKernelAddress(static_cast<PUCHAR>(object) - sizeof(ObjectHeader), sizeof(ObjectHeader)))
        KzWdmRuleViolation(routine, "not a kernel object", BAD_POOL_CALLER, reinterpret_cast<ULONG_PTR>(object));
    auto* header = reinterpret_cast<ObjectHeader*>(static_cast<PUCHAR>(object) - sizeof(ObjectHeader));
    if (header->magic != kLiveMagic)
        KzWdmRuleViolation(routine, "not a live kernel object", BAD_POOL_CALLER, reinterpret_cast<ULONG_PTR>(object));
    return header;
}

// Runs when the last reference goes. The type's Delete callback is called while the magic still
// says live, so type queries on the object work inside it; the magic changes just before the
// memory returns to the pool.
void Destroy(ObjectHeader* header, PVOID object)
{
    if (header->type && header->type->Delete)
        header->type->Delete(object);
    header->magic = kDeadMagic;
    header->~ObjectHeader();
    ExFreePoolWithTag(header, kObjectTag);
}

// ---- Handles --------------------------------------------------------------------------

constexpr ULONG_PTR kFirstHandle = 0xFFFFFFFF80000000ull;

struct HandleEntry {
    PVOID object;
    ACCESS_MASK access;
};

struct HandleTable {
    std::mutex lock;
    std::unordered_map<ULONG_PTR, HandleEntry> entries;
    ULONG_PTR next = kFirstHandle;
};

HandleTable& Handles()
{
    // Allocated once and not destroyed, so the table stays usable for threads that still run while
    // the process exits.
    static HandleTable* table = new HandleTable;
    return *table;
}

bool IsKernelHandle(HANDLE handle)
{
    const auto value = reinterpret_cast<ULONG_PTR>(handle);
    // Handles are multiples of 4 in the upper range, so pseudo handles such as -1 and -2 fail the
    // test. Passing it does not mean the handle is open; the table lookup decides that.
    return value >= kFirstHandle && value % 4 == 0;
}

} // namespace

namespace kzwdm {

bool ReferenceIfAlive(PVOID object)
{
    ObjectHeader* header = HeaderOf(object, "ObReferenceObject");
    LONG_PTR count = header->count.load();
    // A plain increment could bring an object back from 0 while it is being destroyed. The
    // exchange succeeds only if the count is still the value tested; on failure it reloads count
    // and the loop tests again for 0.
    while (count > 0)
        if (header->count.compare_exchange_weak(count, count + 1))
            return true;
    return false;
}

PVOID ReferenceHandle(HANDLE handle, ACCESS_MASK* grantedAccess)
{
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.entries.find(reinterpret_cast<ULONG_PTR>(handle));
    if (found == table.entries.end())
        return nullptr;
    // Referenced while the table is locked: ZwClose needs the same lock to remove the entry, so
    // the table's own reference keeps the object alive until this one is counted.
    ObReferenceObject(found->second.object);
    if (grantedAccess)
        *grantedAccess = found->second.access;
    return found->second.object;
}

} // namespace kzwdm

NTSTATUS KzObCreateObject(POBJECT_TYPE type, SIZE_T bodySize, PVOID* object)
{
    if (!object)
        return STATUS_INVALID_PARAMETER_3;
    *object = nullptr;
    if (!type)
        return STATUS_INVALID_PARAMETER_1;
    if (bodySize > (static_cast<SIZE_T>(1) << 32))
        return STATUS_INVALID_PARAMETER_2;
    // The body reaches the caller zeroed, and header and body share one allocation that Destroy
    // frees with the same tag.
    void* memory = ExAllocatePoolZero(NonPagedPoolNx, sizeof(ObjectHeader) + bodySize, kObjectTag);
    if (!memory)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* header = new (memory) ObjectHeader;
    header->magic = kLiveMagic;
    header->type = type;
    // This first reference belongs to the creator, who must drop it even after inserting the
    // object into the handle table.
    header->count = 1;
    *object = static_cast<PUCHAR>(memory) + sizeof(ObjectHeader);
    return STATUS_SUCCESS;
}

// Makes the same checks as HeaderOf but answers null instead of reporting a violation, so callers
// can probe a pointer that may not be an object.
POBJECT_TYPE KzObGetObjectType(PVOID object)
{
    if (!object || !KzWdmIsKernelAddress(static_cast<PUCHAR>(object) - sizeof(ObjectHeader), sizeof(ObjectHeader)))
        return nullptr;
    auto* header = reinterpret_cast<ObjectHeader*>(static_cast<PUCHAR>(object) - sizeof(ObjectHeader));
    return header->magic == kLiveMagic ? header->type : nullptr;
}

LONG_PTR KzObGetReferenceCount(PVOID object) { return HeaderOf(object, "KzObGetReferenceCount")->count.load(); }

LONG_PTR FASTCALL ObfReferenceObject(PVOID object)
{
    ObjectHeader* header = HeaderOf(object, "ObReferenceObject");
    const LONG_PTR count = ++header->count;
    // A live object has at least 1, so a valid call yields 2 or more; a result of 1 means the
    // count was 0.
    if (count <= 1)
        KzWdmRuleViolation("ObReferenceObject", "referencing an object whose count had reached zero",
                           BAD_POOL_CALLER, reinterpret_cast<ULONG_PTR>(object));
    return count;
}

LONG_PTR FASTCALL ObfDereferenceObject(PVOID object)
{
    ObjectHeader* header = HeaderOf(object, "ObDereferenceObject");
    const LONG_PTR count = --header->count;
    if (count < 0)
        KzWdmRuleViolation("ObDereferenceObject", "dereferencing an object below zero", BAD_POOL_CALLER,
                           reinterpret_cast<ULONG_PTR>(object));
    if (count == 0)
        Destroy(header, object);
    // The local copy is returned because the header may have been freed by now.
    return count;
}

NTSTATUS KzObInsertObject(PVOID object, ACCESS_MASK grantedAccess, PHANDLE handle)
{
    if (!handle)
        return STATUS_INVALID_PARAMETER_3;
    ObReferenceObject(object);
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    // The counter moves before use, so the first handle is 0xFFFFFFFF80000004. It never goes back,
    // so closing a handle does not make its value available again.
    table.next += 4;
    table.entries.emplace(table.next, HandleEntry{object, grantedAccess});
    *handle = reinterpret_cast<HANDLE>(table.next);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                         KPROCESSOR_MODE accessMode, PVOID* object,
                                         POBJECT_HANDLE_INFORMATION handleInformation)
{
    if (!object)
        return STATUS_INVALID_PARAMETER;
    *object = nullptr;
    // Kernel handles are out of a user-mode caller's reach.
    if (accessMode != KernelMode || !IsKernelHandle(handle))
        return STATUS_INVALID_HANDLE;
    ACCESS_MASK granted = 0;
    PVOID found = kzwdm::ReferenceHandle(handle, &granted);
    if (!found)
        return STATUS_INVALID_HANDLE;
    // The lookup has already added a reference, so a mismatch must drop it. On success that
    // reference passes to the caller.
    if (objectType && KzObGetObjectType(found) != objectType) {
        ObDereferenceObject(found);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    (void)desiredAccess;
    if (handleInformation) {
        handleInformation->HandleAttributes = OBJ_KERNEL_HANDLE;
        handleInformation->GrantedAccess = granted;
    }
    *object = found;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ObReferenceObjectByPointer(PVOID object, ACCESS_MASK, POBJECT_TYPE objectType, KPROCESSOR_MODE)
{
    // With a type given, a pointer that is no live object ends here as a mismatch; with a null
    // type it goes on to ObReferenceObject, which reports a violation.
    if (objectType && KzObGetObjectType(object) != objectType)
        return STATUS_OBJECT_TYPE_MISMATCH;
    ObReferenceObject(object);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ZwClose(HANDLE handle)
{
    kzwdm::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwClose", "called");
    PVOID object = nullptr;
    {
        HandleTable& table = Handles();
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = table.entries.find(reinterpret_cast<ULONG_PTR>(handle));
        if (found == table.entries.end())
            return STATUS_INVALID_HANDLE;
        object = found->second.object;
        table.entries.erase(found);
    }
    // Done after the lock is released: the last dereference runs the type's Delete callback, and
    // if that closed another handle it would lock the same non-recursive mutex again.
    ObDereferenceObject(object);
    return STATUS_SUCCESS;
}
