// The small bus services: the clock service, the genlock server, the SRI controller and
// the register-bit pool.
#include <string>
#include <vector>

#include "KzkInterruptServer.h"
#include "KzkOnBoardMemory.h"
#include "KzkServiceTestChip.h"

namespace {

// Each test wires a service to registers of a simulated chip, calls it through its interface and
// compares the returned status with what reached the registers or the callbacks. Register reads
// are planned ahead with Script or Store, and the chip's write log is compared as an exact,
// ordered list. The clock and SRI tests call the service once before it has its registers, so that
// call has to come first. The SRI protocol cases come from a table and run under a stepped clock.
// The genlock and register-bit tests also follow reference counts and what happens on a second
// add, acquire or release.
class OnBoardServicesTest : public CKzkServiceTest {};

class CTestClockSource : public IKzkClockSource {
public:
    NTSTATUS ClockSourceCall(ULONG_PTR argument1, ULONG_PTR argument2) override
    {
        calls.emplace_back(argument1, argument2);
        // STATUS_PENDING is neither success nor the not-ready status, so seeing it in the test
        // shows that the source's own result is passed back to the caller.
        return STATUS_PENDING;
    }
    std::vector<std::pair<ULONG_PTR, ULONG_PTR>> calls;
};

TEST_F(OnBoardServicesTest, ClockServiceReachesItsRegisters)
{
    CKzkClockService clock(m_manager);
    IKzkClockService* service = clock.Interface();
    ULONG value = 0;
    // Without its registers the service refuses and touches nothing.
    EXPECT_EQ(service->LoadClock(5), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(service->ReadClock(&value), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(service->CallClockSource(1, 2), STATUS_DEVICE_NOT_READY);
    EXPECT_TRUE(m_chip->AllWrites().empty());

    clock.SetRegister(keKzkClockStrobe, m_chip->Add(0x00));
    clock.SetRegister(keKzkClockValue, m_chip->Add(0x04));
    clock.SetRegister(keKzkClockCounter, m_chip->Add(0x08));
    clock.SetRegister(keKzkClockField, m_chip->Add(0x0C));
    // The register count itself is not an index, so SetRegister has to return false for it rather
    // than store the pointer.
    EXPECT_FALSE(clock.SetRegister(keKzkClockRegisterCount, m_chip->Add(0x10)));
    CTestClockSource source;
    clock.SetClockSource(&source);

    EXPECT_EQ(service->LoadClock(0x12345), STATUS_SUCCESS);
    EXPECT_EQ(service->SetClockField(0xFFFFFFFFu), STATUS_SUCCESS);
    // LoadClock puts the value in its register before the strobe goes to 0 and then to 1, so the
    // value is already there when the strobe rises. SetClockField keeps the low 21 bits:
    // 0xFFFFFFFF arrives as 0x1FFFFF.
    std::vector<std::pair<ULONG, ULONG>> expected = {{0x04, 0x12345}, {0x00, 0}, {0x00, 1}, {0x0C, 0x1FFFFF}};
    EXPECT_EQ(m_chip->AllWrites(), expected);
    // Two different answers are queued for the counter, so the pair of reads below shows that
    // ReadClock goes to the register each time and keeps no earlier value.
    m_chip->Script(0x08, {1000, 1001});
    EXPECT_EQ(service->ReadClock(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1000u);
    EXPECT_EQ(service->ReadClock(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1001u);
    EXPECT_EQ(service->ReadClock(nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(service->CallClockSource(7, 9), STATUS_PENDING);
    ASSERT_EQ(source.calls.size(), 1u);
    EXPECT_EQ(source.calls[0], std::make_pair(ULONG_PTR(7), ULONG_PTR(9)));
}

// A client that appends its name to a list shared with the other clients, which is how the test
// sees the order across objects. The list is borrowed and must outlive the client. The result
// given at construction decides whether the server goes on to the next client.
class CTestGenlockClient : public TKzkInterfaceObject<IKzkGenlockClient> {
public:
    CTestGenlockClient(std::vector<int>* order, int name, NTSTATUS result)
        : m_order(order), m_name(name), m_result(result)
    {
    }
    NTSTATUS OnGenlockNotify(ULONG value) override
    {
        m_order->push_back(m_name);
        last = value;
        return m_result;
    }
    ULONG last = 0;

private:
    std::vector<int>* m_order;
    int m_name;
    NTSTATUS m_result;
};

TEST_F(OnBoardServicesTest, GenlockServerNotifiesNewestFirstAndStopsAtAFailure)
{
    CKzkGenlockServer server(m_manager);
    std::vector<int> order;
    CTestGenlockClient first(&order, 1, STATUS_SUCCESS);
    CTestGenlockClient failing(&order, 2, STATUS_UNSUCCESSFUL);
    CTestGenlockClient newest(&order, 3, STATUS_SUCCESS);
    IKzkGenlockServer* clients = server.ClientInterface();
    IKzkGenlockNotifier* notifier = server.NotifierInterface();
    EXPECT_EQ(clients->AddClient(&first), STATUS_SUCCESS);
    EXPECT_EQ(notifier->NotifyClients(5), STATUS_SUCCESS);
    EXPECT_EQ(clients->AddClient(&failing), STATUS_SUCCESS);
    EXPECT_EQ(clients->AddClient(&newest), STATUS_SUCCESS);
    // Adding a client takes one reference on it, and notifying leaves the count as it was.
    EXPECT_EQ(first.RefCount(), 1);
    order.clear();
    // The walk starts at the client added last: 3 succeeds, 2 fails, and its status becomes the
    // result. Client 1 is not reached, so it keeps the 5 of the earlier notification while client
    // 3 holds 9.
    EXPECT_EQ(notifier->NotifyClients(9), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(order, (std::vector<int>{3, 2}));
    EXPECT_EQ(newest.last, 9u);
    EXPECT_EQ(first.last, 5u);

    CTestGenlockClient stranger(&order, 4, STATUS_SUCCESS);
    EXPECT_EQ(clients->RemoveClient(&stranger), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(clients->RemoveClient(&failing), STATUS_SUCCESS);
    // Removal gives the reference back. The client is a local variable, so a count of 0 must not
    // delete it; it is still used on the next line.
    EXPECT_EQ(failing.RefCount(), 0);
    EXPECT_EQ(clients->RemoveClient(&failing), STATUS_INVALID_PARAMETER);
    order.clear();
    EXPECT_EQ(notifier->NotifyClients(1), STATUS_SUCCESS);
    EXPECT_EQ(order, (std::vector<int>{3, 1}));
    EXPECT_EQ(clients->AddClient(nullptr), STATUS_INVALID_PARAMETER);
    // Both interfaces hold the one count of the server.
    EXPECT_EQ(clients->AddRef(), 1);
    EXPECT_EQ(notifier->Release(), 0);
    // The clients are declared after the server and so are destroyed before it. Removing the
    // remaining two here leaves the server with no pointer to a dead object.
    EXPECT_EQ(clients->RemoveClient(&first), STATUS_SUCCESS);
    EXPECT_EQ(clients->RemoveClient(&newest), STATUS_SUCCESS);
}

// Register offsets on the test chip. The status register is read for the busy flag and also
// written: direct accesses begin by writing 1 to it, and successful ones end by writing 0.
constexpr ULONG kSriStatus = 0x00;
constexpr ULONG kSriAddress = 0x04;
constexpr ULONG kSriFifo = 0x08;
constexpr ULONG kSriDirect = 0x0C;
constexpr ULONG kSriLevel = 0x10;

struct SSriCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and made of
    // characters googletest accepts there.
    const char* name;
    bool read;
    ULONG access;
    ULONG address;
    ULONG value;  // written, or expected read
    // The page bit sits above the ten address bits: with page 1, address 0x3FF goes out as 0x7FF.
    ULONG page;
    ULONG level;  // stored FIFO level
    bool busy;  // the status register shows busy for every read
    std::vector<ULONG> answers;  // reads of the data register of the access
    NTSTATUS expected;
    // The complete write log in order. An empty list means the access must end before it has
    // written to the chip.
    std::vector<std::pair<ULONG, ULONG>> writes;
};

class SriTest : public CKzkServiceTest, public testing::WithParamInterface<SSriCase> {
protected:
    void SetUp() override
    {
        CKzkServiceTest::SetUp();
        // Stalls of the waits advance the stepped clock instead of spinning.
        KzWdmClockSetMode(KzWdmClockStepped);
    }
    void TearDown() override
    {
        // The clock mode is set by a free function and not held by the fixture, so it is put back
        // here; otherwise later tests would inherit the stepped clock.
        KzWdmClockSetMode(KzWdmClockThreaded);
        CKzkServiceTest::TearDown();
    }
};

TEST_P(SriTest, AccessFollowsTheBusProtocol)
{
    const SSriCase& c = GetParam();
    CKzkSriController sri(m_manager);
    ULONG value = 0;
    EXPECT_EQ(sri.Interface()->Write(keKzkSriQueued, 1, 1), STATUS_DEVICE_NOT_READY);
    ASSERT_EQ(sri.Initialize(m_chip->Add(kSriStatus), m_chip->Add(kSriAddress), m_chip->Add(kSriFifo),
                             m_chip->Add(kSriDirect), m_chip->Add(kSriLevel)),
              STATUS_SUCCESS);
    sri.SetPageBit(c.page);
    // The level counts free entries. At 0 a queued write finds no room and times out; at 512, the
    // full depth, the FIFO is empty and a queued read may start; at 100 the read waits for it to
    // drain and times out.
    m_chip->Store(kSriLevel, c.level);
    // The 1000 busy answers have to outnumber the polls the controller makes before it gives up.
    if (c.busy)
        m_chip->Script(kSriStatus, std::vector<ULONG>(1000, kKzkSriBusy));
    const ULONG data = c.access == keKzkSriDirect ? kSriDirect : kSriFifo;
    if (!c.answers.empty()) {
        m_chip->Script(data, c.answers);
        // The last answer is also stored, so polls beyond the end of the script keep seeing it. A
        // lone 0 thus stays "not valid" until the read times out.
        m_chip->Store(data, c.answers.back());
    }
    // Setup is dropped from the log, leaving just the writes of the access under test.
    m_chip->ClearLog();
    IKzkSriController* bus = sri.Interface();
    NTSTATUS status = c.read ? bus->Read(c.access, c.address, &value) : bus->Write(c.access, c.address, c.value);
    EXPECT_EQ(status, c.expected);
    if (c.read && c.expected == STATUS_SUCCESS) {
        EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(m_chip->AllWrites(), c.writes);
    EXPECT_EQ(bus->GetFifoDepth(), 512u);
}

constexpr ULONG kValid = 0x80000000u;
// Builds a data register answer: valid flag in bit 31, address from bit 16, data below.
// Answer(0x12, 0x66) is 0x80120066. Nothing is masked, so data above 0xFFFF would run into the
// address.
constexpr ULONG Answer(ULONG address, ULONG data)
{
    return kValid | (address << 16) | data;
}

// Queued writes send the low byte: 0x1AB goes out as 0xAB. A direct read needs a first answer
// without the valid bit and a later one with it, so {0, Answer(0x12, 0x55)} yields 0x55, while an
// answer valid from the start is reported as already valid. An answer carrying another address
// than the one asked for is an error in both kinds of read.
INSTANTIATE_TEST_SUITE_P(
    Cases, SriTest,
    testing::Values(
        SSriCase{"QueuedWriteFifoFull", false, 1, 0x10, 0x55, 0, 0, false, {}, kKzkStatusSriTimeout, {}},
        SSriCase{"QueuedWritePaged", false, 1, 0x3FF, 0x1AB, 1, 5, false, {}, STATUS_SUCCESS,
                 {{kSriAddress, 0x7FF}, {kSriFifo, 0xAB}}},
        SSriCase{"DirectWrite", false, 2, 0x12, 0x34, 0, 0, false, {}, STATUS_SUCCESS,
                 {{kSriStatus, 1}, {kSriAddress, 0x12}, {kSriDirect, 0x34}, {kSriStatus, 0}}},
        SSriCase{"DirectWriteBusBusy", false, 2, 0x12, 0x34, 0, 0, true, {}, kKzkStatusSriTimeout,
                 {{kSriStatus, 1}}},
        SSriCase{"UnknownKind", false, 3, 0x12, 0x34, 0, 5, false, {}, STATUS_INVALID_PARAMETER_1, {}},
        SSriCase{"QueuedRead", true, 1, 0x12, 0x66, 0, 512, false, {0, 0, Answer(0x12, 0x66)}, STATUS_SUCCESS,
                 {{kSriAddress, 0x12}}},
        SSriCase{"QueuedReadFifoNeverEmpties", true, 1, 0x12, 0, 0, 100, false, {}, kKzkStatusSriTimeout, {}},
        SSriCase{"QueuedReadAddressError", true, 1, 0x12, 0, 0, 512, false, {0x40000000u}, kKzkStatusSriInvalidAddress,
                 {{kSriAddress, 0x12}}},
        SSriCase{"QueuedReadOtherAddress", true, 1, 0x12, 0, 0, 512, false, {Answer(0x13, 0x66)},
                 kKzkStatusSriInvalidAddress, {{kSriAddress, 0x12}}},
        SSriCase{"QueuedReadNoAnswer", true, 1, 0x12, 0, 0, 512, false, {0}, kKzkStatusSriTimeout,
                 {{kSriAddress, 0x12}}},
        SSriCase{"DirectRead", true, 2, 0x12, 0x55, 0, 0, false, {0, Answer(0x12, 0x55)}, STATUS_SUCCESS,
                 {{kSriStatus, 1}, {kSriAddress, 0x12}, {kSriStatus, 0}}},
        SSriCase{"DirectReadDataAlreadyValid", true, 2, 0x12, 0, 0, 0, false, {Answer(0x12, 0x55)},
                 kKzkStatusSriHpDataAlreadyValid, {{kSriStatus, 1}, {kSriAddress, 0x12}}},
        SSriCase{"DirectReadOtherAddress", true, 2, 0x12, 0, 0, 0, false, {0, Answer(0x11, 0x55)},
                 kKzkStatusSriInvalidAddress, {{kSriStatus, 1}, {kSriAddress, 0x12}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnBoardServicesTest, SriRefusesCallsAboveDispatchLevel)
{
    CKzkSriController sri(m_manager);
    ASSERT_EQ(sri.Initialize(m_chip->Add(kSriStatus), m_chip->Add(kSriAddress), m_chip->Add(kSriFifo),
                             m_chip->Add(kSriDirect), m_chip->Add(kSriLevel)),
              STATUS_SUCCESS);
    // With five free entries a queued write has room, so its refusal below comes from the IRQL
    // alone.
    m_chip->Store(kSriLevel, 5);
    m_chip->ClearLog();
    ULONG value = 0;
    KIRQL old = KfRaiseIrql(DISPATCH_LEVEL + 1);
    // Both results are kept in locals and checked after the IRQL is lowered, so no googletest code
    // runs at the raised level.
    NTSTATUS written = sri.Write(keKzkSriQueued, 1, 2);
    NTSTATUS read = sri.Read(keKzkSriQueued, 1, &value);
    KeLowerIrql(old);
    EXPECT_EQ(written, kKzkStatusBadSriCall);
    EXPECT_EQ(read, kKzkStatusBadSriCall);
    EXPECT_TRUE(m_chip->AllWrites().empty());
}

TEST_F(OnBoardServicesTest, RegisterBitsAreHandedOutOnceAndChangeOnlyTheirBit)
{
    CKzkRegisterBitPool pool(m_manager);
    CKzkRegister* shared = m_chip->Add(0x20);
    // Bit 0 is set beforehand and belongs to no pool entry, so a write that replaced the whole
    // register would show.
    ASSERT_EQ(shared->Write(0x0001), STATUS_SUCCESS);
    const ULONG masks[] = {0x2000, 0x4000, 0x8000};
    for (ULONG id = 0; id < 3; ++id)
        ASSERT_EQ(pool.AddBit(id, shared, masks[id]), STATUS_SUCCESS);
    IKzkRegisterBitPool* bits = pool.Interface();
    IKzkRegisterBit* bit = nullptr;
    ASSERT_EQ(bits->AcquireBit(1, 0, &bit), STATUS_SUCCESS);
    ASSERT_NE(bit, nullptr);
    // Starting from a valid pointer makes the null check meaningful: a refused acquire has to
    // clear the output, not just leave it alone.
    IKzkRegisterBit* again = bit;
    EXPECT_EQ(bits->AcquireBit(1, 0, &again), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(bits->AcquireBit(7, 0, &again), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(pool.InUseCount(), 1u);
    EXPECT_EQ(pool.AvailableCount(), 2u);
    // No reference is taken by acquiring.
    EXPECT_EQ(bit->AddRef(), 1);
    EXPECT_EQ(bit->Release(), 0);

    EXPECT_EQ(bit->TestBits(), 0u);
    EXPECT_EQ(bit->SetBits(), STATUS_SUCCESS);
    // 0x0001 with mask 0x4000 added gives 0x4001. TestBits returns the masked register value,
    // 0x4000, and not 1.
    EXPECT_EQ(m_chip->Stored(0x20), 0x4001u);
    EXPECT_EQ(bit->TestBits(), 0x4000u);
    EXPECT_EQ(bit->ClearBits(), STATUS_SUCCESS);
    EXPECT_EQ(m_chip->Stored(0x20), 0x0001u);
    EXPECT_EQ(bits->ReleaseBit(bit), STATUS_SUCCESS);
    EXPECT_EQ(bits->ReleaseBit(bit), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bits->AcquireBit(1, 0, &again), STATUS_SUCCESS);
    // A released bit can be acquired again under its id, and the same object is handed out.
    EXPECT_EQ(again, bit);
}

}  // namespace
