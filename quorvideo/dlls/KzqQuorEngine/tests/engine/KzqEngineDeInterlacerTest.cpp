// The de-interlacer context: 128 KiB of on-board memory reserved through the memory-manager
// driver for the context's life, the manager's refusals translated, and nothing given
// back by a context that holds nothing.
#include <gtest/gtest.h>

#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <KzqStubDriverManager.h>
#include <ostream>
#include <vector>

#include "KzqEngineTestSupport.h"
#include "engine/KzqDeInterlacerContext.h"

namespace {

// Checks a context that reserves de-interlacer memory through a driver manager when it is
// constructed and frees it on its last release. A fake driver manager answers with a preset result
// and location and logs each request, so the parameterized test can compare the traffic before and
// after the release. The table pairs each driver answer with the result the constructor must
// report. A last test covers a null driver manager and an engine whose driver manager has no
// memory manager.
struct SRequest
{
    ULONG slot;
    ULONG code;
    SKzqDeInterlacerMemory input;
    ULONG inputSize;
    ULONG outputSize;
};

// Answers the reservation with a result and, on success, a location; records every request.
class CKzqMemoryManagerDriver : public CKzqStubDriverManager
{
public:
    CKzqMemoryManagerDriver(HRESULT reservation, ULONG location)
        : CKzqStubDriverManager(u"MemoryManagerDriver")
        , m_hrReservation(reservation)
        , m_ulLocation(location)
    {
    }

    STDMETHODIMP IoControl(ULONG slot, ULONG code, LPVOID input, ULONG inputSize, LPVOID output,
                           ULONG outputSize) override
    {
        SRequest request{slot, code, {}, inputSize, outputSize};
        // A request of another size is still logged, with its input left zeroed. The copy is taken
        // before the location is written below, so the log keeps what the caller sent even if
        // input and output are the same record.
        if (input != nullptr && inputSize == sizeof(SKzqDeInterlacerMemory))
            request.input = *static_cast<SKzqDeInterlacerMemory*>(input);
        m_requests.push_back(request);
        if (code == KZ_IOCTL_MEM_ALLOCATE_DEINTERLACER) {
            if (SUCCEEDED(m_hrReservation) && output != nullptr)
                static_cast<SKzqDeInterlacerMemory*>(output)->ulLocation = m_ulLocation;
            return m_hrReservation;
        }
        // Any other code succeeds, the free request included.
        return S_OK;
    }

    std::vector<SRequest> m_requests;

private:
    HRESULT m_hrReservation;
    ULONG m_ulLocation;
};

struct SContextCase
{
    const char* name;
    HRESULT reservation;
    HRESULT expected;
};

void PrintTo(const SContextCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineDeInterlacerContextTest : public testing::TestWithParam<SContextCase>
{
};

TEST_P(EngineDeInterlacerContextTest, ReservesTheBlockForItsLifeOrHoldsNothing)
{
    const SContextCase& c = GetParam();
    CKzqMemoryManagerDriver* driver = new CKzqMemoryManagerDriver(c.reservation, 0x4A000);
    // No case expects S_FALSE, so a constructor that never writes its result fails the check
    // below.
    HRESULT hr = S_FALSE;
    CKzqDeInterlacerContext* context = new CKzqDeInterlacerContext(driver, &hr);
    EXPECT_EQ(hr, c.expected);
    ASSERT_EQ(driver->m_requests.size(), 1u);
    const SRequest& reservation = driver->m_requests[0];
    EXPECT_EQ(reservation.slot, static_cast<ULONG>(keKzqDriverMemoryManager));
    EXPECT_EQ(reservation.code, KZ_IOCTL_MEM_ALLOCATE_DEINTERLACER);
    EXPECT_EQ(reservation.inputSize, 12u);
    EXPECT_EQ(reservation.outputSize, 12u);
    EXPECT_EQ(reservation.input.ulSize, 12u);
    // 0x20000 is 131072 bytes, or 128 * 1024.
    EXPECT_EQ(reservation.input.ulByteCount, 0x20000u);

    ULONG location = 0;
    // A refused context is still a usable object, and it answers out of memory whatever the
    // refusal was, even where the constructor reported KZ_E_NOT_SUPPORTED.
    EXPECT_EQ(context->GetLocation(&location), SUCCEEDED(c.expected) ? S_OK : KZ_E_OUT_OF_MEMORY);
    if (SUCCEEDED(c.expected)) {
        EXPECT_EQ(location, 0x4A000u);
    }
    // Expected of a refused context too, so the null check has to come before the check for held
    // memory.
    EXPECT_EQ(context->GetLocation(nullptr), KZ_E_INVALID_PARAMETER);

    // This drops the context's last reference. The test's own reference keeps the driver alive, so
    // its log can still be read.
    context->Release();
    if (SUCCEEDED(c.expected)) {
        // The block goes back with the record the driver filled.
        ASSERT_EQ(driver->m_requests.size(), 2u);
        EXPECT_EQ(driver->m_requests[1].code, KZ_IOCTL_MEM_FREE_DEINTERLACER);
        EXPECT_EQ(driver->m_requests[1].input.ulLocation, 0x4A000u);
        EXPECT_EQ(driver->m_requests[1].outputSize, 0u);
    } else {
        EXPECT_EQ(driver->m_requests.size(), 1u);
    }
    // The context gave its reference on the driver manager back.
    EXPECT_EQ(driver->Release(), 0u);
}

// Two driver codes are translated; the last two rows show that other failures reach the caller as
// they are.
const SContextCase kContextCases[] = {
    {"Reserved", S_OK, S_OK},
    {"NoMemoryLeft", static_cast<HRESULT>(0xE313F003), KZ_E_OUT_OF_MEMORY},
    {"NoSuchMemoryOnTheBoard", static_cast<HRESULT>(0xEFAC9000), KZ_E_NOT_SUPPORTED},
    {"AnotherFailureUnchanged", static_cast<HRESULT>(0xE313F005), static_cast<HRESULT>(0xE313F005)},
    {"WithoutTheMemoryManager", KZ_E_DEVICE_NOT_PRESENT, KZ_E_DEVICE_NOT_PRESENT},
};

INSTANTIATE_TEST_SUITE_P(EngineDeInterlacer, EngineDeInterlacerContextTest, testing::ValuesIn(kContextCases),
                         [](const testing::TestParamInfo<SContextCase>& info) { return info.param.name; });

TEST(EngineDeInterlacerContextOfAnEngineTest, IsRefusedWithoutTheMemoryManager)
{
    HRESULT hr = S_OK;
    CKzqDeInterlacerContext* none = new CKzqDeInterlacerContext(nullptr, &hr);
    EXPECT_EQ(hr, KZ_E_INVALID_PARAMETER);
    none->Release();

    // The software driver manager has no memory manager: nothing is handed out.
    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    // Starts as a non-null dummy, so the null check below proves that the failing call clears it.
    IUnknown* context = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(engine->CreateDeInterlacerContext(&context), KZ_E_DEVICE_NOT_PRESENT);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(engine->CreateDeInterlacerContext(nullptr), KZ_E_INVALID_PARAMETER);
}

}  // namespace
