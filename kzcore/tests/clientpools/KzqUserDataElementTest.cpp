// User-data elements in a pool built over their allocator: the checks of SetUserData and
// the zeroed buffer every element comes home with.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <KzPoolManager.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <KzqUserDataElement.h>

namespace {

// Each test gets its own pool of two elements, and elements taken in a test body are local smart
// pointers, so they are gone before TearDown releases the pool.
class UserDataTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_oAllocator = new CKzqUserDataPoolAllocator();
        m_pPool = new CKzPoolManager(u"User data", 2, m_oAllocator, true);
    }
    // The pool is held by a raw pointer, so its reference is given up by hand; m_oAllocator still
    // holds the allocator at this point.
    void TearDown() override { m_pPool->Release(); }

    // An element from the pool, through its interface.
    TKzSmartPtr<IKzqUserDataElement> Take()
    {
        TKzSmartPtr<IUnknown> unknown;
        EXPECT_EQ(m_pPool->GetElement(&unknown), S_OK);
        TKzSmartPtr<IKzqUserDataElement> element;
        // EXPECT_EQ does not stop on failure, so this guard avoids a call through null. The caller
        // then gets an empty pointer and has to check it.
        if (unknown) {
            EXPECT_EQ(unknown->QueryInterface(IID_IKzqUserDataElement, reinterpret_cast<void**>(&element)), S_OK);
        }
        return element;
    }

    TKzSmartPtr<CKzqUserDataPoolAllocator> m_oAllocator;
    CKzPoolManager* m_pPool = nullptr;
};

// Reads the whole buffer, so the pointer must cover KZQ_USER_DATA_BUFFER_SIZE bytes.
bool AllZero(const BYTE* data)
{
    for (int i = 0; i < KZQ_USER_DATA_BUFFER_SIZE; ++i)
        if (data[i] != 0)
            return false;
    return true;
}

TEST_F(UserDataTest, TheAllocatorMakesElementsThePoolKeeps)
{
    EXPECT_EQ(m_oAllocator->GetElementSize(), 0u);
    EXPECT_EQ(m_pPool->GetNumberOfFreeElements(), 2u);
    EXPECT_EQ(m_oAllocator->Allocate(nullptr), E_POINTER);
    TKzSmartPtr<IKzPoolAllocator> face;
    EXPECT_EQ(m_oAllocator->QueryInterface(IID_IKzPoolAllocator, reinterpret_cast<void**>(&face)), S_OK);

    TKzSmartPtr<IKzqUserDataElement> element = Take();
    ASSERT_TRUE(!!element);
    EXPECT_TRUE(AllZero(element->GetUserData()));
    // Starts at a value other than 0, so the check below passes only if the call wrote the size.
    ULONG size = 99;
    EXPECT_EQ(element->GetUserDataSize(&size), S_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(element->GetUserDataSize(nullptr), KZ_E_INVALID_POINTER);
}

TEST_F(UserDataTest, SetUserDataCopiesOneToOneHundredTwentyEightBytesAndRefusesTheRest)
{
    struct SCase
    {
        const char* name;
        bool nullSource;
        ULONG length;
        HRESULT expected;
    };
    const SCase cases[] = {
        {"one byte", false, 1, S_OK},
        {"a full buffer", false, 128, S_OK},
        {"one byte too many", false, 129, KZ_E_INVALID_DATA},
        {"nothing", false, 0, KZ_E_INVALID_DATA},
        {"no source", true, 4, KZ_E_INVALID_POINTER},
    };
    // Longer than the largest length tried, 129, so even that case names readable memory. Bytes 0
    // to 254 hold 1 to 255, none of them zero, so copied bytes stand out from cleared ones.
    std::vector<BYTE> source(256);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<BYTE>(i + 1);
    TKzSmartPtr<IKzqUserDataElement> element = Take();
    ASSERT_TRUE(!!element);
    for (const SCase& c : cases) {
        // What was there before: a distinct pattern of 3 bytes.
        const BYTE earlier[3] = {0xA1, 0xA2, 0xA3};
        // Reseeding gives refused calls something to preserve and short ones something to clear:
        // after the one-byte case, 0xA2 and 0xA3 must have become 0.
        ASSERT_EQ(element->SetUserData(earlier, 3), S_OK);
        EXPECT_EQ(element->SetUserData(c.nullSource ? nullptr : source.data(), c.length), c.expected) << c.name;
        const BYTE* data = element->GetUserData();
        ULONG size = 0;
        element->GetUserDataSize(&size);
        if (c.expected == S_OK) {
            EXPECT_EQ(size, c.length) << c.name;
            EXPECT_EQ(std::memcmp(data, source.data(), c.length), 0) << c.name;
            for (ULONG i = c.length; i < KZQ_USER_DATA_BUFFER_SIZE; ++i)
                ASSERT_EQ(data[i], 0) << c.name << " byte " << i;
        } else {
            EXPECT_EQ(size, 3u) << c.name;
            EXPECT_EQ(std::memcmp(data, earlier, 3), 0) << c.name;
            // The full-buffer case left 4 here; seeding 3 bytes must have cleared it, and the
            // refused call must not have put it back.
            EXPECT_EQ(data[3], 0) << c.name;
        }
    }
}

TEST_F(UserDataTest, AnElementComesBackFromThePoolZeroed)
{
    // Kept only to compare addresses; it holds no reference.
    IKzqUserDataElement* used = nullptr;
    {
        // Leaving this scope drops the reference, which sends the element back to the pool.
        TKzSmartPtr<IKzqUserDataElement> element = Take();
        ASSERT_TRUE(!!element);
        std::memset(element->GetUserData(), 0x5A, KZQ_USER_DATA_BUFFER_SIZE); // filled directly
        const char text[] = "caption";
        ASSERT_EQ(element->SetUserData(text, sizeof(text)), S_OK);
        used = element;
    }
    // The most recently returned element is handed out first.
    TKzSmartPtr<IKzqUserDataElement> again = Take();
    ASSERT_TRUE(!!again);
    // Without this match, the zero check could pass on the pool's other, never used element.
    EXPECT_EQ(static_cast<IKzqUserDataElement*>(again), used);
    EXPECT_TRUE(AllZero(again->GetUserData()));
    ULONG size = 99;
    EXPECT_EQ(again->GetUserDataSize(&size), S_OK);
    EXPECT_EQ(size, 0u);
}

} // namespace
