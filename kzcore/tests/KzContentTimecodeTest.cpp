// The internal timecode of a surface copied into its status block: each combination of
// the record's flags and of the block's valid bytes, a surface without an internal
// timecode, an object that is not one, the failures passed on, and a surface that does
// not answer IKzAVContent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include <IKzqInternalTimeCode.h>

#include "KzContentTimecode.h"
#include "KzExceptions.h"
#include "KzFakeSurface.h"

namespace {

// An internal timecode object holding one record.
class CFakeTimeCode : public IKzqInternalTimeCode
{
public:
    // With answers set to false the object still answers IUnknown but refuses
    // IKzqInternalTimeCode, which makes it a custom object of the wrong kind.
    explicit CFakeTimeCode(const SKzqInternalTimeCodeInfo& info, bool answers = true) : m_info(info), m_answers(answers)
    {
    }
    virtual ~CFakeTimeCode() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || (m_answers && IsEqualIID(riid, IID_IKzqInternalTimeCode))) {
            *ppv = static_cast<IKzqInternalTimeCode*>(this);
            // The caller owns the pointer it gets, so a caller that forgets its Release shows up
            // in refCount.
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refCount); }
    // Never deletes: the tests keep these objects on the stack and read refCount after the last
    // release.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refCount); }
    STDMETHODIMP GetTimeCodeInfo(SKzqInternalTimeCodeInfo* info) override
    {
        *info = m_info;
        return S_OK;
    }
    STDMETHODIMP SetTimeCodeInfo(const SKzqInternalTimeCodeInfo* info) override
    {
        m_info = *info;
        return S_OK;
    }

    // The starting 1 stands for the test's own reference, so a balanced run ends at 1 again.
    std::atomic<LONG> refCount{1};

private:
    SKzqInternalTimeCodeInfo m_info;
    bool m_answers;
};

constexpr ULONGLONG kT = 0x1040C4;  // 01:02:03:04
constexpr ULONGLONG kOld = 0x2222;  // what the block held before

// Both timecodes hold kOld even where their valid byte is 0, so a write to either is visible in
// every case. The cleared block also leaves bThirdValid at 0, which means a 1 found later was set
// by the call.
SKzTimecodeStatusBlock Block(BYTE ltcValid, BYTE vitcValid)
{
    SKzTimecodeStatusBlock b;
    std::memset(&b, 0, sizeof(b));
    b.dwSize = 64;
    b.ui64LtcTimeCode = kOld;
    b.bLtcValid = ltcValid;
    b.ui64VitcTimeCode = kOld;
    b.bVitcValid = vitcValid;
    b.ui64ThirdTimeCode = kOld;
    b.abPad3[0] = 0x77;  // bytes outside the timecodes are carried
    return b;
}

// Copies the bytes out, so the result is a snapshot that does not depend on how the surface
// declares its block.
SKzTimecodeStatusBlock Read(const CKzFakeSurface& surface)
{
    SKzTimecodeStatusBlock b;
    std::memcpy(&b, &surface.block, sizeof(b));
    return b;
}

// There is no expected LTC valid byte, because the test requires that byte to stay as it was even
// when the LTC timecode is replaced.
struct SApplyCase
{
    const char* name;
    BYTE start;
    BYTE second;
    BYTE ltcValid;  // in the block before
    BYTE vitcValid;
    ULONGLONG ltc;  // expected afterwards
    ULONGLONG vitc;
    BYTE expectedVitcValid;
    BYTE expectedThirdValid;
};

void PrintTo(const SApplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzContentTimecodeFlags : public testing::TestWithParam<SApplyCase>
{
};

TEST_P(KzContentTimecodeFlags, CopiesTheRecordByItsFlags)
{
    const SApplyCase& c = GetParam();
    SKzqInternalTimeCodeInfo info{};
    info.dwSize = 24;
    info.ui64TimeCode = kT;
    info.bStart = c.start;
    info.bSecond = c.second;
    CFakeTimeCode timeCode(info);
    CKzFakeSurface surface;
    const SKzTimecodeStatusBlock before = Block(c.ltcValid, c.vitcValid);
    std::memcpy(&surface.block, &before, sizeof(before));
    surface.SetCustomObject(&timeCode);

    EXPECT_EQ(KzqApplyContentTimecode(&surface), S_OK);

    const SKzTimecodeStatusBlock after = Read(surface);
    EXPECT_EQ(after.ui64LtcTimeCode, c.ltc);
    EXPECT_EQ(after.ui64VitcTimeCode, c.vitc);
    EXPECT_EQ(after.bVitcValid, c.expectedVitcValid);
    EXPECT_EQ(after.bThirdValid, c.expectedThirdValid);
    EXPECT_EQ(after.bLtcValid, c.ltcValid);
    EXPECT_EQ(after.ui64ThirdTimeCode, kOld);
    EXPECT_EQ(after.dwSize, 64u);
    EXPECT_EQ(after.abPad3[0], 0x77);
    // One read and one write are expected in every case, also where the flags leave the block's
    // contents unchanged.
    EXPECT_EQ(surface.blockReads, 1);
    EXPECT_EQ(surface.blockWrites, 1);
    // The custom object is stored on the surface under the interface's own identifier.
    EXPECT_TRUE(IsEqualGUID(surface.lastGuid, IID_IKzqInternalTimeCode));
    // Every reference taken during the call is given back.
    surface.SetCustomObject(nullptr);
    // The surface has just let go of the object, so anything above 1 is a reference the call kept.
    EXPECT_EQ(timeCode.refCount, 1);
    EXPECT_EQ(surface.refCount, 1);
}

// With both flags set, LTC and VITC are overwritten whatever was valid. With only the second flag,
// both are written if neither was valid; a single valid byte blocks both and leaves bThirdValid at
// 0. Without the second flag only the LTC is written, whatever the start flag says, and VITC keeps
// its value and valid byte.
INSTANTIATE_TEST_SUITE_P(
    Flags, KzContentTimecodeFlags,
    testing::Values(
        SApplyCase{"BothFlags", 1, 1, 0, 0, kT, kT, 1, 1},
        SApplyCase{"BothFlagsOverValidTimecodes", 1, 1, 1, 1, kT, kT, 1, 1},
        SApplyCase{"SecondFlagOnEmptyBlock", 0, 1, 0, 0, kT, kT, 1, 1},
        SApplyCase{"SecondFlagKeepsValidLtc", 0, 1, 1, 0, kOld, kOld, 0, 0},
        SApplyCase{"SecondFlagKeepsValidVitc", 0, 1, 0, 1, kOld, kOld, 1, 0},
        SApplyCase{"NoSecondFlagWritesLtcOnly", 0, 0, 0, 0, kT, kOld, 0, 1},
        SApplyCase{"NoSecondFlagKeepsCapturedVitc", 1, 0, 1, 1, kT, kOld, 1, 1}),
    [](const testing::TestParamInfo<SApplyCase>& info) { return std::string(info.param.name); });

// No custom object is set, so a record of zeros is applied. Its clear second flag selects the
// LTC-only path: the LTC goes from kOld to 0 while the VITC stays. The caller therefore gets a
// failure code and a changed block.
TEST(KzApplyContentTimecodeFailure, WithoutTimecodeWritesZeroRecordAndPassesTheFailure)
{
    CKzFakeSurface surface;
    const SKzTimecodeStatusBlock before = Block(1, 1);
    std::memcpy(&surface.block, &before, sizeof(before));

    EXPECT_EQ(KzqApplyContentTimecode(&surface), KZ_E_NOT_FOUND);

    const SKzTimecodeStatusBlock after = Read(surface);
    EXPECT_EQ(after.ui64LtcTimeCode, 0u);
    EXPECT_EQ(after.bThirdValid, 1);
    EXPECT_EQ(after.bLtcValid, 1);
    EXPECT_EQ(after.ui64VitcTimeCode, kOld);
    EXPECT_EQ(after.bVitcValid, 1);
    EXPECT_EQ(surface.blockWrites, 1);
}

// An error from the surface takes the same path as a missing timecode: the block is still written
// once, and the surface's own code is returned instead of a general one.
TEST(KzApplyContentTimecodeFailure, GetCustomObjectFailureIsReturnedAfterTheWrite)
{
    CKzFakeSurface surface;
    surface.customResult = E_OUTOFMEMORY;
    EXPECT_EQ(KzqApplyContentTimecode(&surface), E_OUTOFMEMORY);
    EXPECT_EQ(surface.blockWrites, 1);
    EXPECT_EQ(Read(surface).bThirdValid, 1);
}

TEST(KzApplyContentTimecodeFailure, ObjectThatIsNoTimecodeGivesNoInterface)
{
    SKzqInternalTimeCodeInfo info{};
    info.dwSize = 24;
    info.ui64TimeCode = kT;
    // Both flags are set on purpose. If this record were used after all, LTC would become kT and
    // the VITC valid byte 1, which the checks below would catch.
    info.bStart = 1;
    info.bSecond = 1;
    CFakeTimeCode other(info, /*answers=*/false);
    CKzFakeSurface surface;
    surface.SetCustomObject(&other);

    EXPECT_EQ(KzqApplyContentTimecode(&surface), E_NOINTERFACE);

    const SKzTimecodeStatusBlock after = Read(surface);
    // The zero record, not the object's: its clear second flag writes only the LTC.
    EXPECT_EQ(after.ui64LtcTimeCode, 0u);
    EXPECT_EQ(after.bVitcValid, 0);
    EXPECT_EQ(after.bThirdValid, 1);
    EXPECT_EQ(surface.blockWrites, 1);
    surface.SetCustomObject(nullptr);
    // The object was fetched before its query failed, so that reference has to be given back on
    // the failure path too.
    EXPECT_EQ(other.refCount, 1);
}

// A missing IKzAVContent is reported by an exception, not by a result code, so callers need a
// handler as well. The surface's count must be back at 1 after the unwinding.
TEST(KzApplyContentTimecodeFailure, SurfaceWithoutAVContentThrows)
{
    CKzFakeSurface surface;
    surface.answersAVContent = false;
    EXPECT_THROW(KzqApplyContentTimecode(&surface), CKzSmartPointerException);
    EXPECT_EQ(surface.refCount, 1);
}

// Null is answered with a code before any interface is asked for; it does not end in the smart
// pointer exception of the test above.
TEST(KzApplyContentTimecodeFailure, NullSurfaceIsRefused)
{
    EXPECT_EQ(KzqApplyContentTimecode(nullptr), E_POINTER);
}

} // namespace
