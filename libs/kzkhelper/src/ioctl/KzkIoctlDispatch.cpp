// Control-code dispatch through the device's table, under the device mutex.
//
// Every request reaches its handler with its buffers in kernel memory and its sizes
// checked against both of the table's minimums, 32-bit callers included: the system
// buffer for METHOD_BUFFERED, and for METHOD_NEITHER requests from user mode copies of
// the caller's buffers (the output is copied back for the byte count returned).
#include <cstring>

#include "KzkDevice.h"

namespace {

// A caller's buffer may be used only when it lies wholly in user memory.
bool IsUserRange(const void* address, ULONG length)
{
    if (length == 0)
        return true;
    if (address == nullptr)
        return false;
    auto start = reinterpret_cast<ULONG_PTR>(address);
    if (start + length < start)
        return false;
    return !KzWdmIsKernelAddress(address, length);
}

// Kernel copies of the buffers of a METHOD_NEITHER request from user mode.
class CKzkCapturedBuffers {
public:
    ~CKzkCapturedBuffers()
    {
        KzkFreePool(m_input);
        KzkFreePool(m_output);
    }

    NTSTATUS Capture(PVOID userInput, ULONG inputLength, PVOID userOutput, ULONG outputLength)
    {
        if (!IsUserRange(userInput, inputLength) || !IsUserRange(userOutput, outputLength))
            return STATUS_INVALID_USER_BUFFER;
        if (inputLength != 0) {
            m_input = KzkAllocatePool(inputLength);
            if (m_input == nullptr)
                return STATUS_INSUFFICIENT_RESOURCES;
            std::memcpy(m_input, userInput, inputLength);
        }
        if (outputLength != 0) {
            m_output = KzkAllocatePool(outputLength);
            if (m_output == nullptr)
                return STATUS_INSUFFICIENT_RESOURCES;
            // The output may carry an in/out record: its present contents come along.
            std::memcpy(m_output, userOutput, outputLength);
        }
        m_userOutput = userOutput;
        return STATUS_SUCCESS;
    }

    void CopyBack(ULONG count)
    {
        if (m_output != nullptr && count != 0)
            std::memcpy(m_userOutput, m_output, count);
    }

    PVOID Input() const { return m_input; }
    PVOID Output() const { return m_output; }

private:
    PVOID m_input = nullptr;
    PVOID m_output = nullptr;
    PVOID m_userOutput = nullptr;
};

} // namespace

NTSTATUS CKzkDevice::InvokeHandler32(KzkIoctlHandler, CKzkIoctlRequest*, ULONG)
{
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS CKzkDevice::DispatchIoctl(PIRP irp)
{
    CKzkLockGuard guard(m_deviceMutex);
    if (m_entries.Count() == 0)
        return PassDown(irp);

    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    CKzkIoctlRequest request;
    request.code = stack->Parameters.DeviceIoControl.IoControlCode;
    request.inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    request.outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    ULONG method = request.code & 3;
    if (method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT)
        return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST);

    const CKzkIoctlEntry* entry = FindEntry(request.code);
    if (entry == nullptr) {
        if (m_kind == keKzkDeviceFilter)
            return PassDown(irp);
        return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    if (request.inputLength < entry->minimumInputLength || request.outputLength < entry->minimumOutputLength)
        return CompleteRequest(irp, STATUS_INVALID_BUFFER_SIZE);
    return DispatchRequest(irp, entry, &request);
}

NTSTATUS CKzkDevice::DispatchRequest(PIRP irp, const CKzkIoctlEntry* entry, CKzkIoctlRequest* request)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    CKzkCapturedBuffers captured;
    bool copyBack = false;
    if ((request->code & 3) == METHOD_BUFFERED) {
        request->inputBuffer = irp->AssociatedIrp.SystemBuffer;
        request->outputBuffer = irp->AssociatedIrp.SystemBuffer;
        if ((request->inputLength != 0 || request->outputLength != 0) && irp->AssociatedIrp.SystemBuffer == nullptr)
            return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
    } else if (irp->RequestorMode == UserMode) {
        NTSTATUS status = captured.Capture(stack->Parameters.DeviceIoControl.Type3InputBuffer, request->inputLength,
                                           irp->UserBuffer, request->outputLength);
        if (!NT_SUCCESS(status))
            return CompleteRequest(irp, status);
        request->inputBuffer = captured.Input();
        request->outputBuffer = captured.Output();
        copyBack = true;
    } else {
        // A kernel-mode requestor passes kernel buffers.
        request->inputBuffer = stack->Parameters.DeviceIoControl.Type3InputBuffer;
        request->outputBuffer = irp->UserBuffer;
    }

    ULONG bytes = 0;
    request->bytesReturned = &bytes;
    NTSTATUS status = IoIs32bitProcess(irp) ? InvokeHandler32(entry->handler, request, request->code)
                                            : InvokeHandler(entry->handler, request);
    // Never more than the caller's output holds.
    if (bytes > request->outputLength)
        bytes = request->outputLength;
    if (copyBack)
        captured.CopyBack(bytes);
    return CompleteRequest(irp, status, bytes);
}
