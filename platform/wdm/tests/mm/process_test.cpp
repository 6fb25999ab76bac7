// Emulated processes: their ids, the current process of a thread, attaching, user
// mappings that belong to one process, and the process that user-mode opens and control
// requests carry into the IRPs a driver sees.
#include <windows.h>

#include <gtest/gtest.h>

#include <wdm.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kz_test_support.h"
#include "kzwdm/machine.h"
#include "machine_support.h"

namespace {

// With METHOD_BUFFERED the driver writes its answer to the system buffer, and the I/O manager
// copies it to the caller's output buffer.
constexpr ULONG kIoctlWhoAsks = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);

// What the driver saw: the major function, the IRP's requestor and the current process.
struct Seen {
    UCHAR major;
    ULONG requestor;
    HANDLE current;
};

// Guards g_seen, which the dispatch routine fills on the callers' threads and the tests read on
// their own.
std::mutex g_lock;
std::vector<Seen> g_seen;

// Records each request and, for the control code above, answers with the requestor's process id.
// All requests are completed here with success and none is passed down.
NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    {
        // The inner block drops the lock before the IRP is completed, so completion does not run
        // with g_lock held.
        std::lock_guard<std::mutex> guard(g_lock);
        g_seen.push_back({stack->MajorFunction, IoGetRequestorProcessId(irp), PsGetCurrentProcessId()});
    }
    irp->IoStatus.Information = 0;
    // The length is checked before the write, because the system buffer is only as large as the
    // caller's lengths make it. If the check fails, the request still succeeds, but with no bytes
    // returned.
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL &&
        stack->Parameters.DeviceIoControl.IoControlCode == kIoctlWhoAsks &&
        stack->Parameters.DeviceIoControl.OutputBufferLength >= sizeof(ULONG)) {
        *static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer) = IoGetRequestorProcessId(irp);
        // Information is the number of bytes copied back to the caller; left at 0, the answer
        // would never reach it.
        irp->IoStatus.Information = sizeof(ULONG);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    // The IRP may be gone once it is completed, so the routine returns the constant and does not
    // read the status back from the IRP.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp)
{
    // AddDevice stored the lower device in the extension. It is read up front, because the
    // extension disappears with the device in the remove branch.
    auto* lower = *static_cast<PDEVICE_OBJECT*>(device->DeviceExtension);
    // Also read before the IRP is passed on, since the IRP must not be touched after IoCallDriver.
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    // The minors from start (0) to cancel-stop (6) are marked successful before they go down.
    // Other minors keep the status they came with, so the lower driver sees that this one did not
    // handle them.
    if (minor <= IRP_MN_CANCEL_STOP_DEVICE)
        irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = IoCallDriver(lower, irp);
    // Removal goes down first, and only afterwards does this driver take itself off the stack:
    // link, attachment, then the device with its extension.
    if (minor == IRP_MN_REMOVE_DEVICE) {
        UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\??\\KzMmProcesses");
        IoDeleteSymbolicLink(&link);
        IoDetachDevice(lower);
        IoDeleteDevice(device);
    }
    return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\KzMmProcesses");
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\??\\KzMmProcesses");
    PDEVICE_OBJECT fdo = nullptr;
    // The extension holds a single pointer, the lower device that Pnp forwards to.
    NTSTATUS status = IoCreateDevice(driver, sizeof(PDEVICE_OBJECT), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    *static_cast<PDEVICE_OBJECT*>(fdo->DeviceExtension) = IoAttachDeviceToDeviceStack(fdo, pdo);
    IoCreateSymbolicLink(&link, &name);
    // While this flag is set the I/O manager refuses opens of the device, so it is cleared as the
    // last step, when the stack and the link are in place.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = Pnp;
    // These four cover what the tests cause: open, control request, and the cleanup and close of a
    // handle.
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[major] = Dispatch;
    return STATUS_SUCCESS;
}

// Boots a machine with the one driver above and creates two emulated processes, so each test can
// run code in either of them or in the initial one.
class Processes : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("KZ_REGISTRY", folder_.File("registry.db").c_str(), 1);
        const KzMachineConfig config = KzTestOneService("kzwdmMmProcesses", Entry, {"ROOT\\MMPROCESSES\\0000"});
        ASSERT_EQ(KzMachineBoot(config), STATUS_SUCCESS);
        ASSERT_EQ(KzWdmCreateProcess("first", &first_), STATUS_SUCCESS);
        ASSERT_EQ(KzWdmCreateProcess("second", &second_), STATUS_SUCCESS);
        std::lock_guard<std::mutex> guard(g_lock);
        // g_seen is global and outlives a test, so it is emptied after the boot; from here it
        // holds only what the test body causes.
        g_seen.clear();
    }
    void TearDown() override
    {
        KzWdmDeleteProcess(first_);
        KzWdmDeleteProcess(second_);
        KzMachineShutdown();
    }

    // Process ids come as HANDLE values; this narrows them to the ULONG that
    // IoGetRequestorProcessId returns, so the two can be compared.
    static ULONG Id(PEPROCESS process)
    {
        return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetProcessId(process)));
    }

    CKzTestTempDir folder_;
    PEPROCESS first_ = nullptr;
    PEPROCESS second_ = nullptr;
};

TEST_F(Processes, HaveTheirOwnIdsAndAThreadRunsInOne)
{
    const PEPROCESS initial = IoGetCurrentProcess();
    EXPECT_EQ(Id(initial), static_cast<ULONG>(getpid()));
    EXPECT_NE(Id(first_), Id(second_));
    EXPECT_NE(Id(first_), Id(initial));
    EXPECT_EQ(Id(first_) % 4, 0u);
    {
        // Moves this thread into the process until the block ends, and the check after the block
        // confirms that the destructor moves it back.
        KzWdmProcessScope scope(first_);
        EXPECT_EQ(IoGetCurrentProcess(), first_);
        EXPECT_EQ(PsGetCurrentProcess(), first_);
        EXPECT_EQ(PsGetCurrentProcessId(), PsGetProcessId(first_));
        // Another thread is not moved with this one.
        PEPROCESS other = nullptr;
        // Joined at once, so the result is there before it is compared. The new thread starts in
        // the initial process although its creator is in first_.
        std::thread([&] { other = IoGetCurrentProcess(); }).join();
        EXPECT_EQ(other, initial);
        KAPC_STATE state;
        // Attaching stacks on top of the scope: detaching goes back to first_, the process current
        // before, and not to the initial one.
        KeStackAttachProcess(second_, &state);
        EXPECT_EQ(IoGetCurrentProcess(), second_);
        KeUnstackDetachProcess(&state);
        EXPECT_EQ(IoGetCurrentProcess(), first_);
    }
    EXPECT_EQ(IoGetCurrentProcess(), initial);
    // System threads run in the system process.
    PEPROCESS seen = nullptr;
    HANDLE handle = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   [](PVOID context) { *static_cast<PEPROCESS*>(context) = IoGetCurrentProcess(); },
                                   &seen),
              STATUS_SUCCESS);
    PVOID thread = nullptr;
    // A wait needs the thread object, so the handle is turned into a reference. Reference and
    // handle are separate, and both are released below.
    ASSERT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    // Waits until the thread has ended, because only then has it written seen, which is a local of
    // this test.
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
    ZwClose(handle);
    EXPECT_EQ(seen, PsInitialSystemProcess);
    EXPECT_EQ(PsGetProcessId(PsInitialSystemProcess), reinterpret_cast<HANDLE>(ULONG_PTR{4}));
}

TEST_F(Processes, UserRequestsCarryTheCallersProcessIntoTheirIrps)
{
    struct Caller {
        PEPROCESS process;
        HANDLE handle = INVALID_HANDLE_VALUE;
        ULONG answered = 0;
    };
    Caller callers[] = {{first_}, {second_}};
    for (Caller& caller : callers) {
        // Each caller gets a thread of its own, joined before the next one starts. This keeps the
        // order of the recorded requests fixed, and the handle can be closed from the main thread
        // later.
        std::thread([&] {
            KzWdmProcessScope scope(caller.process);
            caller.handle = CreateFileW(u"\\\\.\\KzMmProcesses", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            DWORD returned = 0;
            DeviceIoControl(caller.handle, kIoctlWhoAsks, nullptr, 0, &caller.answered, sizeof caller.answered,
                            &returned, nullptr);
        }).join();
        // Checked after the join, since a fatal assertion inside the lambda would leave only the
        // lambda and let the test go on.
        ASSERT_NE(caller.handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(caller.answered, Id(caller.process));
    }
    // The last close of each process's handle arrives in that process (its cleanup is
    // where a driver cancels the process's requests).
    for (Caller& caller : callers) {
        KzWdmProcessScope scope(caller.process);
        CloseHandle(caller.handle);
    }
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<std::pair<UCHAR, ULONG>> seen;
    for (const Seen& s : g_seen) {
        // The driver is called on the requesting thread, so the current process and the IRP's
        // requestor must be the same for each request.
        EXPECT_EQ(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(s.current)), s.requestor);
        seen.emplace_back(s.major, s.requestor);
    }
    // Create and control come in pairs because the callers run one after the other. The closes
    // follow in a second loop, and each one sends a cleanup before its close.
    const std::vector<std::pair<UCHAR, ULONG>> expected = {
        {IRP_MJ_CREATE, Id(first_)},  {IRP_MJ_DEVICE_CONTROL, Id(first_)},  {IRP_MJ_CREATE, Id(second_)},
        {IRP_MJ_DEVICE_CONTROL, Id(second_)}, {IRP_MJ_CLEANUP, Id(first_)}, {IRP_MJ_CLOSE, Id(first_)},
        {IRP_MJ_CLEANUP, Id(second_)}, {IRP_MJ_CLOSE, Id(second_)},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(Processes, AUserMappingBelongsToTheProcessItWasMadeFor)
{
    auto* buffer = static_cast<PUCHAR>(std::aligned_alloc(PAGE_SIZE, PAGE_SIZE));
    PMDL mdl = IoAllocateMdl(buffer, PAGE_SIZE, FALSE, FALSE, nullptr);
    // Locked in the initial process, outside both scopes, so the lock does not depend on first_,
    // which is deleted before the unlock.
    MmProbeAndLockPages(mdl, KernelMode, IoModifyAccess);
    PUCHAR view;
    {
        KzWdmProcessScope scope(first_);
        view = static_cast<PUCHAR>(
            MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority));
        ASSERT_NE(view, nullptr);
        // Raises if the view is refused, and no handler is set here, so returning normally is the
        // check.
        ProbeForWrite(view, 16, 1); // its own process may use it
    }
    EXPECT_EQ(KzWdmQueryUserMappings(first_), 1u);
    EXPECT_EQ(KzWdmQueryUserMappings(second_), 0u);
    {
        KzWdmProcessScope scope(second_);
        NTSTATUS status = STATUS_SUCCESS;
        __try {
            ProbeForRead(view, 16, 1);
        } __except (EXCEPTION_EXECUTE_HANDLER) {
            status = GetExceptionCode();
        }
        EXPECT_EQ(status, STATUS_ACCESS_VIOLATION);
        // Allocating the MDL only records address and length; it is the lock below that has to
        // refuse the foreign view.
        PMDL other = IoAllocateMdl(view, 16, FALSE, FALSE, nullptr);
        __try {
            // Reset because status still holds the violation from the probe; without this a lock
            // that wrongly succeeded would look refused.
            status = STATUS_SUCCESS;
            MmProbeAndLockPages(other, UserMode, IoReadAccess);
        } __except (EXCEPTION_EXECUTE_HANDLER) {
            status = GetExceptionCode();
        }
        EXPECT_EQ(status, STATUS_ACCESS_VIOLATION);
        IoFreeMdl(other);
    }
    // Ending the process removes the mappings made for it.
    KzWdmDeleteProcess(first_);
    // Puts a live process back into first_, as TearDown deletes it again.
    ASSERT_EQ(KzWdmCreateProcess("first again", &first_), STATUS_SUCCESS);
    EXPECT_EQ(KzWdmQueryUserMappings(nullptr), 0u);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    std::free(buffer);
}

class ProcessesDeathTest : public Processes {
protected:
    void SetUp() override
    {
        // Chosen before the machine boots. In this style the child runs the test from the start,
        // so it boots its own machine and creates its own two processes.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Processes::SetUp();
    }
};

TEST_F(ProcessesDeathTest, UnmappingAnotherProcessesMappingStops)
{
    // The statement runs in the child only, so the parent maps and locks nothing. The first scope
    // ends before the second begins, so the view made in first_ is unmapped while second_ is
    // current, and the message must name that as the reason.
    EXPECT_DEATH(
        {
            auto* buffer = static_cast<PUCHAR>(std::aligned_alloc(PAGE_SIZE, PAGE_SIZE));
            PMDL mdl = IoAllocateMdl(buffer, PAGE_SIZE, FALSE, FALSE, nullptr);
            MmProbeAndLockPages(mdl, KernelMode, IoModifyAccess);
            PVOID view;
            {
                KzWdmProcessScope scope(first_);
                view = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
            }
            KzWdmProcessScope scope(second_);
            MmUnmapLockedPages(view, mdl);
        },
        "MmUnmapLockedPages: unmapping a user mapping from another process");
}

} // namespace
