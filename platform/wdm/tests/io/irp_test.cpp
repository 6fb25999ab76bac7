// IRPs through a stack of three devices: completion routines run upward in order, pending
// requests, STATUS_MORE_PROCESSING_REQUIRED and skipped locations; the buffering of the
// requests the I/O manager builds; allocation limits and cancellation.
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "io_fixture.h"

namespace {

// What a layer's dispatch routine does with a request. Only Forward registers a completion
// routine, so only such layers can record a routine event.
enum class Behaviour { Forward, Skip, Complete, Pend, Fail };

// Lives in the device extension of each device in the stack, so Dispatch finds its instructions
// from the device alone.
struct Layer {
    char name;
    Behaviour behaviour;
    bool routineHolds; // its completion routine returns STATUS_MORE_PROCESSING_REQUIRED
    bool onErrorOnly;
    // Null for the bottom layer, which therefore must not be set to Forward or Skip.
    PDEVICE_OBJECT lower;
};

// Completion can run on another thread than the dispatch, so events are recorded under this lock.
std::mutex g_lock;
std::vector<std::string> g_events;
// The IRP that a layer has kept, waiting for the test to complete it.
PIRP g_held = nullptr;

void Record(std::string event)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_events.push_back(std::move(event));
}

// Valid only for devices made with an extension of at least sizeof(Layer).
Layer* LayerOf(PDEVICE_OBJECT device) { return static_cast<Layer*>(device->DeviceExtension); }

// Records the call and then lets the completion go on or stops it. The device passed in must be
// the one that registered the routine, which is the device attached to its lower one: for T the
// lower device is M, and M's AttachedDevice is T.
NTSTATUS Routine(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    Layer* layer = static_cast<Layer*>(context);
    Record(std::string(1, layer->name) + ":routine" + (irp->PendingReturned ? ":pending" : "") +
           (device == layer->lower->AttachedDevice ? "" : ":wrong-device"));
    // Stopping here leaves the IRP with the test. When it is completed again, the walk resumes
    // with the layer above, so this routine does not run twice.
    if (layer->routineHolds) {
        g_held = irp;
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // The pending mark belongs to a single stack location. Without passing it on, the layer above
    // would not see PendingReturned although its call returned STATUS_PENDING.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_CONTINUE_COMPLETION;
}

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp)
{
    Layer* layer = LayerOf(device);
    Record(std::string(1, layer->name) + ":dispatch");
    switch (layer->behaviour) {
    case Behaviour::Forward:
        // The lower driver needs a location of its own because the routine is stored there. The
        // copy comes first since it resets the completion flags of the next location.
        IoCopyCurrentIrpStackLocationToNext(irp);
        // The three flags ask for a call on success, on error and on cancellation. An error-only
        // layer turns off just the first.
        IoSetCompletionRoutine(irp, Routine, layer, !layer->onErrorOnly, TRUE, TRUE);
        return IoCallDriver(layer->lower, irp);
    case Behaviour::Skip:
        // The lower driver gets this layer's own location, along with the routine that the layer
        // above stored in it. Hence M leaves no routine event while T's still runs.
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(layer->lower, irp);
    case Behaviour::Complete:
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 5;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    case Behaviour::Fail:
        irp->IoStatus.Status = STATUS_DEVICE_NOT_READY;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_DEVICE_NOT_READY;
    case Behaviour::Pend:
        // The mark and the STATUS_PENDING result must go together, and the mark has to be set
        // before the IRP can be completed elsewhere.
        IoMarkIrpPending(irp);
        g_held = irp;
        return STATUS_PENDING;
    }
    return STATUS_INTERNAL_ERROR;
}

// One stack setup and its outcome. callResult is what IoCallDriver returns at once, while
// finalStatus is what the status block holds after completion.
struct SStackCase {
    const char* name;
    Behaviour top, middle, bottom;
    bool middleHolds;
    bool topOnErrorOnly;
    NTSTATUS callResult;
    std::vector<std::string> events;
    NTSTATUS finalStatus;
};

// Lets a failing test print the case's name instead of its raw bytes.
void PrintTo(const SStackCase& c, std::ostream* os) { *os << c.name; }

class IrpStack : public IoTest, public testing::WithParamInterface<SStackCase> {
protected:
    void SetUp() override
    {
        // Has to come first, because Driver and MakeDevice need the booted machine.
        IoTest::SetUp();
        g_events.clear();
        // The cancellation test also sets this pointer. A leftover would make the loop in the test
        // below complete a finished IRP again.
        g_held = nullptr;
        Driver()->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dispatch;
        bottom_ = MakeDevice(sizeof(Layer));
        middle_ = MakeDevice(sizeof(Layer));
        top_ = MakeDevice(sizeof(Layer));
        ASSERT_EQ(IoAttachDeviceToDeviceStack(middle_, bottom_), bottom_);
        // Attaching to the bottom device lands on top of whatever is already there, so the device
        // returned is the middle one.
        ASSERT_EQ(IoAttachDeviceToDeviceStack(top_, bottom_), middle_);
    }

    void Configure(const SStackCase& c)
    {
        *LayerOf(bottom_) = {'B', c.bottom, false, false, nullptr};
        *LayerOf(middle_) = {'M', c.middle, c.middleHolds, false, bottom_};
        *LayerOf(top_) = {'T', c.top, false, c.topOnErrorOnly, middle_};
    }

    PDEVICE_OBJECT top_ = nullptr;
    PDEVICE_OBJECT middle_ = nullptr;
    PDEVICE_OBJECT bottom_ = nullptr;
};

TEST_P(IrpStack, CompletionRunsUpwardInOrder)
{
    const SStackCase& c = GetParam();
    Configure(c);
    // Two attachments give 1 + 1 + 1 = 3, so an IRP built for the top device has a location for
    // each layer.
    EXPECT_EQ(top_->StackSize, 3);
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // The I/O manager frees an IRP built this way when it completes, so the test does not free it.
    PIRP irp = IoBuildDeviceIoControlRequest(0x222003, top_, nullptr, 0, nullptr, 0, FALSE, &event, &iosb);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoCallDriver(top_, irp), c.callResult);
    // A held or pending IRP completes later from another thread.
    while (g_held) {
        PIRP held = g_held;
        // Cleared before completing, because a completion routine may hold the IRP again, and the
        // loop then has to see the new value.
        g_held = nullptr;
        // An IRP parked by the bottom layer has no result yet and gets one here. One held by a
        // completion routine already carries the bottom layer's result, which must be kept. The
        // join makes sure all events are recorded before the next look at g_held.
        std::thread([held, pended = c.bottom == Behaviour::Pend && held == irp] {
            if (pended) {
                held->IoStatus.Status = STATUS_SUCCESS;
                held->IoStatus.Information = 7;
            }
            IoCompleteRequest(held, IO_NO_INCREMENT);
        }).join();
    }
    ASSERT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(iosb.Status, c.finalStatus);
    EXPECT_EQ(g_events, c.events);
}

// In the more-processing case B completes, M's routine holds the IRP, and the call already returns
// STATUS_SUCCESS from B's dispatch. The second completion then runs only T's routine, so M:routine
// is listed once.
const SStackCase kStackCases[] = {
    {"CompletedAtTheBottom", Behaviour::Forward, Behaviour::Forward, Behaviour::Complete, false, false, STATUS_SUCCESS,
     {"T:dispatch", "M:dispatch", "B:dispatch", "M:routine", "T:routine"}, STATUS_SUCCESS},
    {"PendingAtTheBottom", Behaviour::Forward, Behaviour::Forward, Behaviour::Pend, false, false, STATUS_PENDING,
     {"T:dispatch", "M:dispatch", "B:dispatch", "M:routine:pending", "T:routine:pending"}, STATUS_SUCCESS},
    {"MoreProcessingStopsTheWalkUntilCompletedAgain", Behaviour::Forward, Behaviour::Forward, Behaviour::Complete,
     true, false, STATUS_SUCCESS, {"T:dispatch", "M:dispatch", "B:dispatch", "M:routine", "T:routine"},
     STATUS_SUCCESS},
    {"ASkippedLocationGoesToTheDriverAbove", Behaviour::Forward, Behaviour::Skip, Behaviour::Complete, false, false,
     STATUS_SUCCESS, {"T:dispatch", "M:dispatch", "B:dispatch", "T:routine"}, STATUS_SUCCESS},
    {"AnErrorOnlyRoutineSkipsSuccess", Behaviour::Forward, Behaviour::Forward, Behaviour::Complete, false, true,
     STATUS_SUCCESS, {"T:dispatch", "M:dispatch", "B:dispatch", "M:routine"}, STATUS_SUCCESS},
    {"AnErrorOnlyRoutineSeesErrors", Behaviour::Forward, Behaviour::Forward, Behaviour::Fail, false, true,
     STATUS_DEVICE_NOT_READY, {"T:dispatch", "M:dispatch", "B:dispatch", "M:routine", "T:routine"},
     STATUS_DEVICE_NOT_READY},
};

// The case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, IrpStack, testing::ValuesIn(kStackCases),
                         [](const testing::TestParamInfo<SStackCase>& info) { return info.param.name; });

// ---- Buffering of built requests -------------------------------------------------------

struct SSeen {
    PVOID systemBuffer;
    PVOID userBuffer;
    PVOID type3;
    BYTE firstInputByte;
};
// What Inspect saw in the latest request; each request overwrites it.
SSeen g_seen;

NTSTATUS Inspect(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    g_seen = {irp->AssociatedIrp.SystemBuffer, irp->UserBuffer, stack->Parameters.DeviceIoControl.Type3InputBuffer, 0};
    // METHOD_NEITHER has no system buffer, so the byte stays 0 there. For a buffered request it
    // must be read now, since input and output share one buffer and the fill below overwrites it.
    if (irp->AssociatedIrp.SystemBuffer && stack->Parameters.DeviceIoControl.InputBufferLength)
        g_seen.firstInputByte = *static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
    if (METHOD_FROM_CTL_CODE(stack->Parameters.DeviceIoControl.IoControlCode) == METHOD_BUFFERED)
        std::memset(irp->AssociatedIrp.SystemBuffer, 0x3C, stack->Parameters.DeviceIoControl.OutputBufferLength);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 100; // more than any output here: the copy stops at the buffer
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

TEST_F(IoTest, BufferedRequestsCopyAndNeitherRequestsPassAddresses)
{
    Driver()->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Inspect;
    PDEVICE_OBJECT device = MakeDevice();
    BYTE in[4] = {0x11, 2, 3, 4};
    BYTE out[8] = {};
    BYTE guard[8] = {};
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(CTL_CODE(0x8000, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS), device, in,
                                             sizeof in, out, sizeof out, FALSE, &event, &iosb);
    ASSERT_EQ(IoCallDriver(device, irp), STATUS_SUCCESS);
    // A different address shows that the driver worked on a copy of the input.
    EXPECT_NE(g_seen.systemBuffer, static_cast<PVOID>(in));
    EXPECT_EQ(g_seen.firstInputByte, 0x11);
    EXPECT_EQ(out[7], 0x3C);
    EXPECT_EQ(guard[0], 0);
    // The reported count is passed on unchanged, although only the 8 bytes of out could be copied.
    EXPECT_EQ(iosb.Information, 100u);

    // A notification event stays signalled until it is cleared, so it is reset before its second
    // use.
    KeClearEvent(&event);
    irp = IoBuildDeviceIoControlRequest(CTL_CODE(0x8000, 0x901, METHOD_NEITHER, FILE_ANY_ACCESS), device, in,
                                        sizeof in, out, sizeof out, FALSE, &event, &iosb);
    ASSERT_EQ(IoCallDriver(device, irp), STATUS_SUCCESS);
    EXPECT_EQ(g_seen.type3, static_cast<PVOID>(in));
    EXPECT_EQ(g_seen.userBuffer, static_cast<PVOID>(out));
    EXPECT_EQ(g_seen.systemBuffer, nullptr);
}

TEST_F(IoTest, StackSizesAreChecked)
{
    EXPECT_EQ(IoAllocateIrp(0, FALSE), nullptr);
    PIRP irp = IoAllocateIrp(2, FALSE);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(irp->StackCount, 2);
    // A new IRP stands one past its last location, 2 + 1 = 3. The next location is then number 2,
    // at index 1 of the array that follows the IRP.
    EXPECT_EQ(irp->CurrentLocation, 3);
    EXPECT_EQ(IoGetNextIrpStackLocation(irp), reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + 1);
    IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_NOT_SUPPORTED);
    // IRPs from IoAllocateIrp belong to the caller, and reusing one does not free it.
    IoFreeIrp(irp);
}

std::vector<PIRP> g_cancelled;

// Entered with the cancel spin lock held. The lock is released at the IRQL saved in the IRP before
// the completion, which may run other code and free the IRP.
void CancelRoutine(PDEVICE_OBJECT, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    g_cancelled.push_back(irp);
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS Queue(PDEVICE_OBJECT, PIRP irp)
{
    // Marked pending before the cancel routine is set, because from then on a cancellation may
    // complete the IRP at any time.
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, CancelRoutine);
    g_held = irp;
    return STATUS_PENDING;
}

TEST_F(IoTest, CancellingRunsTheCancelRoutineOnce)
{
    Driver()->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Queue;
    g_cancelled.clear();
    PDEVICE_OBJECT device = MakeDevice();
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(0x222003, device, nullptr, 0, nullptr, 0, FALSE, &event, &iosb);
    ASSERT_EQ(IoCallDriver(device, irp), STATUS_PENDING);
    // TRUE means that a cancel routine was found and called. It completes the IRP, so irp must not
    // be used after this line.
    EXPECT_TRUE(IoCancelIrp(irp));
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(iosb.Status, STATUS_CANCELLED);
    // Only the count is checked, since the recorded pointer leads to an IRP that is already
    // finished.
    EXPECT_EQ(g_cancelled.size(), 1u);
}

} // namespace
