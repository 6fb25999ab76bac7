// The framework's own control codes, answered in every driver and in every device state:
// numbering the framework devices of a stack, and reading and changing the debug
// settings of each device's debug manager and sections.
#include <cstring>

#include "KzkDevice.h"

namespace {

// New settings for a debug section. A field equal to kKzkUnchanged leaves that setting as it is,
// so one can be changed without knowing the others.
struct SKzkSectionUpdate {
    ULONG levelMask;
    ULONG output;
    ULONG prefixMask;
};

// Callback for WithSection and ForEachSection; context must point to an SKzkSectionUpdate.
void ApplyUpdate(CKzkDebugSection* section, void* context)
{
    auto* update = static_cast<SKzkSectionUpdate*>(context);
    if (update->levelMask != kKzkUnchanged)
        section->m_levelMask = update->levelMask;
    if (update->output != kKzkUnchanged)
        section->m_output = update->output;
    if (update->prefixMask != kKzkUnchanged)
        section->m_prefixMask = update->prefixMask;
}

// A debug name into a record's zero-filled name field: at most the name length, the rest
// stays zero, so the field is always terminated.
template <size_t N>
void CopyDebugName(char (&field)[N], const char* name)
{
    // The field must be longer than the longest copy, so that at least one zero byte is left after
    // the name.
    static_assert(N > kKzkDebugNameLength);
    std::memset(field, 0, N);
    if (name != nullptr)
        std::memcpy(field, name, strnlen(name, kKzkDebugNameLength));
}

// Callback for WithSection that fills in the name and the three settings. The record's stackIndex
// and position are not touched, so the caller gets them back as sent.
void ReadSection(CKzkDebugSection* section, void* context)
{
    auto* record = static_cast<SKzkDebugSectionInfo*>(context);
    CopyDebugName(record->name, section->Name());
    record->levelMask = section->m_levelMask;
    record->output = section->m_output;
    record->prefixMask = section->m_prefixMask;
}

// Callback for ForEachSection; context must point to an SKzkDebugOutputTargets. Both targets are
// overwritten, with no value that means unchanged.
void SetTargets(CKzkDebugSection* section, void* context)
{
    auto* targets = static_cast<SKzkDebugOutputTargets*>(context);
    section->m_target1 = targets->target1;
    section->m_target2 = targets->target2;
}

} // namespace

// Sorts the control codes while holding the device mutex, which also covers the handlers called
// from here. The stack index request has its size checked here, while the debug records are
// checked in InternalDebugRecord, where each code has its own sizes.
NTSTATUS CKzkDevice::DispatchInternalIoctl(PIRP irp)
{
    CKzkLockGuard guard(m_deviceMutex);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    switch (code) {
    case kKzkIoctlStackIndex:
        if (outputLength != sizeof(ULONG))
            return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
        return InternalStackIndex(irp, outputLength);
    case kKzkIoctlDebugManagerInfo:
    case kKzkIoctlDebugSectionInfo:
    case kKzkIoctlSetDebugSection:
    case kKzkIoctlSetOutputTargets:
        return InternalDebugRecord(irp, code, inputLength, outputLength);
    default:
        return CompleteRequest(irp, STATUS_NOT_IMPLEMENTED);
    }
}

// Numbers the devices from the bottom up, using the system buffer as a running count. With three
// framework devices the lowest writes 1 and takes index 0, the next makes it 2 and takes index 1,
// and the top one makes it 3 and takes index 2. The sender receives 3, the number of devices.
NTSTATUS CKzkDevice::InternalStackIndex(PIRP irp, ULONG)
{
    if (irp->AssociatedIrp.SystemBuffer == nullptr)
        return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
    if (m_lower == nullptr) {
        *static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer) = 1;
        m_stackIndex = 0;
        return CompleteRequest(irp, STATUS_SUCCESS, sizeof(ULONG));
    }
    // The request goes on without waiting; the index is known when it comes back up, and
    // its final status is the completion routine's, not what the lower driver returns.
    IoMarkIrpPending(irp);
    IoCopyCurrentIrpStackLocationToNext(irp);
    // The routine is asked for on success, error and cancel alike. The error case matters because
    // a failure from below is how a device learns that it is the lowest one.
    IoSetCompletionRoutine(irp, &CKzkDevice::StackIndexCompletion, this, TRUE, TRUE, TRUE);
    IoCallDriver(m_lower, irp);
    return STATUS_PENDING;
}

// Runs when the lower driver has completed the request, and does this device's share of the
// counting on the way up.
NTSTATUS CKzkDevice::StackIndexCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* self = static_cast<CKzkDevice*>(context);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto* count = static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer);
    // The stack location is this device's own, so the length is the one DispatchInternalIoctl
    // checked.
    if (stack->Parameters.DeviceIoControl.OutputBufferLength == sizeof(ULONG) && count != nullptr) {
        if (!NT_SUCCESS(irp->IoStatus.Status)) {
            // No framework device below answered: this one is the bottom.
            *count = 1;
            irp->IoStatus.Status = STATUS_SUCCESS;
            irp->IoStatus.Information = sizeof(ULONG);
        } else {
            *count += 1;
        }
        // The count includes this device, so its zero-based index is one less: a count of 2 gives
        // index 1.
        self->m_stackIndex = *count - 1;
    }
    // Any status other than STATUS_MORE_PROCESSING_REQUIRED lets completion go on to the drivers
    // above, which then add themselves to the count.
    return STATUS_SUCCESS;
}

// Answers the debug requests. Three of the four records name a device by stackIndex, and a device
// with another index passes the request down: a record for index 0 sent to a device at index 2
// travels on until index 0 is reached. Input and output share one system buffer, so the answer
// overwrites the question.
NTSTATUS CKzkDevice::InternalDebugRecord(PIRP irp, ULONG code, ULONG inputLength, ULONG outputLength)
{
    void* buffer = irp->AssociatedIrp.SystemBuffer;
    CKzkDebugManager* manager = m_debugManager;
    switch (code) {
    case kKzkIoctlDebugManagerInfo: {
        if (inputLength != sizeof(SKzkDebugManagerInfo) || outputLength != sizeof(SKzkDebugManagerInfo) ||
            buffer == nullptr)
            return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
        auto* record = static_cast<SKzkDebugManagerInfo*>(buffer);
        if (record->stackIndex != m_stackIndex)
            return PassDown(irp);
        CopyDebugName(record->name, manager != nullptr ? manager->Name() : nullptr);
        // A device without a debug manager still succeeds here, with an empty name and zero
        // sections; the requests for a single section fail instead.
        record->sectionCount = manager != nullptr ? manager->SectionCount() : 0;
        return CompleteRequest(irp, STATUS_SUCCESS, sizeof(SKzkDebugManagerInfo));
    }
    case kKzkIoctlDebugSectionInfo: {
        if (inputLength != sizeof(SKzkDebugSectionInfo) || outputLength != sizeof(SKzkDebugSectionInfo) ||
            buffer == nullptr)
            return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
        auto* record = static_cast<SKzkDebugSectionInfo*>(buffer);
        if (record->stackIndex != m_stackIndex)
            return PassDown(irp);
        // Working on a copy leaves the caller's record unchanged when the position matches no
        // section.
        SKzkDebugSectionInfo answer = *record;
        if (manager == nullptr || !manager->WithSection(record->position, &ReadSection, &answer))
            return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
        *record = answer;
        return CompleteRequest(irp, STATUS_SUCCESS, sizeof(SKzkDebugSectionInfo));
    }
    case kKzkIoctlSetDebugSection: {
        // No data goes back for this code, so the output length is not checked.
        if (inputLength != sizeof(SKzkDebugSectionInfo) || buffer == nullptr)
            return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
        auto* record = static_cast<SKzkDebugSectionInfo*>(buffer);
        if (record->stackIndex != m_stackIndex)
            return PassDown(irp);
        SKzkSectionUpdate update{record->levelMask, record->output, record->prefixMask};
        if (manager == nullptr)
            return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
        // kKzkAllSections applies the update to every section of this manager; any other position
        // must name an existing section or the request fails.
        if (record->position == kKzkAllSections)
            manager->ForEachSection(&ApplyUpdate, &update);
        else if (!manager->WithSection(record->position, &ApplyUpdate, &update))
            return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
        return CompleteRequest(irp, STATUS_SUCCESS);
    }
    // Only kKzkIoctlSetOutputTargets gets here, since DispatchInternalIoctl lets no other code
    // through. Its record is not matched against a stack index: the device that receives it
    // applies it to its own sections and completes it.
    default: {
        if (inputLength != sizeof(SKzkDebugOutputTargets) || outputLength != sizeof(ULONG) || buffer == nullptr)
            return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
        // The targets are copied out first because the ULONG result is written over the start of
        // the same buffer.
        SKzkDebugOutputTargets targets;
        std::memcpy(&targets, buffer, sizeof(targets));
        if (manager != nullptr)
            manager->ForEachSection(&SetTargets, &targets);
        *static_cast<ULONG*>(buffer) = 1;
        return CompleteRequest(irp, STATUS_SUCCESS, sizeof(ULONG));
    }
    }
}
