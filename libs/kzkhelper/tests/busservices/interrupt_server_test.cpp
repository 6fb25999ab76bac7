// The bus interrupt server on the simulated board's interrupt controller: dispatch by
// source and mask in the service routine and in the DPC, the master enable following the
// registrations, handlers registered before the connection, a failed connection, the
// references that registrations hold, and interrupt-counted transfers.
#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "KzkBusServices.h"
#include "KzkInterruptServer.h"
#include "KzkServiceTestBoard.h"
#include "kzsim/board_registers.h"
#include "kzwdm/clock.h"
#include "kzwdm/hardware.h"

namespace {

// Group 0: the DMA channel's done bit is source 1, board bits 8 and 9 are source 2, bit
// 10 has no source, bit 11 is source 3.
const ULONG kTable[32] = {1, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 3};
// Bits 0 and 8 to 11. Bit 10 is among them although kTable gives it no source, so enabling a
// source never unmasks it.
constexpr ULONG kHandled = 0x00000F01u;
constexpr ULONGLONG kSourceA = 0x10;
constexpr ULONGLONG kSourceB = 0x20;
constexpr ULONGLONG kSourceC = 0x30;

// The board family's controller: identifiers are 0x10 times the index, a source's events
// are its own status bits, and the master enable is the controller's enable bit.
class CTestController : public CKzkBusInterruptServer {
public:
    CTestController(CKzkDebugManager* manager, CKzkRegister* enable)
        : CKzkBusInterruptServer(manager, kTable, 1, 4), m_enable(enable)
    {
    }
    // Returns 0, the index of no source, for an identifier that doesn't fit: 0x20 gives 2, 0x15 is
    // not a multiple of 0x10, and 0x50 gives 5, which is past the last index.
    ULONG SourceToIndex(ULONGLONG source) override
    {
        return source % 0x10 == 0 && source / 0x10 < SourceCount() ? static_cast<ULONG>(source / 0x10) : 0;
    }
    ULONGLONG IndexToSource(ULONG index) override { return index * 0x10ull; }
    NTSTATUS DecodeEvents(ULONG index, ULONG status, ULONG* events) override
    {
        // Collects the source's bits from kTable and keeps those that are pending, in their own
        // positions. For index 2 and status 0x301 the bits are 0x300 and so are the events; the
        // 0x001 belongs to index 1.
        ULONG bits = 0;
        for (ULONG bit = 0; bit < 32; ++bit)
            bits |= kTable[bit] == index ? (1u << bit) : 0;
        *events = status & bits;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetMasterEnable(BOOLEAN on) override
    {
        masterCalls.push_back(on != FALSE);
        // The master bit shares its register with the source masks. Starting from the cached value
        // changes that bit alone; writing just the bit would mask the sources.
        const ULONG cached = m_enable->CachedValue();
        return m_enable->Write(on ? (cached | KZSIM_INT_MASTER_ENABLE) : (cached & ~KZSIM_INT_MASTER_ENABLE));
    }
    std::vector<bool> masterCalls;

private:
    CKzkRegister* m_enable;
};

struct SCall {
    ULONGLONG source;
    ULONG events;
    KIRQL irql;
    // The level is left out of the comparison, which is why the expected calls in the tables carry
    // 0 there; DispatchTest checks it separately.
    bool operator==(const SCall& other) const { return source == other.source && events == other.events; }
};

// Lets the test framework print the calls of a failed comparison as source and events instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const SCall& call)
{
    return out << "{0x" << std::hex << call.source << ", 0x" << call.events << std::dec << "}";
}

// Notes each call with its IRQL, separately for the service routine and the DPC. The vectors have
// no lock, so they suit tests where Raise runs everything before the check; with recording off,
// just the atomic count changes, and another thread may poll it.
class CRecordingHandler : public TKzkInterfaceObject<IKzkInterruptHandler> {
public:
    explicit CRecordingHandler(bool record = true, ULONG work = 0) : m_record(record), m_work(work) {}
    NTSTATUS OnServiceEvent(ULONGLONG source, ULONG events) override
    {
        if (m_record)
            service.push_back({source, events, KeGetCurrentIrql()});
        return STATUS_SUCCESS;
    }
    NTSTATUS OnDeferredEvent(ULONGLONG source, ULONG events) override
    {
        if (m_record)
            deferred.push_back({source, events, KeGetCurrentIrql()});
        // Some work, so that the DPC stays on this handler a while.
        volatile ULONG work = 0;
        for (ULONG i = 0; i < m_work; ++i)
            work = work + 1;
        ++deferredCount;
        return STATUS_SUCCESS;
    }
    std::vector<SCall> service;
    std::vector<SCall> deferred;
    std::atomic<int> deferredCount{0};

private:
    bool m_record;
    ULONG m_work;
};

class InterruptServerTest : public CKzkBoardServiceTest {
protected:
    void SetUp() override
    {
        CKzkBoardServiceTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the code below would go on and could use a null m_window.
        if (HasFatalFailure())
            return;
        m_status = m_window->Add(KZSIM_REG_INT_STATUS);
        m_enable = m_window->Add(KZSIM_REG_INT_ENABLE);
        m_clear = m_window->Add(KZSIM_REG_INT_CLEAR);
        m_server = new CTestController(m_manager, m_enable);
        ASSERT_EQ(m_server->AddSourceGroup(m_enable, m_clear, m_status, kHandled, 0), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // m_server is null when SetUp stopped early, and MaskAll is refused without a connection.
        // Masking first keeps the board from interrupting while the server is being deleted.
        if (m_server != nullptr && m_server->IsConnected())
            m_server->MaskAll();
        // The server goes before the base fixture deletes the chip that owns its registers.
        delete m_server;
        CKzkBoardServiceTest::TearDown();
    }
    void ConnectAndClear()
    {
        // ClearAll is refused without a connection, so Connect comes first; the clear then drops
        // whatever the board had pending.
        SKzkInterruptBlock block = InterruptBlock();
        ASSERT_EQ(m_server->Connect(&block), STATUS_SUCCESS);
        ASSERT_EQ(m_server->ClearAll(), STATUS_SUCCESS);
    }
    // The board raises the sources; the kernel runs the service routines, then the DPCs.
    void Raise(ULONG bits)
    {
        m_board->RaiseInterrupt(bits);
        // The service routines come first because they are what queues the DPC; the other way
        // round, the deferred handlers would not run in this call.
        KzWdmRunPendingInterrupts();
        KzWdmRunPendingDpcs();
    }
    ULONG Enable() { return m_board->RegisterValue(KZSIM_REG_INT_ENABLE); }

    CKzkRegister* m_status = nullptr;
    CKzkRegister* m_enable = nullptr;
    CKzkRegister* m_clear = nullptr;
    CTestController* m_server = nullptr;
};

struct SDispatchCase {
    const char* name;
    ULONG raised;
    std::vector<SCall> serviceA;  // A: service routine handler of source A
    std::vector<SCall> deferredB;  // B: DPC handler of source B
    std::vector<SCall> serviceC;  // C: both kinds on source C
    std::vector<SCall> deferredC;
    ULONG statusAfter;
};

class DispatchTest : public InterruptServerTest, public testing::WithParamInterface<SDispatchCase> {};

TEST_P(DispatchTest, ReachesTheHandlersOfThePendingSources)
{
    const SDispatchCase& c = GetParam();
    ConnectAndClear();
    CRecordingHandler a;
    CRecordingHandler b;
    CRecordingHandler cc;
    IKzkBusInterruptServer* server = m_server->Interface();
    ASSERT_EQ(server->RegisterHandler(kSourceA, &a, keKzkHandlerServiceRoutine, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(server->RegisterHandler(kSourceB, &b, keKzkHandlerDpc, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(server->RegisterHandler(kSourceC, &cc, keKzkHandlerServiceRoutine, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(server->RegisterHandler(kSourceC, &cc, keKzkHandlerDpc, nullptr), STATUS_SUCCESS);
    Raise(c.raised);
    EXPECT_EQ(a.service, c.serviceA);
    EXPECT_TRUE(a.deferred.empty());
    EXPECT_TRUE(b.service.empty());
    EXPECT_EQ(b.deferred, c.deferredB);
    EXPECT_EQ(cc.service, c.serviceC);
    EXPECT_EQ(cc.deferred, c.deferredC);
    // Service routines run above DISPATCH_LEVEL and DPCs exactly at it, so the recorded level
    // proves which path made the call.
    for (const SCall& call : a.service)
        EXPECT_GT(call.irql, DISPATCH_LEVEL);
    for (const SCall& call : b.deferred)
        EXPECT_EQ(call.irql, DISPATCH_LEVEL);
    // Handled sources were acknowledged; the line is down.
    EXPECT_EQ(m_board->RegisterValue(KZSIM_REG_INT_STATUS), c.statusAfter);
    EXPECT_FALSE(m_board->InterruptAsserted());
    // The handlers are locals while the server outlives the test body, so every registration is
    // removed before they go out of scope.
    for (CRecordingHandler* handler : {&a, &cc})
        EXPECT_EQ(server->UnregisterHandler(handler == &a ? kSourceA : kSourceC, handler, keKzkHandlerServiceRoutine),
                  STATUS_SUCCESS);
    EXPECT_EQ(server->UnregisterHandler(kSourceB, &b, keKzkHandlerDpc), STATUS_SUCCESS);
    EXPECT_EQ(server->UnregisterHandler(kSourceC, &cc, keKzkHandlerDpc), STATUS_SUCCESS);
}

// In TwoSources 0x801 splits into bit 0 for A and bit 11 for C, and C is called twice, once in
// each context. In TwoBitsOfOneSourceOnce bits 8 and 9 reach B as a single call with 0x300.
// WithAMaskedBit acknowledges 0x001 and leaves 0x400 pending, since bit 10 was never unmasked.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchTest,
    testing::Values(
        SDispatchCase{"DmaDone", 0x001, {{kSourceA, 0x001, 0}}, {}, {}, {}, 0},
        SDispatchCase{"TwoBitsOfOneSourceOnce", 0x300, {}, {{kSourceB, 0x300, 0}}, {}, {}, 0},
        SDispatchCase{"TwoSources", 0x801, {{kSourceA, 0x001, 0}}, {}, {{kSourceC, 0x800, 0}},
                      {{kSourceC, 0x800, 0}}, 0},
        // A bit no source enables stays masked: it raises nothing and is left pending.
        SDispatchCase{"BitWithoutSource", 0x400, {}, {}, {}, {}, 0x400},
        // A status bit that is none of the server's is acknowledged with the handled ones.
        SDispatchCase{"ForeignBitCarriedAlong", 0x003, {{kSourceA, 0x001, 0}}, {}, {}, {}, 0},
        SDispatchCase{"WithAMaskedBit", 0x401, {{kSourceA, 0x001, 0}}, {}, {}, {}, 0x400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InterruptServerTest, ADisabledSourceWaitsUntilItIsEnabled)
{
    ConnectAndClear();
    CRecordingHandler c;
    IKzkBusInterruptServer* server = m_server->Interface();
    ASSERT_EQ(server->RegisterHandler(kSourceC, &c, keKzkHandlerDpc, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(server->DisableSource(kSourceC), STATUS_SUCCESS);
    EXPECT_EQ(Enable() & 0x800u, 0u);
    // Raised while masked, the bit stays pending on the board and no handler runs.
    Raise(0x800);
    EXPECT_TRUE(c.deferred.empty());
    EXPECT_EQ(server->EnableSource(kSourceC), STATUS_SUCCESS);
    EXPECT_EQ(Enable() & 0x800u, 0x800u);
    // There is no second raise: unmasking the pending bit is enough to bring the interrupt.
    KzWdmRunPendingInterrupts();
    KzWdmRunPendingDpcs();
    EXPECT_EQ(c.deferred, (std::vector<SCall>{{kSourceC, 0x800, 0}}));
    // 0x70 would be index 7, past the last source, so SourceToIndex turns it into 0.
    EXPECT_EQ(server->EnableSource(0x70), kKzkStatusInvalidInterruptSource);
    EXPECT_EQ(server->UnregisterHandler(kSourceC, &c, keKzkHandlerDpc), STATUS_SUCCESS);
}

TEST_F(InterruptServerTest, MasterEnableFollowsTheFirstAndLastRegistration)
{
    ConnectAndClear();
    CRecordingHandler a;
    CRecordingHandler b;
    IKzkBusInterruptServer* server = m_server->Interface();
    ASSERT_EQ(server->RegisterHandler(kSourceA, &a, keKzkHandlerServiceRoutine, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(server->RegisterHandler(kSourceB, &b, keKzkHandlerDpc, nullptr), STATUS_SUCCESS);
    // A second handler on B, so that B has to stay unmasked until both are gone.
    ASSERT_EQ(server->RegisterHandler(kSourceB, &a, keKzkHandlerDpc, nullptr), STATUS_SUCCESS);
    // Three registrations, one master call: just the first switches it on.
    EXPECT_EQ(m_server->masterCalls, std::vector<bool>{true});
    EXPECT_EQ(Enable(), KZSIM_INT_MASTER_ENABLE | 0x301u);
    EXPECT_EQ(server->UnregisterHandler(kSourceB, &b, keKzkHandlerDpc), STATUS_SUCCESS);
    EXPECT_EQ(Enable(), KZSIM_INT_MASTER_ENABLE | 0x301u);
    EXPECT_EQ(server->UnregisterHandler(kSourceA, &a, keKzkHandlerServiceRoutine), STATUS_SUCCESS);
    // The last handler of A is gone, so bit 0 is masked; B keeps its bits 8 and 9, 0x300, through
    // the handler that remains.
    EXPECT_EQ(Enable(), KZSIM_INT_MASTER_ENABLE | 0x300u);
    EXPECT_EQ(server->UnregisterHandler(kSourceB, &a, keKzkHandlerDpc), STATUS_SUCCESS);
    EXPECT_EQ(m_server->masterCalls, (std::vector<bool>{true, false}));
    EXPECT_EQ(Enable(), 0u);
    m_board->RaiseInterrupt(0x301);
    EXPECT_FALSE(m_board->InterruptAsserted());
}

TEST_F(InterruptServerTest, HandlersRegisteredBeforeTheConnectionAreArmedByIt)
{
    CRecordingHandler a;
    CRecordingHandler b;
    IKzkBusInterruptServer* server = m_server->Interface();
    // Accepted without a connection: the handler is listed and referenced at once, and its source
    // is unmasked when the connection is made.
    ASSERT_EQ(server->RegisterHandler(kSourceA, &a, keKzkHandlerServiceRoutine, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(server->RegisterHandler(kSourceB, &b, keKzkHandlerDpc, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(a.RefCount(), 1);
    // The interrupt block exists only once connected.
    SKzkInterruptBlock record{};
    record.size = sizeof(record);
    // Asking for the interrupt block makes the registration fail here, and the failure leaves
    // neither an entry for C nor a second reference on the handler.
    EXPECT_EQ(server->RegisterHandler(kSourceC, &a, keKzkHandlerDpc, &record), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_server->HandlerCount(3), 0u);
    // Nothing is unmasked before the connection, and nothing needs the interrupt lock.
    EXPECT_EQ(Enable() & kHandled, 0u);
    EXPECT_EQ(m_server->MaskAll(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_server->ClearAll(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(server->DisableSource(kSourceA), STATUS_SUCCESS);
    EXPECT_EQ(server->EnableSource(kSourceA), STATUS_SUCCESS);

    ConnectAndClear();
    // Connecting has written the masks of A and B for the handlers listed earlier, with the master
    // enable on.
    EXPECT_EQ(Enable(), KZSIM_INT_MASTER_ENABLE | 0x301u);
    Raise(0x101);
    // The 0x101 is split by source: A gets bit 0, and B gets bit 8 alone, as its bit 9 was not
    // raised.
    EXPECT_EQ(a.service, (std::vector<SCall>{{kSourceA, 0x001, 0}}));
    EXPECT_EQ(b.deferred, (std::vector<SCall>{{kSourceB, 0x100, 0}}));
    // Connected, the record gets the server's interrupt block.
    EXPECT_EQ(server->RegisterHandler(kSourceC, &a, keKzkHandlerDpc, &record), STATUS_SUCCESS);
    EXPECT_EQ(record.vector, kBoardVector);
    EXPECT_EQ(record.level, kBoardLevel);
    EXPECT_NE(record.interruptObject, 0u);
    EXPECT_EQ(a.RefCount(), 2);
    for (auto [source, handler, kind] : {std::tuple{kSourceA, &a, keKzkHandlerServiceRoutine},
                                         std::tuple{kSourceB, &b, keKzkHandlerDpc},
                                         std::tuple{kSourceC, &a, keKzkHandlerDpc}})
        EXPECT_EQ(server->UnregisterHandler(source, handler, kind), STATUS_SUCCESS);
    EXPECT_EQ(a.RefCount(), 0);
}

TEST_F(InterruptServerTest, AFailedConnectionIsReportedAndLeavesNoLock)
{
    // DISPATCH_LEVEL lies below the device interrupt levels, so an interrupt cannot be connected
    // at it.
    SKzkInterruptBlock bad = InterruptBlock(DISPATCH_LEVEL);
    EXPECT_FALSE(NT_SUCCESS(m_server->Connect(&bad)));
    EXPECT_FALSE(m_server->IsConnected());
    EXPECT_EQ(m_server->InterruptObject(), nullptr);
    EXPECT_EQ(m_server->MaskAll(), STATUS_UNSUCCESSFUL);
    CRecordingHandler a;
    IKzkBusInterruptServer* server = m_server->Interface();
    EXPECT_EQ(server->RegisterHandler(kSourceA, &a, keKzkHandlerServiceRoutine, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(server->EnableSource(kSourceA), STATUS_SUCCESS);
    // A later connection that succeeds serves the handler kept meanwhile.
    ConnectAndClear();
    Raise(0x001);
    EXPECT_EQ(a.service, (std::vector<SCall>{{kSourceA, 0x001, 0}}));
    // Disconnecting takes away what ClearAll needs but keeps the handler list, so the handler
    // still has to be unregistered to give up its reference.
    EXPECT_EQ(m_server->Disconnect(), STATUS_SUCCESS);
    EXPECT_FALSE(m_server->IsConnected());
    EXPECT_EQ(m_server->ClearAll(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(server->UnregisterHandler(kSourceA, &a, keKzkHandlerServiceRoutine), STATUS_SUCCESS);
    EXPECT_EQ(a.RefCount(), 0);
}

struct SRefusalCase {
    const char* name;
    ULONGLONG source;
    ULONG kind;
    ULONGLONG recordSize;  // 0: no record
    bool atDispatch;
    bool registerFirst;  // the same handler is registered once already
    NTSTATUS expected;
};

class RegistrationRefusalTest : public InterruptServerTest, public testing::WithParamInterface<SRefusalCase> {};

// Each row asks for a registration that must fail, then checks that the record is untouched and
// that the handler's count is what it was before.
TEST_P(RegistrationRefusalTest, LeavesTheHandlerAndTheRecordAlone)
{
    const SRefusalCase& c = GetParam();
    ConnectAndClear();
    CRecordingHandler handler;
    IKzkBusInterruptServer* server = m_server->Interface();
    if (c.registerFirst) {
        ASSERT_EQ(server->RegisterHandler(kSourceA, &handler, keKzkHandlerDpc, nullptr), STATUS_SUCCESS);
    }
    SKzkInterruptBlock record{};
    record.size = c.recordSize;
    // A marker that a refused registration must not overwrite; a successful one would store the
    // board's vector, 41.
    record.vector = 0x5A5A;
    NTSTATUS status;
    if (c.atDispatch) {
        KIRQL old = KeRaiseIrqlToDpcLevel();
        status = server->RegisterHandler(c.source, &handler, c.kind, c.recordSize != 0 ? &record : nullptr);
        KeLowerIrql(old);
    } else {
        status = server->RegisterHandler(c.source, &handler, c.kind, c.recordSize != 0 ? &record : nullptr);
    }
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(record.vector, 0x5A5Au);
    EXPECT_EQ(handler.RefCount(), c.registerFirst ? 1 : 0);
    // Removing what was never listed releases nothing.
    EXPECT_EQ(server->UnregisterHandler(kSourceB, &handler, keKzkHandlerServiceRoutine), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(handler.RefCount(), c.registerFirst ? 1 : 0);
    if (c.registerFirst) {
        EXPECT_EQ(server->UnregisterHandler(kSourceA, &handler, keKzkHandlerDpc), STATUS_SUCCESS);
    }
    EXPECT_EQ(handler.RefCount(), 0);
}

// SourceZero, NoSuchSource and SourceBeyondTheCount all map to index 0. Twice relies on kind 1
// being the DPC kind that was registered first: one handler may be on a source in both kinds, as
// DispatchTest does with C, and it is the same kind again that is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationRefusalTest,
    testing::Values(SRefusalCase{"SourceZero", 0, 1, 0, false, false, kKzkStatusInvalidInterruptVector},
                    SRefusalCase{"NoSuchSource", 0x15, 1, 0, false, false, kKzkStatusInvalidInterruptVector},
                    SRefusalCase{"SourceBeyondTheCount", 0x50, 1, 0, false, false, kKzkStatusInvalidInterruptVector},
                    SRefusalCase{"BadKind", kSourceA, 3, 0, false, false, STATUS_INVALID_PARAMETER_3},
                    SRefusalCase{"RecordOfAnotherSize", kSourceA, 1, 40, false, false, kKzkStatusInvalidParameterSize},
                    SRefusalCase{"AtDispatchLevel", kSourceA, 1, 0, true, false, STATUS_UNSUCCESSFUL},
                    SRefusalCase{"Twice", kSourceA, 1, 0, false, true, STATUS_UNSUCCESSFUL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InterruptServerTest, InterruptCountedTransfersAreTakenAsDeltas)
{
    ConnectAndClear();
    CKzkTransferController controller(m_manager);
    SKzkCounterSource source{};
    source.mode = keKzkCounterFromInterrupts;
    source.capacity = 8;
    source.interruptServer = m_server->Interface();
    source.sourceId = kSourceA;
    source.eventMask = KZSIM_INT_DMA_DONE(0);
    // Registers the controller itself as a service routine handler of A, hence the one reference
    // and the UnregisterHandler at the end.
    ASSERT_EQ(controller.SetCounterSource(&source), STATUS_SUCCESS);
    EXPECT_EQ(controller.RefCount(), 1);
    // Each Raise runs its service routine before the next, so the three signals of the same bit
    // are not merged into one.
    for (int i = 0; i < 3; ++i)
        Raise(KZSIM_INT_DMA_DONE(0));
    IKzkTransferController* transfer = controller.TransferInterface();
    EXPECT_EQ(transfer->TakeDelta(), 3u);
    EXPECT_EQ(transfer->TakeDelta(), 0u);
    // The 8 slots it started with and 3 gained by the completions; nothing was programmed to use
    // them up.
    EXPECT_EQ(transfer->ReadCounter(), 11u);
    EXPECT_EQ(m_server->Interface()->UnregisterHandler(kSourceA, &controller, keKzkHandlerServiceRoutine),
              STATUS_SUCCESS);
    EXPECT_EQ(controller.RefCount(), 0);
}

TEST_F(InterruptServerTest, DpcHandlersComeAndGoWhileTheDpcWalksTheirList)
{
    // Real interrupt and DPC threads, while another thread registers and removes a
    // handler of the same source over and over, the DPC often being inside it.
    KzWdmClockSetMode(KzWdmClockThreaded);
    ConnectAndClear();
    // Both handlers record nothing, because their vectors would grow on the DPC thread; the test
    // looks at the atomic count.
    CRecordingHandler steady(false);
    CRecordingHandler transient(false, 20000);
    IKzkBusInterruptServer* server = m_server->Interface();
    ASSERT_EQ(server->RegisterHandler(kSourceB, &steady, keKzkHandlerDpc, nullptr), STATUS_SUCCESS);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread churn([&] {
        while (!done) {
            // Each round removes what it registered, so the loop can end after any round with the
            // transient handler off the list.
            if (server->RegisterHandler(kSourceB, &transient, keKzkHandlerDpc, nullptr) != STATUS_SUCCESS)
                ++failures;
            std::this_thread::yield();
            if (server->UnregisterHandler(kSourceB, &transient, keKzkHandlerDpc) != STATUS_SUCCESS)
                ++failures;
        }
    });
    for (int i = 0; i < 200; ++i) {
        const int seen = steady.deferredCount;
        m_board->RaiseInterrupt(0x100);
        // Each interrupt's DPC is let run before the next (bounded; the count is not
        // asserted).
        for (int spin = 0; spin < 100000 && steady.deferredCount == seen; ++spin)
            std::this_thread::yield();
    }
    done = true;
    // Joining first ends the changes to the list and completes the last removal, which the counts
    // below depend on.
    churn.join();
    // Masking comes before the flush: with no new interrupt arriving, no further DPC is queued
    // behind it, so the handlers are idle when they are checked and removed.
    m_server->MaskAll();
    KeFlushQueuedDpcs();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(transient.RefCount(), 0);
    EXPECT_EQ(m_server->HandlerCount(2), 1u);
    EXPECT_EQ(server->UnregisterHandler(kSourceB, &steady, keKzkHandlerDpc), STATUS_SUCCESS);
    EXPECT_EQ(steady.RefCount(), 0);
}

// Without a board: a source whose bits lie in two groups, on a server never connected.
class TwoGroupTest : public CKzkServiceTest {};

TEST_F(TwoGroupTest, EnablingASourceUpdatesTheMaskOfEachGroup)
{
    // Entry 32 * group + bit names the source of that bit, so source 1 owns bit 4 of group 0 and
    // bit 7 of group 1, and source 2 owns bit 8 of group 1.
    ULONG table[64] = {};
    table[4] = 1;
    table[32 + 7] = 1;
    table[32 + 8] = 2;
    CKzkBusInterruptServer server(m_manager, table, 2, 3);
    CKzkRegister* mask0 = m_chip->Add(0x00);
    CKzkRegister* mask1 = m_chip->Add(0x10);
    ASSERT_EQ(server.AddSourceGroup(mask0, m_chip->Add(0x04), m_chip->Add(0x08), 0xFFFFFFFFu, 0), STATUS_SUCCESS);
    ASSERT_EQ(server.AddSourceGroup(mask1, m_chip->Add(0x14), m_chip->Add(0x18), 0x000000FFu, 1), STATUS_SUCCESS);
    EXPECT_EQ(server.AddSourceGroup(mask1, nullptr, nullptr, 1, 2), STATUS_INVALID_PARAMETER);
    // This server takes the index itself as the identifier, without the 0x10 steps of
    // CTestController. One call writes both masks: 1 << 4 is 0x10 and 1 << 7 is 0x80.
    EXPECT_EQ(server.EnableSource(1), STATUS_SUCCESS);
    EXPECT_EQ(m_chip->Stored(0x00), 0x10u);
    EXPECT_EQ(m_chip->Stored(0x10), 0x80u);
    // Bit 8 of group 1 is not a handled bit: source 2 changes nothing.
    m_chip->ClearLog();
    EXPECT_EQ(server.EnableSource(2), STATUS_SUCCESS);
    EXPECT_TRUE(m_chip->AllWrites().empty());
    EXPECT_EQ(server.DisableSource(1), STATUS_SUCCESS);
    EXPECT_EQ(m_chip->Stored(0x00), 0u);
    EXPECT_EQ(m_chip->Stored(0x10), 0u);
    // Index 0 marks bits without a source, so it is refused as one.
    EXPECT_EQ(server.DisableSource(0), kKzkStatusInvalidInterruptSource);
}

}  // namespace
