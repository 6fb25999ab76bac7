// The internal timecode custom object: its record in and out, its identity, its pool, and
// the surface timecode that the common library copies from it into a status block.
#include <gtest/gtest.h>

#include <cstring>

#include <KzContentTimecode.h>
#include <KzPoolManager.h>

#include "KzFakeSurface.h"
#include "timecode/KzqInternalTimeCodeCustomData.h"

namespace {

// Gives each test a pool and allocator of its own, so a count of elements in use starts from zero.
// The pool was built on the allocator and is therefore released before it.
class KzqInternalTimeCodeCustomData : public testing::Test
{
protected:
    KzqInternalTimeCodeCustomData()
        : m_pAllocator(new TKzqPoolAllocator<CKzqInternalTimeCodeCustomData>())
        , m_pPool(new CKzPoolManager(u"Internal timecodes", 1, m_pAllocator, true))
    {
    }
    ~KzqInternalTimeCodeCustomData() override
    {
        m_pPool->Release();
        m_pAllocator->Release();
    }

    // The caller owns the one reference that is left: the element's first reference is dropped
    // once QueryInterface has added its own, so a single Release sends the object back to the
    // pool.
    IKzqInternalTimeCode* Take()
    {
        IUnknown* element = nullptr;
        EXPECT_EQ(m_pPool->GetElement(&element), S_OK);
        IKzqInternalTimeCode* timeCode = nullptr;
        EXPECT_EQ(element->QueryInterface(IID_IKzqInternalTimeCode, reinterpret_cast<void**>(&timeCode)), S_OK);
        element->Release();
        return timeCode;
    }

    static SKzqInternalTimeCodeInfo Record(ULONGLONG timeCode, BYTE start, BYTE second)
    {
        SKzqInternalTimeCodeInfo info;
        // Clears padding and unused bytes as well, since the tests compare whole records with
        // memcmp.
        std::memset(&info, 0, sizeof(info));
        info.dwSize = 24;
        info.ui64TimeCode = timeCode;
        info.bStart = start;
        info.bSecond = second;
        return info;
    }

    TKzqPoolAllocator<CKzqInternalTimeCodeCustomData>* m_pAllocator;
    CKzPoolManager* m_pPool;
};

TEST_F(KzqInternalTimeCodeCustomData, NewObjectHoldsAnEmptyRecord)
{
    IKzqInternalTimeCode* timeCode = Take();
    SKzqInternalTimeCodeInfo info;
    // A non-zero fill proves that the zero bytes found later were written by the getter.
    std::memset(&info, 0xEE, sizeof(info));
    EXPECT_EQ(timeCode->GetTimeCodeInfo(&info), S_OK);
    SKzqInternalTimeCodeInfo empty;
    std::memset(&empty, 0, sizeof(empty));
    // The literal pins the layout: the constructor stores sizeof, so a structure that grew would
    // fail the comparison below.
    empty.dwSize = 24;
    EXPECT_EQ(std::memcmp(&info, &empty, sizeof(info)), 0);
    timeCode->Release();
}

TEST_F(KzqInternalTimeCodeCustomData, CopiesAllTwentyFourBytesBothWays)
{
    IKzqInternalTimeCode* timeCode = Take();
    SKzqInternalTimeCodeInfo in = Record(0x1040C4, 1, 1);
    // The reserved and unused bytes get values of their own, so a copy that went member by member
    // and skipped them would be noticed.
    in.dwReserved = 0x01020304;
    std::memset(in.abUnused, 0x3C, sizeof(in.abUnused));
    EXPECT_EQ(timeCode->SetTimeCodeInfo(&in), S_OK);

    // The caller's size word is not looked at: the whole record comes back.
    SKzqInternalTimeCodeInfo out;
    // Leaves a size word of 0 in the target, which the getter has to accept.
    std::memset(&out, 0, sizeof(out));
    EXPECT_EQ(timeCode->GetTimeCodeInfo(&out), S_OK);
    EXPECT_EQ(std::memcmp(&out, &in, sizeof(out)), 0);

    // A size word other than 24 is stored as given.
    SKzqInternalTimeCodeInfo odd = Record(7, 0, 1);
    odd.dwSize = 99;
    EXPECT_EQ(timeCode->SetTimeCodeInfo(&odd), S_OK);
    EXPECT_EQ(timeCode->GetTimeCodeInfo(&out), S_OK);
    EXPECT_EQ(out.dwSize, 99u);
    EXPECT_EQ(out.ui64TimeCode, 7u);
    timeCode->Release();
}

TEST_F(KzqInternalTimeCodeCustomData, NullRecordIsRefused)
{
    IKzqInternalTimeCode* timeCode = Take();
    EXPECT_EQ(timeCode->GetTimeCodeInfo(nullptr), E_POINTER);
    EXPECT_EQ(timeCode->SetTimeCodeInfo(nullptr), E_POINTER);
    timeCode->Release();
}

TEST_F(KzqInternalTimeCodeCustomData, AnswersItsInterfaceAndIUnknownOnly)
{
    IKzqInternalTimeCode* timeCode = Take();
    IUnknown* unknown = nullptr;
    EXPECT_EQ(timeCode->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    IKzqInternalTimeCode* again = nullptr;
    EXPECT_EQ(unknown->QueryInterface(IID_IKzqInternalTimeCode, reinterpret_cast<void**>(&again)), S_OK);
    // Going through IUnknown and back must lead to the same interface pointer.
    EXPECT_EQ(again, timeCode);
    void* other = nullptr;
    // A surface interface stands for one the object does not have; the refusal must also leave the
    // out pointer null.
    EXPECT_EQ(timeCode->QueryInterface(IID_IKzSurface, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    again->Release();
    unknown->Release();
    timeCode->Release();
}

TEST_F(KzqInternalTimeCodeCustomData, LastReleaseReturnsItToItsPool)
{
    IKzqInternalTimeCode* first = Take();
    EXPECT_EQ(m_pPool->GetNumberOfElementsInUse(), 1u);
    first->Release();
    EXPECT_EQ(m_pPool->GetNumberOfElementsInUse(), 0u);
    IKzqInternalTimeCode* second = Take();
    // The same address shows that the pool reused the returned element instead of making another.
    EXPECT_EQ(second, first);
    second->Release();
}

// The object as the file writer attaches it to a surface, read back into the status block.
TEST_F(KzqInternalTimeCodeCustomData, FillsTheStatusBlockOfItsSurface)
{
    IKzqInternalTimeCode* timeCode = Take();
    const SKzqInternalTimeCodeInfo info = Record(0x1040C4, 1, 1);
    ASSERT_EQ(timeCode->SetTimeCodeInfo(&info), S_OK);
    CKzFakeSurface surface;
    surface.SetCustomObject(timeCode);

    EXPECT_EQ(KzqApplyContentTimecode(&surface), S_OK);

    SKzTimecodeStatusBlock block;
    std::memcpy(&block, &surface.block, sizeof(block));
    // The one timecode value lands in both the LTC and the VITC field, yet only the VITC and third
    // flags are set; the LTC flag stays 0.
    EXPECT_EQ(block.ui64LtcTimeCode, 0x1040C4u);
    EXPECT_EQ(block.ui64VitcTimeCode, 0x1040C4u);
    EXPECT_EQ(block.bVitcValid, 1);
    EXPECT_EQ(block.bThirdValid, 1);
    EXPECT_EQ(block.bLtcValid, 0);
    // Detached before the test gives up its reference, so the surface no longer points at the
    // object when it returns to the pool.
    surface.SetCustomObject(nullptr);
    timeCode->Release();
    EXPECT_EQ(m_pPool->GetNumberOfElementsInUse(), 0u);
}

} // namespace
