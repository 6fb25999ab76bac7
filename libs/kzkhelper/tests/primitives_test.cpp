// Kernel primitives: bounded strings, lists, locks, events and named events, threads,
// sleeping, pool tags and registry keys and values.
#include <windows.h>

#include <cstring>
#include <thread>
#include <string>

#include "KzkEvent.h"
#include "KzkList.h"
#include "KzkLock.h"
#include "KzkPool.h"
#include "KzkRegistry.h"
#include "KzkString.h"
#include "KzkTestMachine.h"
#include "KzkThread.h"
#include "KzkTime.h"

namespace {

// Boots a machine without devices, because pool, locks, threads and registry need the emulated
// kernel but no driver. The string tests do without this fixture.
class PrimitivesTest : public CKzkMachineTest {
protected:
    void SetUp() override
    {
        // The base class has to set up the machine before it can be booted.
        CKzkMachineTest::SetUp();
        Boot();
    }
};

struct SAttachCase {
    ULONG size;
    // The capacity leaves out the terminator, so size 16 gives 15 and size 1 gives 0. Size 0
    // stands for the length of the text already in the buffer, here 6 for "abcdef".
    ULONG capacity;
};

class StringAttachTest : public testing::TestWithParam<SAttachCase> {};

TEST_P(StringAttachTest, SizeGivesTheCapacity)
{
    char buffer[16] = "abcdef";
    CKzkStringBuffer text;
    text.Attach(buffer, GetParam().size);
    EXPECT_EQ(text.Capacity(), GetParam().capacity);
    // The text has 20 characters, more than any capacity in the cases, so it is cut each time.
    // Size 2 leaves "0", and size 1 leaves just the terminator.
    text.Assign("0123456789ABCDEFGHIJ");
    EXPECT_EQ(std::string(buffer), std::string("0123456789ABCDEFGHIJ").substr(0, GetParam().capacity));
}

INSTANTIATE_TEST_SUITE_P(Cases, StringAttachTest,
                         testing::Values(SAttachCase{0, 6}, SAttachCase{1, 0}, SAttachCase{2, 1},
                                         SAttachCase{16, 15}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(StringBuffer, AppendFormatAndNumbersStayWithinTheCapacity)
{
    CKzkFixedString<8> text("abc");
    // Three and five characters fill the capacity of 8 exactly; the next append finds no room and
    // must change nothing.
    text.Append("defgh");
    EXPECT_STREQ(text.GetBuffer(), "abcdefgh");
    text.Append("i");
    EXPECT_STREQ(text.GetBuffer(), "abcdefgh");
    // The full result "xy-12345678" has 11 characters and is cut to the first 8.
    text.Format("%s-%d", "xy", 12345678);
    EXPECT_STREQ(text.GetBuffer(), "xy-12345");
    text.Clear();
    text.AppendNumber(-42);
    EXPECT_STREQ(text.GetBuffer(), "-42");
    EXPECT_EQ(text.Length(), 3u);
    // Source and target are the same buffer here, so Assign must not clear its text before it has
    // copied it.
    text.Assign(text.GetBuffer());
    EXPECT_STREQ(text.GetBuffer(), "-42");
}

TEST(StringBuffer, NarrowTextBecomesACountedWideStringOverItsBuffer)
{
    // The array has one element more than the capacity of 5 passed below, which leaves room for
    // the terminator.
    WCHAR wide[6];
    UNICODE_STRING counted{};
    // The source has 11 characters, and the return value counts the 5 that were stored.
    EXPECT_EQ(KzkNarrowToCounted("\\Callback\\X", wide, 5, &counted), 5u);
    EXPECT_EQ(counted.Buffer, wide);
    // The lengths of a UNICODE_STRING are in bytes: 10 for the five characters, and 12 for the
    // whole array with its terminator.
    EXPECT_EQ(counted.Length, 5 * sizeof(WCHAR));
    EXPECT_EQ(counted.MaximumLength, sizeof(wide));
    EXPECT_EQ(std::u16string(wide), u"\\Call");
    // The shorter text goes into the same buffer and must be terminated again, or the old
    // characters would show through as "aball".
    EXPECT_EQ(KzkNarrowToCounted("ab", wide, 5, &counted), 2u);
    EXPECT_EQ(counted.Length, 2 * sizeof(WCHAR));
    EXPECT_EQ(std::u16string(wide), u"ab");
}

TEST_F(PrimitivesTest, ListRemovesFromEveryPosition)
{
    CKzkList<int> list(KzkNonPagedAllocator());
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(list.Append(i));
    // The list shrinks from 1 2 3 4 to 1 3 4, then to 3 4 and to 3. The last node must then be
    // head and tail at once, so each removal has to repair the end it touches as well as the
    // links.
    ASSERT_TRUE(list.Remove(list.Head()->next)); // 2, from the middle
    ASSERT_TRUE(list.Remove(list.Head()));       // 1, the head
    ASSERT_TRUE(list.Remove(list.Tail()));       // 4, the tail
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Head()->payload, 3);
    EXPECT_EQ(list.Head(), list.Tail());
    EXPECT_FALSE(list.Remove(nullptr));
    list.RemoveAll();
    // The list is empty now, and removing its head must fail without touching a freed node.
    EXPECT_FALSE(list.Remove(list.Head()));
    CKzkPtrList pointers(KzkPagedAllocator());
    EXPECT_EQ(pointers.Add(&list), STATUS_SUCCESS);
    EXPECT_EQ(pointers.Count(), 1u);
}

TEST_F(PrimitivesTest, PoolBlocksCarryTheFrameworkTag)
{
    KZ_WDM_POOL_USAGE before{};
    KzWdmQueryPoolTag(KZ_POOL_TAG('Z', 'U', 'L', 0), &before);
    void* block = KzkAllocatePool(100);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(KzWdmIsKernelAddress(block, 100));
    KZ_WDM_POOL_USAGE during{};
    KzWdmQueryPoolTag(kKzkPoolTag, &during);
    EXPECT_EQ(during.LiveBlocks, before.LiveBlocks + 1);
    KzkFreePool(block);
    // Freeing null must do nothing, so the live count below drops by the one real block only.
    KzkFreePool(nullptr);
    KZ_WDM_POOL_USAGE after{};
    KzWdmQueryPoolTag(kKzkPoolTag, &after);
    EXPECT_EQ(after.LiveBlocks, before.LiveBlocks);
}

TEST_F(PrimitivesTest, LockKindZeroNeverBlocks)
{
    CKzkLock lock(keKzkLockNone);
    KLOCK_QUEUE_HANDLE a;
    KLOCK_QUEUE_HANDLE b;
    EXPECT_TRUE(lock.Acquire(&a));
    // The same thread acquires again while it still holds the lock. A real spin lock would hang
    // here; this kind lets both calls through.
    EXPECT_TRUE(lock.Acquire(&b));
    EXPECT_TRUE(lock.Release(&b));
    EXPECT_TRUE(lock.Release(&a));
}

TEST_F(PrimitivesTest, MutexLockIsRecursive)
{
    CKzkLock lock(keKzkLockMutex);
    KLOCK_QUEUE_HANDLE handle;
    EXPECT_FALSE(lock.IsOwnedByCurrentThread());
    ASSERT_TRUE(lock.Acquire(&handle));
    ASSERT_TRUE(lock.Acquire(&handle));
    // Release tells whether the lock became free: ownership goes from 2 to 1 and gives false, and
    // the second release goes from 1 to 0 and gives true.
    EXPECT_FALSE(lock.Release(&handle)); // still owned once
    EXPECT_TRUE(lock.IsOwnedByCurrentThread());
    // Starting with true means that the check passes only if the other thread really ran and found
    // itself not the owner.
    bool elsewhere = true;
    std::thread other([&] { elsewhere = lock.IsOwnedByCurrentThread(); });
    other.join();
    EXPECT_FALSE(elsewhere);
    EXPECT_TRUE(lock.Release(&handle));
    EXPECT_FALSE(lock.IsOwnedByCurrentThread());
}

class SpinLockTest : public PrimitivesTest, public testing::WithParamInterface<ULONG> {};

TEST_P(SpinLockTest, RaisesToDispatchLevelAndRestores)
{
    KzWdmSetProcessorCount(GetParam());
    CKzkLock lock(keKzkLockSpin);
    {
        // The guard acquires here and releases at the end of the block, so the checks after the
        // block see the restored level.
        CKzkLockGuard guard(lock);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        // The class is 1 at passive level and 2 at dispatch level; the interrupt lock test gets 3
        // at level 5.
        EXPECT_EQ(KzkIrqlClass(), 2u);
    }
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(KzkIrqlClass(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Processors, SpinLockTest, testing::Values(1u, 4u));

TEST_F(PrimitivesTest, InterruptLockUsesTheConnectedInterrupt)
{
    CKzkLock lock(keKzkLockInterrupt);
    KLOCK_QUEUE_HANDLE handle;
    // Without an interrupt object the lock has no level to raise to, so Acquire fails instead of
    // pretending to hold it.
    EXPECT_FALSE(lock.Acquire(&handle)); // no interrupt yet
    KINTERRUPT interrupt;
    KzWdmInitializeInterrupt(&interrupt, nullptr, nullptr, nullptr, 11, 5, 5);
    lock.SetInterrupt(&interrupt);
    ASSERT_TRUE(lock.Acquire(&handle));
    // The level is the 5 given to the interrupt above and not the dispatch level of a spin lock.
    EXPECT_EQ(KeGetCurrentIrql(), 5);
    EXPECT_EQ(KzkIrqlClass(), 3u);
    EXPECT_TRUE(lock.Release(&handle));
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(PrimitivesTest, EventsSignalAndClear)
{
    // True makes the event reset itself, so one wait uses up the signal. With false it stays set
    // until Clear.
    CKzkEvent automatic(true);
    automatic.Set();
    EXPECT_TRUE(automatic.Wait());
    EXPECT_EQ(KeReadStateEvent(automatic.Get()), 0); // consumed by the wait
    CKzkEvent manual(false);
    manual.Set();
    EXPECT_TRUE(manual.Wait());
    EXPECT_EQ(KeReadStateEvent(manual.Get()), 1);
    manual.Clear();
    EXPECT_EQ(KeReadStateEvent(manual.Get()), 0);
}

TEST_F(PrimitivesTest, NamedEventIsSharedWithUserModeAndOpenedWhenItExists)
{
    CKzkNamedEvent first("KzkTestNotif", 0);
    ASSERT_TRUE(first.IsOpen());
    CKzkNamedEvent second("KzkTestNotif", 0);
    ASSERT_TRUE(second.IsOpen());
    HANDLE user = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\KzkTestNotif");
    ASSERT_NE(user, nullptr);
    // The timeout of 0 makes this a plain check of the state: the event starts out unsignaled.
    EXPECT_EQ(WaitForSingleObject(user, 0), WAIT_TIMEOUT);
    // The signal is given through the second object and seen by the user handle, which shows that
    // opening an existing name gives the same event and not a new one.
    second.Set();
    EXPECT_EQ(WaitForSingleObject(user, 0), WAIT_OBJECT_0);
    CloseHandle(user);
    second.Close();
    EXPECT_FALSE(second.IsOpen());
}

class CCountingBody : public CKzkRunnable {
public:
    void Run() override { ++runs; }
    int runs = 0;
};

TEST_F(PrimitivesTest, ThreadRunsItsBodyOnce)
{
    CCountingBody body;
    {
        CKzkThreadWin thread;
        EXPECT_FALSE(thread.Wait()); // not started
        ASSERT_TRUE(thread.Start(&body));
        // A second start is refused; if it ran the body again, the count at the end would be 2.
        EXPECT_FALSE(thread.Start(&body));
        EXPECT_TRUE(thread.Wait());
    }
    EXPECT_EQ(body.runs, 1);
}

class CSleepingBody : public CKzkRunnable {
public:
    void Run() override { KzkSleep(5); }
};

TEST_F(PrimitivesTest, SleepWaitsItsMillisecondsOnTheVirtualClock)
{
    // The stepped clock moves only through KzWdmClockAdvance, which makes the exact end of the
    // sleep testable.
    KzWdmClockSetMode(KzWdmClockStepped);
    CSleepingBody body;
    CKzkThreadWin thread;
    ASSERT_TRUE(thread.Start(&body));
    // The thread must be waiting before the clock moves. Otherwise it would count its 5 ms from
    // the advanced time and sleep past the expected end.
    KzWdmWaitForWaiters(1);
    // Kernel time runs in units of 100 ns, so 5 ms are 50000 units. One unit less must leave the
    // thread waiting, and the next one wakes it.
    KzWdmClockAdvance(49999);
    EXPECT_EQ(KzWdmWaiterCount(), 1u);
    KzWdmClockAdvance(1);
    EXPECT_TRUE(thread.Wait());
    // Waits that follow would not end by themselves with a stepped clock, so the threaded mode is
    // put back.
    KzWdmClockSetMode(KzWdmClockThreaded);
}

class RegistryTest : public PrimitivesTest {
protected:
    void SetUp() override
    {
        PrimitivesTest::SetUp();
        ASSERT_TRUE(m_key.Create(u"\\Registry\\Machine\\Software\\KzkTest", nullptr));
        ULONG four = 4;
        UCHAR bytes[4] = {1, 2, 3, 4};
        UNICODE_STRING name = RTL_CONSTANT_STRING(u"Dword");
        // The values are written with the kernel call and not through the class, so the queries
        // are checked against data that the class did not produce.
        ZwSetValueKey(m_key.Handle(), &name, 0, REG_DWORD, &four, 4);
        name = RTL_CONSTANT_STRING(u"Binary");
        // The binary value is as long as the dword, so that only its type can tell the two apart.
        ZwSetValueKey(m_key.Handle(), &name, 0, REG_BINARY, bytes, 4);
        name = RTL_CONSTANT_STRING(u"Text");
        WCHAR text[] = u"hello";
        ZwSetValueKey(m_key.Handle(), &name, 0, REG_SZ, text, sizeof(text));
    }

    CKzkRegistryKey m_key;
};

TEST_F(RegistryTest, QueryDwordTakesOnlyFourByteDwords)
{
    ULONG value = 0;
    EXPECT_TRUE(m_key.QueryDword(u"Dword", &value));
    EXPECT_EQ(value, 4u);
    // The value 77 shows that a refused query leaves the caller's variable alone.
    value = 77;
    EXPECT_FALSE(m_key.QueryDword(u"Binary", &value));
    EXPECT_FALSE(m_key.QueryDword(u"Missing", &value));
    EXPECT_EQ(value, 77u);
}

TEST_F(RegistryTest, QueryStringNeedsRoomForTheText)
{
    WCHAR text[6];
    EXPECT_TRUE(m_key.QueryString(u"Text", text, 6));
    EXPECT_EQ(std::u16string(text), u"hello");
    // The size counts characters with the terminator: "hello" needs 6, and with 5 the query fails
    // instead of cutting the text.
    EXPECT_FALSE(m_key.QueryString(u"Text", text, 5));
    EXPECT_FALSE(m_key.QueryString(u"Dword", text, 6));
}

TEST_F(RegistryTest, OpenOnAnOpenKeyKeepsTheFirstKey)
{
    HANDLE first = m_key.Handle();
    EXPECT_FALSE(m_key.Open(u"\\Registry\\Machine\\Software", nullptr));
    // The refused open must not replace the handle, or the first key could no longer be closed.
    EXPECT_EQ(m_key.Handle(), first);
    CKzkRegistryKey child;
    ASSERT_TRUE(child.Create(u"Child", &m_key));
    EXPECT_TRUE(child.Delete());
    EXPECT_FALSE(child.IsOpen());
    CKzkRegistryKey closed;
    // A parent that is not open is refused, so the name is not looked up somewhere else.
    EXPECT_FALSE(child.Open(u"Child", &closed));
}

// Uses the base fixture directly, because the device has to be added before Boot and
// PrimitivesTest boots in its SetUp.
TEST_F(CKzkMachineTest, DeviceValuesReadAndWriteTypedValues)
{
    AddService("kzkTestA", KZK_TEST_DRIVER_A);
    // The device is not started: its physical device object is enough to reach the stored values.
    AddDevice("ROOT\\KZKTEST\\0000", "kzkTestA", {}, false);
    Boot();
    CKzkRegistryValues values;
    ASSERT_TRUE(values.Open(KzMachineGetPhysicalDevice("ROOT\\KZKTEST\\0000"), "Sub"));
    EXPECT_TRUE(values.WriteDword("Number", 12));
    ULONG number = 0;
    EXPECT_TRUE(values.ReadDword("Number", &number));
    EXPECT_EQ(number, 12u);
    EXPECT_TRUE(values.WriteString("Name", "Board One"));
    char name[33];
    EXPECT_TRUE(values.ReadString("Name", name, 32));
    EXPECT_STREQ(name, "Board One");
    EXPECT_FALSE(values.ReadString("Missing", name, 32));
    // A failed read empties the buffer, so "Board One" from the read before is not taken for the
    // result.
    EXPECT_STREQ(name, "");
    UCHAR data[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(values.WriteBinary("Data", data, 6));
    UCHAR small[4];
    ULONG length = sizeof(small);
    EXPECT_FALSE(values.ReadBinary("Data", small, &length));
    // The length goes in as the buffer size and comes back as the size needed, so a caller can
    // allocate 6 bytes and try again.
    EXPECT_EQ(length, 6u);
    UCHAR back[8];
    length = sizeof(back);
    EXPECT_TRUE(values.ReadBinary("Data", back, &length));
    EXPECT_EQ(std::memcmp(back, data, 6), 0);
    // The last call changed the length, so it is set to the buffer size again. A missing value
    // returns 0, which tells it apart from a buffer that is too small.
    length = sizeof(back);
    EXPECT_FALSE(values.ReadBinary("Missing", back, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(values.Open(u"Path", nullptr)); // path operations are refused
    values.Close();
    EXPECT_FALSE(values.WriteDword("Number", 1));
}

} // namespace
