// Device handles: CreateFile's device paths open file objects of the emulated devices
// (requestor mode UserMode), DeviceIoControl builds IRP_MJ_DEVICE_CONTROL with the
// buffering of the code's method, and the last handle's close sends IRP_MJ_CLEANUP and
// then, with the last reference, IRP_MJ_CLOSE.
#include "user/device_files.h"

#include <algorithm>
#include <cstring>

#include "kzwin/device_io.h"

namespace kzwdm::user {

namespace {

constexpr ULONG kGenericRead = 0x80000000u;
constexpr ULONG kGenericWrite = 0x40000000u;
constexpr ULONG kGenericAll = 0x10000000u;
constexpr ULONG kErrorAccessDenied = 5;
constexpr ULONG kErrorNoAccess = 998;
constexpr ULONG kErrorNotEnoughMemory = 8;

// User buffers must lie outside the kernel's memory; a length needs a buffer.
bool UserBufferValid(const void* buffer, ULONG length)
{
    if (length == 0)
        return true;
    return buffer != nullptr && !KzWdmIsKernelAddress(buffer, length);
}

class CDeviceFile : public kzwin::DeviceFile {
public:
    CDeviceFile(PFILE_OBJECT file, bool is32Bit) : file_(file), is32Bit_(is32Bit) {}

    ~CDeviceFile() override
    {
        io::CleanupFile(file_);
        ObDereferenceObject(file_);
    }

    DWORD IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override
    {
        *returned = 0;
        // The access the code asks for must be among the handle's rights.
        const ULONG access = (code >> 14) & 3;
        const ACCESS_MASK granted = io::GrantedAccessOf(file_);
        if (((access & FILE_READ_ACCESS) && !(granted & FILE_READ_DATA)) ||
            ((access & FILE_WRITE_ACCESS) && !(granted & FILE_WRITE_DATA)))
            return kErrorAccessDenied;
        // A handle outliving its device's removal reaches nothing.
        if (io::IsDeleted(file_->DeviceObject))
            return Win32ErrorOf(STATUS_DEVICE_REMOVED);
        const ULONG method = METHOD_FROM_CTL_CODE(code);
        if (method != METHOD_NEITHER && (!UserBufferValid(in, inSize) || !UserBufferValid(out, outSize)))
            return kErrorNoAccess;

        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(file_->DeviceObject);
        KEVENT event;
        IO_STATUS_BLOCK iosb{};
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        PIRP irp = io::AllocateSynchronousIrp(top, &event, &iosb, is32Bit_);
        if (!irp) {
            ObDereferenceObject(top);
            return kErrorNotEnoughMemory;
        }
        irp->RequestorMode = UserMode;
        irp->Tail.Overlay.OriginalFileObject = file_;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        next->FileObject = file_;
        next->Parameters.DeviceIoControl.IoControlCode = code;
        next->Parameters.DeviceIoControl.InputBufferLength = inSize;
        next->Parameters.DeviceIoControl.OutputBufferLength = outSize;
        if (method == METHOD_NEITHER) {
            // The caller's addresses as they are: the driver probes them.
            next->Parameters.DeviceIoControl.Type3InputBuffer = in;
            irp->UserBuffer = out;
        } else {
            // Buffered: one system buffer holds the input and receives the output. Direct
            // methods buffer the input and hand over the output address (no memory
            // descriptor yet).
            const ULONG size = method == METHOD_BUFFERED ? std::max(inSize, outSize) : inSize;
            if (size) {
                PVOID buffer = ExAllocatePoolWithTag(NonPagedPool, size, io::kIoTag);
                if (!buffer) {
                    IoFreeIrp(irp);
                    ObDereferenceObject(top);
                    return kErrorNotEnoughMemory;
                }
                std::memset(buffer, 0, size);
                if (inSize)
                    std::memcpy(buffer, in, inSize);
                irp->AssociatedIrp.SystemBuffer = buffer;
                irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
            }
            if (method == METHOD_BUFFERED && outSize) {
                irp->Flags |= IRP_INPUT_OPERATION;
                irp->KzIssuer->copyBackTo = out;
                irp->KzIssuer->copyBackLength = outSize;
            } else if (method != METHOD_BUFFERED) {
                irp->UserBuffer = out;
            }
        }
        const NTSTATUS status = io::CallAndWait(top, irp, &event, &iosb);
        ObDereferenceObject(top);
        // The count never exceeds the caller's output buffer, whatever the driver said.
        if (!NT_ERROR(status))
            *returned = static_cast<DWORD>(std::min<ULONG_PTR>(iosb.Information, outSize));
        return Win32ErrorOf(status);
    }

private:
    PFILE_OBJECT file_;
    bool is32Bit_;
};

// "\\?\X", "\\.\X" (either separator) is the kernel's "\??\X".
DWORD OpenDevice(const kzwin::DeviceOpenRequest& request, kzwin::DeviceFile** file)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        return kErrorAccessDenied;
    std::u16string path(request.path);
    path = u"\\??\\" + path.substr(4);
    // A user-mode path names devices with "\" only; "/" is a separator too.
    std::replace(path.begin(), path.end(), u'/', u'\\');
    io::OpenRequest open;
    open.path = path;
    ULONG access = request.desiredAccess;
    if (access & (kGenericRead | kGenericAll))
        access |= FILE_READ_DATA;
    if (access & (kGenericWrite | kGenericAll))
        access |= FILE_WRITE_DATA;
    open.access = access;
    open.shareAccess = request.shareMode;
    // CreateFile's dispositions as the create request carries them.
    static constexpr ULONG kDispositions[] = {1, 2, 5, 1, 3, 4}; // index: CREATE_NEW .. TRUNCATE_EXISTING
    open.disposition = request.creationDisposition >= 1 && request.creationDisposition <= 5
                           ? kDispositions[request.creationDisposition]
                           : 1;
    open.mode = UserMode;
    open.is32Bit = io::Caller32Bit();
    PFILE_OBJECT fileObject = nullptr;
    const NTSTATUS status = io::OpenFile(open, &fileObject);
    if (!NT_SUCCESS(status))
        return Win32ErrorOf(status);
    fileObject->Flags |= FO_HANDLE_CREATED;
    *file = new CDeviceFile(fileObject, open.is32Bit);
    return 0;
}

} // namespace

void InstallDeviceOpenRoutine(bool install)
{
    kzwin::SetDeviceOpenRoutine(install ? OpenDevice : nullptr);
}

} // namespace kzwdm::user
