// The engine clock over a test system clock device: construction and its failures, the
// time and the tick event, and the adviser thread pulsing one-shot and periodic requests.
// Every ordering is taken from the test's own counter and from events: a tick and the wait
// for the caller's event start in one step, so a pulse of that tick cannot be missed.
#include <gtest/gtest.h>

#include <KzResultCodes.h>
#include <clock/KzqClock.h>
#include <clock/KzqClockTiming.h>

#include "KzqClockTestSupport.h"

namespace
{
constexpr ULONG kBoundaryProfile = 1;
constexpr ULONG kCatchUpProfile = 13;

SKzResolutionInfo Resolution(DWORD height, DWORD scanMode, DWORD frameRate)
{
    return {sizeof(SKzResolutionInfo), 1920, height, 10, keKzAspectRatio16x9, frameRate, scanMode};
}

class CTestEvent
{
public:
    CTestEvent() : m_hEvent(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~CTestEvent() { ::CloseHandle(m_hEvent); }
    HANDLE Get() const { return m_hEvent; }

private:
    HANDLE m_hEvent;
};

class KzqClockTest : public ::testing::Test
{
protected:
    void SetUp() override { Build(kBoundaryProfile); }

    void Build(ULONG profileType)
    {
        m_pDevice = new CKzqClockTestDriverManager();
        m_pEngine = new CKzqClockTestEngine(m_pDevice, profileType);
        m_pClock = new CKzqClock(m_pEngine, &m_hrClock);
        ASSERT_EQ(m_hrClock, S_OK);
    }

    void TearDown() override
    {
        if (m_pClock)
            m_pClock->Release();
        m_pEngine->Release();
        m_pDevice->Release();
    }

    // A tick at t that returns once the adviser's pass at t is over: a one-shot request
    // added last fires at the end of that pass.
    void Sync(ULONGLONG t)
    {
        CTestEvent sentinel;
        ASSERT_EQ(m_pClock->AdviseTime(t, sentinel.Get()), S_OK);
        ASSERT_TRUE(m_pDevice->TickAndWait(t, sentinel.Get())) << "no pass at " << t;
    }

    CKzqClockTestDriverManager* m_pDevice = nullptr;
    CKzqClockTestEngine* m_pEngine = nullptr;
    CKzqClock* m_pClock = nullptr;
    HRESULT m_hrClock = E_FAIL;
};

TEST_F(KzqClockTest, AnswersItsInterfaceAndRunsItsAdviserAtLevel16)
{
    IKzClock* clock = nullptr;
    ASSERT_EQ(m_pClock->QueryInterface(IID_IKzClock, reinterpret_cast<void**>(&clock)), S_OK);
    EXPECT_EQ(clock, static_cast<IKzClock*>(m_pClock));
    clock->Release();
    void* other = nullptr;
    EXPECT_EQ(m_pClock->QueryInterface(IID_IKzqKernelDriverManager, &other), E_NOINTERFACE);
    EXPECT_EQ(m_pEngine->RequestedPriority(), 16u);
    EXPECT_EQ(m_pDevice->LiveMappings(), 1u);
    EXPECT_EQ(m_pDevice->LiveNotifications(), 1u);
}

TEST_F(KzqClockTest, HandsOutTheDriversTickEvent)
{
    HANDLE clockEvent = nullptr;
    ASSERT_EQ(m_pClock->GetClockEvent(&clockEvent), S_OK);
    ASSERT_NE(clockEvent, nullptr);
    // Set through the driver's own handle, the event is seen through the clock's.
    ASSERT_TRUE(::SetEvent(m_pDevice->ClockEventHandle()));
    EXPECT_EQ(::WaitForSingleObject(clockEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(::WaitForSingleObject(clockEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(KzqClockTest, ReadsTheDriversCounter)
{
    for (ULONGLONG value : {0ull, 1ull, 0x100000005ull, 0xFFFFFFFFFFFFFFFFull})
    {
        m_pDevice->SetCounter(value);
        ULONGLONG time = 7;
        ASSERT_EQ(m_pClock->GetTime(&time), S_OK);
        EXPECT_EQ(time, value);
    }
}

TEST_F(KzqClockTest, RefusesBadArguments)
{
    EXPECT_EQ(m_pClock->GetClockEvent(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(m_pClock->GetTime(nullptr), KZ_E_INVALID_PARAMETER);
    CTestEvent event;
    EXPECT_EQ(m_pClock->AdvisePeriodic(0, nullptr, event.Get()), KZ_E_INVALID_PARAMETER);
    const SKzResolutionInfo outside[] = {Resolution(1080, 6, 3), Resolution(1080, 3, 10)};
    for (const SKzResolutionInfo& resolution : outside)
        EXPECT_EQ(m_pClock->AdvisePeriodic(0, &resolution, event.Get()), KZ_E_INVALID_PARAMETER);
    const SKzResolutionInfo field = Resolution(576, 1, 3);
    for (HANDLE bad : {static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x7FFF0000)})
    {
        EXPECT_EQ(m_pClock->AdviseTime(0, bad), KZ_E_INVALID_HANDLE);
        EXPECT_EQ(m_pClock->AdvisePeriodic(0, &field, bad), KZ_E_INVALID_HANDLE);
    }
    // Nothing was added: the next pass pulses only the sentinel.
    Sync(0);
}

TEST_F(KzqClockTest, FiresAOneShotRequestAtTheFirstTickAtOrAfterItsTime)
{
    CTestEvent event;
    ASSERT_EQ(m_pClock->AdviseTime(500000, event.Get()), S_OK);
    Sync(100000);
    Sync(499999);
    // Fired at an earlier tick, it would be gone and this wait would fail.
    EXPECT_TRUE(m_pDevice->TickAndWait(500001, event.Get()));
}

TEST_F(KzqClockTest, FiresAOneShotRequestInThePastAtTheNextTick)
{
    m_pDevice->SetCounter(900000);
    CTestEvent event;
    ASSERT_EQ(m_pClock->AdviseTime(10, event.Get()), S_OK);
    EXPECT_TRUE(m_pDevice->TickAndWait(900001, event.Get()));
}

TEST_F(KzqClockTest, PulsesItsOwnDuplicateWhenTheCallerClosedItsHandle)
{
    HANDLE callers = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE kept = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), callers, ::GetCurrentProcess(), &kept, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS));
    ASSERT_EQ(m_pClock->AdviseTime(1000, callers), S_OK);
    ::CloseHandle(callers);
    EXPECT_TRUE(m_pDevice->TickAndWait(1000, kept));
    ::CloseHandle(kept);
}

struct SPeriodicCase
{
    ULONG profileType;
    DWORD height;
    DWORD scanMode;
    DWORD frameRate;
};

class KzqClockPeriodicTest : public KzqClockTest, public ::testing::WithParamInterface<SPeriodicCase>
{
protected:
    void SetUp() override { Build(GetParam().profileType); }
};

// Two periodic requests on the same standard, ticked as the driver ticks: each one fires
// at every boundary (they are waited for in turn, so either one going quiet fails).
TEST_P(KzqClockPeriodicTest, FiresEveryRequestAtEveryBoundary)
{
    const SKzResolutionInfo resolution = Resolution(GetParam().height, GetParam().scanMode, GetParam().frameRate);
    const SKzqClockTimingRow* row = KzqClockTimingRow(resolution);
    ASSERT_TRUE(row && KzqClockHasPeriod(*row));
    const ULONGLONG tick = (row->ulTripleTickLength + 2) / 3;
    const unsigned __int128 period3 = static_cast<unsigned __int128>(row->ulTicksPerPeriod) * row->ulTripleTickLength;

    CTestEvent first;
    CTestEvent second;
    m_pDevice->SetCounter(tick);
    ASSERT_EQ(m_pClock->AdvisePeriodic(tick, &resolution, first.Get()), S_OK);
    ASSERT_EQ(m_pClock->AdvisePeriodic(tick, &resolution, second.Get()), S_OK);

    ULONGLONG boundary = 1;  // the first one after the start
    ULONGLONG fired = 0;
    for (ULONGLONG t = 2 * tick; fired < 12; t += tick)
    {
        if (3 * static_cast<unsigned __int128>(t) >= boundary * period3)
        {
            HANDLE awaited = (fired % 2 == 0) ? first.Get() : second.Get();
            ASSERT_TRUE(m_pDevice->TickAndWait(t, awaited)) << "boundary " << boundary << " at t = " << t;
            ++boundary;
            ++fired;
        }
        else
            Sync(t);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, KzqClockPeriodicTest,
    ::testing::Values(SPeriodicCase{kBoundaryProfile, 576, 1, 3}, SPeriodicCase{kBoundaryProfile, 576, 3, 3},
                      SPeriodicCase{kBoundaryProfile, 486, 1, 5}, SPeriodicCase{kBoundaryProfile, 486, 3, 5},
                      SPeriodicCase{kBoundaryProfile, 1080, 1, 5}, SPeriodicCase{kBoundaryProfile, 1080, 3, 2},
                      SPeriodicCase{kBoundaryProfile, 720, 3, 8}, SPeriodicCase{kCatchUpProfile, 486, 1, 5},
                      SPeriodicCase{kCatchUpProfile, 720, 3, 8}, SPeriodicCase{kCatchUpProfile, 576, 1, 3}));

TEST_F(KzqClockTest, UnadviseRemovesOnlyTheFirstRequestOfTheHandle)
{
    CTestEvent event;
    ASSERT_EQ(m_pClock->Unadvise(event.Get()), S_OK);  // never advised
    ASSERT_EQ(m_pClock->AdviseTime(2000, event.Get()), S_OK);
    ASSERT_EQ(m_pClock->AdviseTime(1000, event.Get()), S_OK);
    ASSERT_EQ(m_pClock->Unadvise(event.Get()), S_OK);
    // The request at 1000, added second, is the one left.
    EXPECT_TRUE(m_pDevice->TickAndWait(1000, event.Get()));
}

TEST_F(KzqClockTest, DropsItsMappingAndNotificationWhenReleased)
{
    CTestEvent event;
    ASSERT_EQ(m_pClock->AdviseTime(1000000, event.Get()), S_OK);  // left pending
    EXPECT_EQ(m_pClock->Release(), 0u);
    m_pClock = nullptr;
    EXPECT_EQ(m_pDevice->LiveMappings(), 0u);
    EXPECT_EQ(m_pDevice->LiveNotifications(), 0u);
}

struct SFailureCase
{
    const char* name;
    ULONG failingCode;  // 0: the priority request fails
    HRESULT expected;
    size_t mappingsDuringConstruction;
};

class KzqClockConstructionTest : public ::testing::TestWithParam<SFailureCase>
{
};

// Construction stops at the first failure and reports it, the adviser's included (a clock
// that accepted requests without a thread would never pulse them); what was set up is
// undone when the clock is released.
TEST_P(KzqClockConstructionTest, ReportsTheFirstFailureAndUndoesTheRest)
{
    const SFailureCase& failure = GetParam();
    CKzqClockTestDriverManager* device = new CKzqClockTestDriverManager();
    CKzqClockTestEngine* engine = new CKzqClockTestEngine(device, kBoundaryProfile);
    if (failure.failingCode)
        device->FailControl(failure.failingCode, failure.expected);
    else
        engine->SetPriorityResult(failure.expected);
    HRESULT hr = S_OK;
    CKzqClock* clock = new CKzqClock(engine, &hr);
    EXPECT_EQ(hr, failure.expected);
    EXPECT_EQ(device->LiveMappings(), failure.mappingsDuringConstruction);
    clock->Release();
    EXPECT_EQ(device->LiveMappings(), 0u);
    EXPECT_EQ(device->LiveNotifications(), 0u);
    engine->Release();
    device->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KzqClockConstructionTest,
    ::testing::Values(SFailureCase{"EventName", KZ_IOCTL_CLOCK_GET_EVENT_NAME, KZ_E_DEVICE_NOT_PRESENT, 0},
                      SFailureCase{"MapCounter", KZ_IOCTL_CLOCK_MAP_COUNTER, KZ_E_FAIL, 0},
                      SFailureCase{"Notification", KZ_IOCTL_CLOCK_CREATE_NOTIFICATION, KZ_E_INVALID_PARAMETER, 1},
                      SFailureCase{"Priority", 0, KZ_E_INVALID_THREAD_PRIORITY, 1}),
    [](const ::testing::TestParamInfo<SFailureCase>& info) { return std::string(info.param.name); });

TEST(KzqClockConstruction, FailsWithoutTheSystemClockDevice)
{
    CKzqClockTestEngine* engine = new CKzqClockTestEngine(nullptr, kBoundaryProfile);
    HRESULT hr = S_OK;
    CKzqClock* clock = new CKzqClock(engine, &hr);
    EXPECT_EQ(hr, KZ_E_DEVICE_NOT_PRESENT);
    clock->Release();
    engine->Release();
}

TEST(KzqClockConstruction, FailsWhenTheNotificationEventCannotBeOpened)
{
    CKzqClockTestDriverManager* device = new CKzqClockTestDriverManager();
    CKzqClockTestEngine* engine = new CKzqClockTestEngine(device, kBoundaryProfile);
    device->AnswerMissingNotification();
    HRESULT hr = S_OK;
    CKzqClock* clock = new CKzqClock(engine, &hr);
    EXPECT_EQ(hr, KZ_SYSTEM_EVENT_E_OPEN);
    clock->Release();
    EXPECT_EQ(device->LiveMappings(), 0u);
    engine->Release();
    device->Release();
}
}  // namespace
