// Device objects: names, opens by name with create and close, stacks, references and
// driver object extensions.
#include "io_fixture.h"

namespace {

// Both counters are shared by the whole test program, so a test that reads them resets them first.
int g_creates = 0;
int g_closes = 0;

// An open succeeds only if the create request does, so this handler completes it with success as
// well as counting it.
NTSTATUS CountCreate(PDEVICE_OBJECT, PIRP irp)
{
    ++g_creates;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS CountClose(PDEVICE_OBJECT, PIRP irp)
{
    ++g_closes;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

TEST_F(IoTest, NamesAreUniqueAndWellFormed)
{
    ASSERT_NE(MakeDevice(0, u"\\Device\\KzNamed"), nullptr);
    PDEVICE_OBJECT device = nullptr;
    // Differs from the existing name only in case, so the collision shows that names are compared
    // without regard to case.
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\device\\kznamed");
    EXPECT_EQ(IoCreateDevice(Driver(), 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
              STATUS_OBJECT_NAME_COLLISION);
    UNICODE_STRING bad = RTL_CONSTANT_STRING(u"\\Other\\KzNamed");
    EXPECT_EQ(IoCreateDevice(Driver(), 0, &bad, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_OBJECT_NAME_INVALID);
    // Neither failed call may have written to the output pointer.
    EXPECT_EQ(device, nullptr);
}

TEST_F(IoTest, OpensByNameWaitForTheDeviceToBeReadyAndEndWithClose)
{
    Driver()->MajorFunction[IRP_MJ_CREATE] = CountCreate;
    Driver()->MajorFunction[IRP_MJ_CLOSE] = CountClose;
    g_creates = g_closes = 0;
    PDEVICE_OBJECT device = MakeDevice(0, u"\\Device\\KzOpen");
    // The part behind the device's name is not looked up as a device. It ends up in the file
    // object's FileName.
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\KzOpen\\rest");
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT top = nullptr;
    // IoCreateDevice sets DO_DEVICE_INITIALIZING and MakeDevice leaves it set, so opens are
    // refused until the flag is cleared below.
    EXPECT_EQ(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &file, &top), STATUS_NO_SUCH_DEVICE);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &file, &top), STATUS_SUCCESS);
    EXPECT_EQ(top, device);
    // Length counts bytes, so half of it is the number of characters.
    EXPECT_EQ(std::u16string(file->FileName.Buffer, file->FileName.Length / 2), u"\\rest");
    EXPECT_EQ(g_creates, 1);
    const LONG_PTR references = KzObGetReferenceCount(device);
    // Only the file object carries a reference for the caller, so top is not dereferenced.
    // Dropping the last file reference sends the close request.
    ObDereferenceObject(file);
    EXPECT_EQ(g_closes, 1);
    // The file held the device it names and its stack's bottom, here the same device.
    EXPECT_EQ(KzObGetReferenceCount(device), references - 2);
}

TEST_F(IoTest, StacksGrowTheStackSizeAndReferenceTheirTop)
{
    PDEVICE_OBJECT bottom = MakeDevice();
    PDEVICE_OBJECT top = MakeDevice();
    ASSERT_EQ(IoAttachDeviceToDeviceStack(top, bottom), bottom);
    // Attaching sets the upper device's stack size to the lower one's plus one, here 1 + 1 = 2.
    EXPECT_EQ(top->StackSize, 2);
    EXPECT_EQ(bottom->AttachedDevice, top);
    const LONG_PTR before = KzObGetReferenceCount(top);
    PDEVICE_OBJECT found = IoGetAttachedDeviceReference(bottom);
    EXPECT_EQ(found, top);
    EXPECT_EQ(KzObGetReferenceCount(top), before + 1);
    ObDereferenceObject(found);
    // The lower device comes back referenced and has to be released. For the bottom device the
    // result is null and there is nothing to release.
    PDEVICE_OBJECT lower = IoGetLowerDeviceObject(top);
    EXPECT_EQ(lower, bottom);
    ObDereferenceObject(lower);
    EXPECT_EQ(IoGetLowerDeviceObject(bottom), nullptr);
    // Takes the lower device of the pair, not the one being detached.
    IoDetachDevice(bottom);
    EXPECT_EQ(bottom->AttachedDevice, nullptr);
    EXPECT_EQ(IoGetAttachedDevice(bottom), bottom);
}

TEST_F(IoTest, DriverObjectExtensionsAreFoundByTheirIdentification)
{
    // Only the addresses of id1 and id2 identify an extension. Their values are equal and play no
    // part.
    int id1 = 0;
    int id2 = 0;
    PVOID extension = nullptr;
    ASSERT_EQ(IoAllocateDriverObjectExtension(Driver(), &id1, 8, &extension), STATUS_SUCCESS);
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(*static_cast<ULONG64*>(extension), 0u);
    EXPECT_EQ(IoGetDriverObjectExtension(Driver(), &id1), extension);
    PVOID again = nullptr;
    EXPECT_EQ(IoAllocateDriverObjectExtension(Driver(), &id1, 8, &again), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(IoGetDriverObjectExtension(Driver(), &id2), nullptr);
    int notADriver = 0;
    // The pointer leads to a plain int, so the lookup has to recognise that it is no driver object
    // and return null.
    EXPECT_EQ(IoGetDriverObjectExtension(reinterpret_cast<PDRIVER_OBJECT>(&notADriver), &id1), nullptr);
}

TEST_F(IoTest, TheDefaultHandlerRefusesWhatADriverLeavesAlone)
{
    PDEVICE_OBJECT device = MakeDevice();
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // No handler is set for this request. It completes inside IoCallDriver, so iosb can be checked
    // without waiting. Its status started as 0, which shows that the completion wrote it.
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_FLUSH_BUFFERS, device, nullptr, 0, nullptr, &event, &iosb);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoCallDriver(device, irp), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(iosb.Status, STATUS_INVALID_DEVICE_REQUEST);
}

} // namespace
