// File objects: opens by name with a real IRP_MJ_CREATE, IRP_MJ_CLEANUP and IRP_MJ_CLOSE
// when the last handle and the last reference go, and IoGetDeviceObjectPointer.
#include <cstring>

#include "io/io_internal.h"
#include "pnp/device_tree.h"

namespace {

// The file object with the I/O manager's record of the open.
struct FileBody {
    // Has to stay first: BodyOf and DeleteFileBody treat the file object's address as the body's
    // address.
    FILE_OBJECT file;
    // The access the opener asked for, stored as requested; GrantedAccessOf returns it.
    ACCESS_MASK access;
    // The opener's mode, repeated on the cleanup and close requests whichever thread sends them.
    KPROCESSOR_MODE mode;
    bool is32Bit;
    bool opened; // the create succeeded: cleanup and close are owed
    // Set before the cleanup is sent, so CleanupFile and DeleteFileBody together send it at most
    // once.
    bool cleanedUp;
    PDEVICE_OBJECT physical; // the stack's bottom, whose open count the file holds
    // The single element is room for the terminator: a 5-character name adds 10 bytes to
    // sizeof(FileBody).
    WCHAR name[1]; // FileName's text follows
};

FileBody* BodyOf(PFILE_OBJECT file) { return reinterpret_cast<FileBody*>(file); }

// Sends a cleanup or close for the file to the top of its stack and waits.
void SendFileRequest(FileBody* body, UCHAR major)
{
    PFILE_OBJECT file = &body->file;
    // A deleted device (its stack taken down, its driver perhaps gone) gets no more requests.
    if (kzwdm::io::IsDeleted(file->DeviceObject))
        return;
    // The top is looked up for each request because devices may have been attached since the open.
    // The reference holds it until the wait is over.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(file->DeviceObject);
    KEVENT event;
    // The event and status block can live on this stack because CallAndWait does not return while
    // the request is pending.
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = kzwdm::io::AllocateSynchronousIrp(top, &event, &iosb, body->is32Bit);
    if (irp) {
        irp->RequestorMode = body->mode;
        irp->Tail.Overlay.OriginalFileObject = file;
        irp->Flags |= major == IRP_MJ_CLOSE ? IRP_CLOSE_OPERATION : 0;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = major;
        next->FileObject = file;
        kzwdm::io::CallAndWait(top, irp, &event, &iosb);
    }
    ObDereferenceObject(top);
}

void DeleteFileBody(PVOID object)
{
    auto* body = static_cast<FileBody*>(object);
    // A file whose create failed stops here. OpenFile drops the device references itself in that
    // case, so dropping them here too would release them twice.
    if (!body->opened)
        return;
    // The last reference ends the open on the device side, on this thread: the cleanup and
    // close requests are waited for, so the last dereference happens at PASSIVE_LEVEL.
    KzWdmRequireIrqlAtMost(PASSIVE_LEVEL, "ObDereferenceObject (the last reference of a file object)");
    // Covers a file whose references went without CleanupFile being called; the driver still sees
    // cleanup before close.
    if (!body->cleanedUp) {
        body->cleanedUp = true;
        SendFileRequest(body, IRP_MJ_CLEANUP);
    }
    SendFileRequest(body, IRP_MJ_CLOSE);
    // The open count is updated while the reference on the physical device still holds it; both
    // device references go last, after the close.
    kzwdm::pnp::OnFileClosed(body->physical);
    ObDereferenceObject(body->physical);
    ObDereferenceObject(body->file.DeviceObject);
}

OBJECT_TYPE g_fileType = {"File", DeleteFileBody};

} // namespace

static POBJECT_TYPE g_fileTypePointer = &g_fileType;
POBJECT_TYPE* IoFileObjectType = &g_fileTypePointer;

namespace kzwdm::io {

// Resolves the name, builds the file object, then sends the create and waits. The caller gets a
// file only if the driver accepted it; every failure leaves *fileOut null.
NTSTATUS OpenFile(const OpenRequest& request, PFILE_OBJECT* fileOut)
{
    KzWdmRequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceObjectPointer");
    *fileOut = nullptr;
    std::u16string remainder;
    NTSTATUS status = STATUS_SUCCESS;
    PDEVICE_OBJECT target = nullptr;
    PDEVICE_OBJECT physical = nullptr;
    {
        // Lookup, state checks and references are made under one hold of the lock, so the device
        // cannot go away between them. The lock is released before the create is sent, so the
        // driver's create routine runs without it.
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock());
        target = ResolveDeviceName(request.path, &remainder, &status);
        if (!target)
            return status;
        if (Ext(target)->deleted || (target->Flags & DO_DEVICE_INITIALIZING))
            return STATUS_NO_SUCH_DEVICE;
        // removalPending is kept on the bottom device, so one flag refuses opens through whichever
        // device of the stack was named.
        physical = BottomOf(target);
        if (Ext(physical)->removalPending)
            return STATUS_DELETE_PENDING;
        ObReferenceObject(target);
        ObReferenceObject(physical);
    }
    // FileName counts bytes in a USHORT. The longest name allowed, 32766 characters, gives a
    // Length of 65532 and a MaximumLength of 65534, which still fits.
    if (remainder.size() > UNICODE_STRING_MAX_CHARS - 1) {
        ObDereferenceObject(target);
        ObDereferenceObject(physical);
        return STATUS_OBJECT_NAME_INVALID;
    }

    PVOID object = nullptr;
    status = KzObCreateObject(&g_fileType, sizeof(FileBody) + remainder.size() * sizeof(WCHAR), &object);
    if (!NT_SUCCESS(status)) {
        ObDereferenceObject(target);
        ObDereferenceObject(physical);
        return status;
    }
    // opened and cleanedUp are not set before the create is sent, so DeleteFileBody depends on the
    // new body starting zeroed.
    auto* body = static_cast<FileBody*>(object);
    PFILE_OBJECT file = &body->file;
    file->Type = IO_TYPE_FILE;
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = target;
    // The generic rights are not mapped beforehand, so they are tested next to the specific one;
    // GENERIC_ALL grants both read and write.
    file->ReadAccess = (request.access & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) ? TRUE : FALSE;
    file->WriteAccess = (request.access & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)) ? TRUE : FALSE;
    file->SharedRead = (request.shareAccess & FILE_SHARE_READ) ? TRUE : FALSE;
    file->SharedWrite = (request.shareAccess & FILE_SHARE_WRITE) ? TRUE : FALSE;
    file->Flags = FO_SYNCHRONOUS_IO;
    std::memcpy(body->name, remainder.data(), remainder.size() * sizeof(WCHAR));
    body->name[remainder.size()] = 0;
    file->FileName.Buffer = body->name;
    file->FileName.Length = static_cast<USHORT>(remainder.size() * sizeof(WCHAR));
    file->FileName.MaximumLength = static_cast<USHORT>(file->FileName.Length + sizeof(WCHAR));
    body->access = request.access;
    body->mode = request.mode;
    body->is32Bit = request.is32Bit;
    // The body now records both devices, but their references belong to this function until the
    // create succeeds.
    body->physical = physical;

    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(target);
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // Lives on this stack, so the driver may use the pointer only while the create is in progress.
    IO_SECURITY_CONTEXT security{};
    security.DesiredAccess = request.access;
    PIRP irp = AllocateSynchronousIrp(top, &event, &iosb, request.is32Bit);
    if (!irp) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        irp->RequestorMode = request.mode;
        irp->Tail.Overlay.OriginalFileObject = file;
        irp->Flags |= IRP_CREATE_OPERATION;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_CREATE;
        next->FileObject = file;
        next->Parameters.Create.SecurityContext = &security;
        // The disposition goes in the top 8 bits and the create options below it stay zero:
        // FILE_OPEN, 1, becomes 0x01000000.
        next->Parameters.Create.Options = request.disposition << 24;
        next->Parameters.Create.ShareAccess = static_cast<USHORT>(request.shareAccess);
        status = CallAndWait(top, irp, &event, &iosb);
    }
    ObDereferenceObject(top);
    if (!NT_SUCCESS(status)) {
        // A failed open owes the device no cleanup or close.
        ObDereferenceObject(file);
        // With opened still false, deleting the file dropped neither device, so both references
        // are released here.
        ObDereferenceObject(target);
        ObDereferenceObject(physical);
        return status;
    }
    // From here the file object owns both device references and owes the stack a cleanup and a
    // close.
    body->opened = true;
    pnp::OnFileOpened(physical);
    *fileOut = file;
    return STATUS_SUCCESS;
}

void CleanupFile(PFILE_OBJECT file)
{
    FileBody* body = BodyOf(file);
    // Repeated calls and files that never opened do nothing.
    if (!body->opened || body->cleanedUp)
        return;
    body->cleanedUp = true;
    file->Flags |= FO_CLEANUP_COMPLETE;
    SendFileRequest(body, IRP_MJ_CLEANUP);
}

bool IsDeleted(PDEVICE_OBJECT device)
{
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock());
    return Ext(device)->deleted;
}

ACCESS_MASK GrantedAccessOf(PFILE_OBJECT file) { return BodyOf(file)->access; }
KPROCESSOR_MODE ModeOf(PFILE_OBJECT file) { return BodyOf(file)->mode; }

} // namespace kzwdm::io

// The device comes back without a reference of its own. The file object's reference is what keeps
// it, so the caller has to hold the file while using the device and then dereference the file.
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING ObjectName, ACCESS_MASK DesiredAccess, PFILE_OBJECT* FileObject,
                                  PDEVICE_OBJECT* DeviceObject)
{
    if (!FileObject || !DeviceObject)
        return STATUS_INVALID_PARAMETER;
    *FileObject = nullptr;
    *DeviceObject = nullptr;
    if (!ObjectName || !ObjectName->Buffer || ObjectName->Length == 0)
        return STATUS_OBJECT_NAME_INVALID;
    kzwdm::io::OpenRequest request;
    // OpenRequest holds only a view of the path, so this string has to outlive the OpenFile call.
    const std::u16string path = kzwdm::io::ToU16(ObjectName);
    request.path = path;
    request.access = DesiredAccess;
    request.mode = KernelMode;
    PFILE_OBJECT file = nullptr;
    const NTSTATUS status = kzwdm::io::OpenFile(request, &file);
    if (!NT_SUCCESS(status))
        return status;
    *FileObject = file;
    *DeviceObject = IoGetRelatedDeviceObject(file);
    return STATUS_SUCCESS;
}
