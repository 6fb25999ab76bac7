// The engine's surface buffers on their own: host buffers (layout, alignment, transport
// streams, redescription, windows, states), on-board buffers over a board's memory
// manager, and user buffers.
#include <gtest/gtest.h>

#include <cstring>

#include <KzResultCodes.h>

#include "KzqSurfaceTestSupport.h"
#include "contents/KzqSurfaceMemoryBuffer.h"

namespace {

// The description starts zeroed, so pitch, sizes, handle and data address are 0 until a buffer or
// a test fills them in. Both the outer and the nested structure carry their own size word, and the
// given polarity is set twice, as the current one and as the one at creation.
SKzSurfaceBufferDescription BufferDescription(ULONG format, ULONG bits, ULONG width, ULONG height, ULONG location,
                                              ULONG polarity = 3)
{
    SKzSurfaceBufferDescription b{};
    b.dwSize = sizeof(b);
    b.sDescription.dwSize = sizeof(SKzSurfaceDescription);
    b.sDescription.ulWidth = width;
    b.sDescription.ulHeight = height;
    b.sDescription.ulDepth = 1;
    b.sDescription.ulComponentBitCount = bits;
    b.sDescription.ulSurfaceFormat = format;
    b.sDescription.ulMemoryLocation = location;
    b.sDescription.ulPolarity = polarity;
    b.ulCreationPolarity = polarity;
    return b;
}

// A host buffer, its creation reference released at the end of the scope.
struct SHostBuffer
{
    // The constructor reports failure through the result and not by throwing, so the object exists
    // and has to be released even when the creation was refused.
    SHostBuffer(SKzSurfaceBufferDescription* description, ULONG explicitSize)
        : buffer(new CKzqHostSurfaceMemoryBuffer(description, explicitSize, &result))
    {
    }
    ~SHostBuffer() { buffer->Release(); }
    // A copy would hold the same raw pointer and release the single creation reference a second
    // time.
    SHostBuffer(const SHostBuffer&) = delete;
    SHostBuffer& operator=(const SHostBuffer&) = delete;

    // This must stay declared before the buffer pointer. Members are initialised in declaration
    // order, so E_FAIL is stored first and the buffer's constructor then writes its answer over
    // it; the other way round, E_FAIL would replace the answer.
    HRESULT result = E_FAIL;
    CKzqHostSurfaceMemoryBuffer* buffer;
};

// The size word must be filled in before the call, since a wrong one is refused. The result of the
// call is not checked here, so callers first assert that the buffer was created.
SKzSurfaceBufferInfo Info(IKzSurfaceMemoryBuffer* buffer)
{
    SKzSurfaceBufferInfo info{};
    info.dwSize = sizeof(info);
    buffer->GetBufferInfo(0, 0, &info);
    return info;
}

TEST(KzqHostSurfaceMemoryBuffer, LaysOutAndAllocatesOn128Bytes)
{
    // At two bytes per pixel, 720 pixels take 1440 bytes, which is no multiple of 128, and 1, 7
    // and 1921 are odd widths. The expectations are therefore written against the pitch the buffer
    // reports and not against a fixed number.
    for (ULONG width : {1u, 7u, 720u, 1921u}) {
        SKzSurfaceBufferDescription description = BufferDescription(5, 8, width, 3, 1);
        SHostBuffer host(&description, 0);
        ASSERT_EQ(host.result, S_OK) << width;
        const SKzSurfaceBufferInfo info = Info(host.buffer);
        EXPECT_EQ(info.ui64Address % 128, 0u) << width;
        // The constructor also writes the layout back into the caller's description, so the
        // address, pitch and sizes there must agree with what the buffer reports about itself.
        EXPECT_EQ(info.ui64Address, description.ui64DataAddress);
        EXPECT_EQ(info.ulPitch, description.sDescription.ulPitch);
        EXPECT_EQ(info.ulImageSize, description.sDescription.ulPitch * 3);
        EXPECT_EQ(description.sDescription.ulBufferSize, info.ulImageSize);
        EXPECT_EQ(host.buffer->GetAllocatedSize(), info.ulImageSize);
        // Every byte of the layout is the buffer's.
        std::memset(reinterpret_cast<void*>(info.ui64Address), 0x5A, info.ulImageSize);
    }
}

TEST(KzqHostSurfaceMemoryBuffer, TakesAnExplicitSizeOfWholePacketsForTransportStreams)
{
    // A transport stream packet is 188 bytes: 18800 is 100 packets and 188 is one, while 18801
    // leaves one byte over. The last case has a valid stream size but an image format, so it is
    // the format that is refused.
    struct SCase
    {
        ULONG format;
        ULONG size;
        HRESULT expected;
    } const cases[] = {
        {55, 18800, S_OK},
        {55, 188, S_OK},
        {55, 18801, KZ_E_INVALID_PARAMETER},
        {5, 18800, KZ_E_UNSUPPORTED_SURFACE_FORMAT},
    };
    for (const SCase& c : cases) {
        // The width is 0 here, as a stream has no pixel layout; its size comes from the explicit
        // size alone.
        SKzSurfaceBufferDescription description = BufferDescription(c.format, 8, 0, 1, 1);
        SHostBuffer host(&description, c.size);
        EXPECT_EQ(host.result, c.expected) << c.size;
        if (SUCCEEDED(c.expected)) {
            EXPECT_EQ(host.buffer->GetAllocatedSize(), c.size);
            EXPECT_EQ(description.sDescription.ulBufferSize, c.size);
            EXPECT_EQ(description.sDescription.ulImageSize, c.size);
        } else {
            // A refused creation leaves the address in the description at its initial 0, so a
            // caller cannot mistake it for memory.
            EXPECT_EQ(description.ui64DataAddress, 0u);
        }
    }
}

TEST(KzqHostSurfaceMemoryBuffer, RefusesEmptyAndOversizedLayouts)
{
    // With no explicit size, a stream of width 0 is as empty as an image of width 0. The 65536 by
    // 65536 case has 2^32 pixels, so its size cannot fit in 32 bits, and a wrapped product would
    // look like a small, valid allocation. Format 9 fails with a different code, as its size is
    // not the reason.
    struct SCase
    {
        ULONG format;
        ULONG width;
        ULONG height;
        HRESULT expected;
    } const cases[] = {
        {5, 0, 1080, KZ_E_INVALID_PARAMETER},
        {5, 1920, 0, KZ_E_INVALID_PARAMETER},
        {55, 0, 1, KZ_E_INVALID_PARAMETER},
        {1, 65536, 65536, KZ_E_INVALID_PARAMETER},
        {9, 16, 16, KZ_E_NOT_SUPPORTED},
    };
    for (const SCase& c : cases) {
        SKzSurfaceBufferDescription description = BufferDescription(c.format, 8, c.width, c.height, 1);
        SHostBuffer host(&description, 0);
        EXPECT_EQ(host.result, c.expected) << c.format << " " << c.width << "x" << c.height;
        // The object can still be asked after a failed creation and answers that it owns no bytes.
        EXPECT_EQ(host.buffer->GetAllocatedSize(), 0u);
    }
}

TEST(KzqHostSurfaceMemoryBuffer, InfoAndStateChecks)
{
    SKzSurfaceBufferDescription description = BufferDescription(5, 8, 64, 4, 1);
    SHostBuffer host(&description, 0);
    ASSERT_EQ(host.result, S_OK);
    SKzSurfaceBufferInfo info{};
    // The structure is 32 bytes, as the raw read below shows, so 24 is a wrong size word. The raw
    // read accepts the same structure and overwrites the word with 32.
    info.dwSize = 24;
    EXPECT_EQ(host.buffer->GetBufferInfo(0, 0, &info), KZ_E_INVALID_STRUCTURE_SIZE);
    EXPECT_EQ(host.buffer->GetBufferInfo(0, 0, nullptr), KZ_E_INVALID_PARAMETER);
    // The raw read takes no size word.
    EXPECT_EQ(host.buffer->ReadRawBufferInfo(&info), S_OK);
    EXPECT_EQ(info.dwSize, 32u);
    EXPECT_EQ(info.ulWidth, 64u);

    ULONG state = 0;
    EXPECT_EQ(host.buffer->GetBufferState(&state), S_OK);
    // A new host buffer starts in state 1. The values 0 and 4 are refused and 3 is taken, and a
    // refused call must not disturb what is read back later.
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(host.buffer->SetBufferState(4), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(host.buffer->SetBufferState(0), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(host.buffer->SetBufferState(3), S_OK);
    EXPECT_EQ(host.buffer->GetBufferState(&state), S_OK);
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(host.buffer->GetBufferState(nullptr), KZ_E_INVALID_PARAMETER);
    // A host buffer allocates its own memory and does not take over a description, unlike the user
    // buffer, which gets its memory through this very call.
    EXPECT_EQ(host.buffer->UpdateFromBufferDescription(&description), KZ_E_NOT_IMPLEMENTED);
    EXPECT_EQ(host.buffer->NotifyContentChanged(), S_OK);
}

TEST(KzqHostSurfaceMemoryBuffer, ComputesWindowOffsetsOnTheFormatsGroups)
{
    SKzSurfaceBufferDescription description = BufferDescription(5, 8, 64, 4, 1);
    SHostBuffer host(&description, 0);
    ASSERT_EQ(host.result, S_OK);
    ULONG offset = 99;
    // An origin of 3 pixels falls inside a pixel group of this format, so it is refused. An origin
    // of 4 is accepted and gives 4 pixels times 2 bytes, an offset of 8, and the window's 16
    // pixels give a row length of 32 bytes, written into the description.
    EXPECT_EQ(host.buffer->ComputeRegionOffset(3, 0, 16, 2, &offset, &description),
              KZ_E_ORIGIN_NOT_ALIGNED_WITH_FORMAT_GRANULARITY);
    EXPECT_EQ(host.buffer->ComputeRegionOffset(4, 0, 16, 2, &offset, &description), S_OK);
    EXPECT_EQ(offset, 8u);
    EXPECT_EQ(description.sDescription.ulRowLength, 32u);
    // The buffer's own rows bound the window (pitch 128 bytes: 64 pixels).
    EXPECT_EQ(host.buffer->ComputeRegionOffset(4, 0, 62, 2, &offset, &description), KZ_E_INCOMPATIBLE_WIDTH);
    EXPECT_EQ(host.buffer->ComputeRegionOffset(-2, 0, 16, 2, &offset, &description), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(host.buffer->ComputeRegionOffset(0, 0, 16, 2, nullptr, &description), KZ_E_INVALID_PARAMETER);

    // Each copy differs from the accepted description in a single field, so the error code can
    // only come from that field.
    SKzSurfaceBufferDescription stacked = description;
    stacked.ulCreationPolarity = 5;
    EXPECT_EQ(host.buffer->ComputeRegionOffset(0, 0, 16, 2, &offset, &stacked), KZ_E_INVALID_POLARITY);
    SKzSurfaceBufferDescription compressed = description;
    compressed.sDescription.ulSurfaceFormat = 15;
    EXPECT_EQ(host.buffer->ComputeRegionOffset(0, 0, 16, 2, &offset, &compressed), KZ_E_UNSUPPORTED_COMPRESSION_TYPE);
}

TEST(KzqHostSurfaceMemoryBuffer, RedescribesWithinItsAllocation)
{
    SKzSurfaceBufferDescription description = BufferDescription(5, 8, 64, 4, 1);
    SHostBuffer host(&description, 0);
    ASSERT_EQ(host.result, S_OK);
    const SKzSurfaceBufferInfo before = Info(host.buffer);

    // Five rows of 128 bytes need 640 bytes, but the allocation is 4 times 128 = 512. The refusal
    // has to come before anything is stored, which the comparison with the earlier info confirms.
    SKzSurfaceDescription larger = description.sDescription;
    larger.ulHeight = 5;
    EXPECT_EQ(host.buffer->Redescribe(&larger), KZ_E_BUFFER_SIZE_MISMATCH);
    const SKzSurfaceBufferInfo unchanged = Info(host.buffer);
    EXPECT_EQ(unchanged.ulHeight, before.ulHeight);
    EXPECT_EQ(unchanged.ulImageSize, before.ulImageSize);

    SKzSurfaceDescription onBoard = description.sDescription;
    onBoard.ulMemoryLocation = 5;
    EXPECT_EQ(host.buffer->Redescribe(&onBoard), KZ_E_UNSUPPORTED_MEMORY_LOCATION);

    // 32 pixels fill only 64 bytes, yet the pitch stays at the aligned 128, so two rows make 256
    // bytes. The address must not move, because redescribing reuses the allocation and pointers
    // handed out earlier still refer to it.
    SKzSurfaceDescription smaller = description.sDescription;
    smaller.ulWidth = 32;
    smaller.ulHeight = 2;
    ASSERT_EQ(host.buffer->Redescribe(&smaller), S_OK);
    EXPECT_EQ(smaller.ulPitch, 128u);
    const SKzSurfaceBufferInfo after = Info(host.buffer);
    EXPECT_EQ(after.ulWidth, 32u);
    EXPECT_EQ(after.ulHeight, 2u);
    EXPECT_EQ(after.ulImageSize, 256u);
    EXPECT_EQ(after.ui64Address, before.ui64Address);
}

TEST(KzqHostSurfaceMemoryBuffer, SetsTheTransportStreamLength)
{
    SKzSurfaceBufferDescription description = BufferDescription(55, 8, 0, 1, 1);
    SHostBuffer host(&description, 1880);
    ASSERT_EQ(host.result, S_OK);
    // The buffer holds 10 packets. 2068 is 11 whole packets, so it fails on capacity, while 190
    // would fit but is not a whole number of packets. 376 is two packets and becomes both the
    // image size and the buffer size in the description.
    EXPECT_EQ(host.buffer->SetTransportStreamBufferSize(2068, &description), KZ_E_BUFFER_SIZE_MISMATCH);
    EXPECT_EQ(host.buffer->SetTransportStreamBufferSize(190, &description), KZ_E_INVALID_PARAMETER);
    ASSERT_EQ(host.buffer->SetTransportStreamBufferSize(376, &description), S_OK);
    EXPECT_EQ(description.sDescription.ulImageSize, 376u);
    EXPECT_EQ(description.sDescription.ulBufferSize, 376u);
    EXPECT_EQ(Info(host.buffer).ulImageSize, 376u);
}

TEST(KzqUserSurfaceMemoryBuffer, TakesTheCallersMemoryAndChecksRedescriptions)
{
    // A user buffer is created empty and gets its memory from the description. The address 0x4000
    // stands for no real memory, so the test relies on the buffer only recording it, neither
    // reading through it nor freeing it. The size of 512 is 4 rows of 128 bytes.
    auto* buffer = new CKzqUserSurfaceMemoryBuffer();
    SKzSurfaceBufferDescription description = BufferDescription(5, 8, 64, 4, 6);
    description.sDescription.ulPitch = 128;
    description.sDescription.ulImageSize = 512;
    description.ui64DataAddress = 0x4000;
    ASSERT_EQ(buffer->UpdateFromBufferDescription(&description), S_OK);
    EXPECT_EQ(buffer->GetBufferSize(), 512u);
    const SKzSurfaceBufferInfo info = Info(buffer);
    EXPECT_EQ(info.ui64Address, 0x4000u);
    EXPECT_EQ(info.ulPitch, 128u);
    EXPECT_EQ(buffer->UpdateFromBufferDescription(nullptr), KZ_E_INVALID_PARAMETER);

    // As with the host buffer, 5 rows of 128 bytes exceed the 512 bytes given, and the memory
    // location must remain the one the buffer was made for.
    SKzSurfaceDescription larger = description.sDescription;
    larger.ulHeight = 5;
    EXPECT_EQ(buffer->Redescribe(&larger), KZ_E_BUFFER_SIZE_MISMATCH);
    SKzSurfaceDescription host = description.sDescription;
    host.ulMemoryLocation = 1;
    EXPECT_EQ(buffer->Redescribe(&host), KZ_E_UNSUPPORTED_MEMORY_LOCATION);
    // Formats without a layout are taken as they come.
    SKzSurfaceDescription compressed = description.sDescription;
    // With no computed layout there is no size to compare, so even 5000 rows pass on a 512-byte
    // buffer. A caller using such a format has to check the size itself.
    compressed.ulSurfaceFormat = 45;
    compressed.ulHeight = 5000;
    EXPECT_EQ(buffer->Redescribe(&compressed), S_OK);
    EXPECT_EQ(buffer->SetTransportStreamBufferSize(188, &description), KZ_E_NOT_SUPPORTED);
    buffer->Release();
}

// Each test has to release its buffers before it ends: the destructor expects no live board
// surface, and it must ask before giving up its own reference to the driver manager.
class KzqIOSurfaceMemoryBuffer : public testing::Test
{
protected:
    KzqIOSurfaceMemoryBuffer() : m_pDriver(new CKzqBoardDriverManager()) {}
    ~KzqIOSurfaceMemoryBuffer() override
    {
        EXPECT_EQ(m_pDriver->GetLiveOnBoardSurfaces(), 0u);
        m_pDriver->Release();
    }

    CKzqBoardDriverManager* m_pDriver;
};

TEST_F(KzqIOSurfaceMemoryBuffer, AllocatesAndFreesBoardMemory)
{
    SKzSurfaceBufferDescription description = BufferDescription(5, 10, 1920, 1080, 5);
    HRESULT hr = E_FAIL;
    auto* buffer = new CKzqIOSurfaceMemoryBuffer(&description, 0, m_pDriver, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_TRUE(buffer->IsAllocated());
    EXPECT_EQ(m_pDriver->GetLiveOnBoardSurfaces(), 1u);
    // Handles of real board surfaces lie above 0x6F00000; the value itself does not count as one.
    EXPECT_GT(description.ulOnBoardHandle, 0x6F00000u);
    const SKzSurfaceBufferInfo info = Info(buffer);
    // Two components of 10 bits make 20 bits per pixel, so 1920 pixels take 38400 bits or 4800
    // bytes. That is no multiple of 128, so the rounding seen in host buffers does not apply here.
    EXPECT_EQ(info.ulPitch, 4800u);
    EXPECT_EQ(info.ulImageSize, 4800u * 1080u);
    EXPECT_EQ(info.ui64Address, description.ui64DataAddress);
    buffer->Release();
    EXPECT_EQ(m_pDriver->GetLiveOnBoardSurfaces(), 0u);
}

TEST_F(KzqIOSurfaceMemoryBuffer, KeepsTheDriversRefusal)
{
    // The driver's own code must come out of the constructor unchanged. The result starts as S_OK
    // so that a constructor that forgets to write it is noticed.
    m_pDriver->Refuse(KZ_IOCTL_MEM_ALLOCATE_SURFACE, KZ_E_OUT_OF_MEMORY);
    SKzSurfaceBufferDescription description = BufferDescription(5, 8, 64, 4, 5);
    HRESULT hr = S_OK;
    auto* buffer = new CKzqIOSurfaceMemoryBuffer(&description, 0, m_pDriver, &hr);
    EXPECT_EQ(hr, KZ_E_OUT_OF_MEMORY);
    EXPECT_FALSE(buffer->IsAllocated());
    buffer->Release();

    hr = S_OK;
    // Without a driver manager the creation fails before any request can be made, so the refusal
    // still set above plays no part.
    buffer = new CKzqIOSurfaceMemoryBuffer(&description, 0, nullptr, &hr);
    EXPECT_EQ(hr, KZ_E_DEVICE_NOT_PRESENT);
    buffer->Release();
}

TEST_F(KzqIOSurfaceMemoryBuffer, RedescribesOnlyBoardFormats)
{
    SKzSurfaceBufferDescription description = BufferDescription(5, 8, 64, 4, 5);
    HRESULT hr = E_FAIL;
    auto* buffer = new CKzqIOSurfaceMemoryBuffer(&description, 0, m_pDriver, &hr);
    ASSERT_EQ(hr, S_OK);
    struct SCase
    {
        ULONG format;
        ULONG bits;
        ULONG location;
        ULONG height;
        HRESULT expected;
    } const cases[] = {
        {5, 8, 5, 2, S_OK},
        {1, 8, 5, 1, S_OK},
        {5, 8, 5, 5, KZ_E_BUFFER_SIZE_MISMATCH},
        {5, 8, 1, 2, KZ_E_UNSUPPORTED_MEMORY_LOCATION},
        {5, 12, 5, 2, KZ_E_UNSUPPORTED_COMPONENT_BIT_COUNT},
        {1, 10, 5, 2, KZ_E_UNSUPPORTED_COMPONENT_BIT_COUNT},
        {53, 8, 5, 2, KZ_E_UNSUPPORTED_COMPONENT_BIT_COUNT},
        {7, 8, 5, 2, KZ_E_UNSUPPORTED_SURFACE_FORMAT},
    };
    // Every case starts again from the description of the original 64 by 4 surface, so an accepted
    // case does not leak into the next one.
    for (const SCase& c : cases) {
        SKzSurfaceDescription d = description.sDescription;
        d.ulSurfaceFormat = c.format;
        d.ulComponentBitCount = c.bits;
        d.ulMemoryLocation = c.location;
        d.ulHeight = c.height;
        EXPECT_EQ(buffer->Redescribe(&d), c.expected) << c.format << "/" << c.bits << "/" << c.height;
    }
    // The description used here fits, so the failure can only be the driver's. It is reported as a
    // size mismatch and not as the driver's KZ_E_FAIL.
    m_pDriver->Refuse(KZ_IOCTL_MEM_DESCRIBE, KZ_E_FAIL);
    SKzSurfaceDescription d = description.sDescription;
    EXPECT_EQ(buffer->Redescribe(&d), KZ_E_BUFFER_SIZE_MISMATCH);
    m_pDriver->Refuse(0, S_OK);
    buffer->Release();
}

TEST_F(KzqIOSurfaceMemoryBuffer, AsksTheDriverForWindowsOfWholeRows)
{
    SKzSurfaceBufferDescription description = BufferDescription(5, 8, 64, 8, 5);
    HRESULT hr = E_FAIL;
    auto* buffer = new CKzqIOSurfaceMemoryBuffer(&description, 0, m_pDriver, &hr);
    ASSERT_EQ(hr, S_OK);
    ULONG offset = 99;
    EXPECT_EQ(buffer->ComputeRegionOffset(16, 0, 48, 2, &offset, &description),
              KZ_E_NONZERO_HORIZONTAL_OFFSET_NOT_SUPPORTED_FOR_IO);
    ASSERT_EQ(buffer->ComputeRegionOffset(0, 2, 64, 4, &offset, &description), S_OK);
    // The offset was preset to 99, so 0 is a written answer. The window starts at row 2, yet no
    // row offset is added: the origin travels to the driver in the request instead.
    EXPECT_EQ(offset, 0u);
    const SKzRegionRequest request = m_pDriver->GetLastRegion();
    EXPECT_EQ(request.dwSize, 40u);
    // The request carries the description's address as a 64-bit integer, so the description must
    // stay alive and in place until the call returns.
    EXPECT_EQ(request.ui64BufferDescriptionAddress, reinterpret_cast<ULONGLONG>(&description));
    EXPECT_EQ(request.ulOriginY, 2u);
    EXPECT_EQ(request.ulHeight, 4u);
    EXPECT_EQ(request.ulOnBoardHandle, description.ulOnBoardHandle);

    SKzSurfaceBufferDescription stream = description;
    stream.sDescription.ulSurfaceFormat = 55;
    EXPECT_EQ(buffer->ComputeRegionOffset(0, 0, 64, 2, &offset, &stream), KZ_E_UNSUPPORTED_SURFACE_FORMAT);
    // Here the driver's code is passed on as it is, in contrast to a refused redescription, which
    // becomes a size mismatch.
    m_pDriver->Refuse(KZ_IOCTL_MEM_REGION, KZ_E_FAIL);
    EXPECT_EQ(buffer->ComputeRegionOffset(0, 0, 64, 2, &offset, &description), KZ_E_FAIL);
    m_pDriver->Refuse(0, S_OK);
    buffer->Release();
}

TEST_F(KzqIOSurfaceMemoryBuffer, SetsTheTransportStreamLengthThroughTheDriver)
{
    SKzSurfaceBufferDescription description = BufferDescription(55, 8, 0, 1, 5);
    HRESULT hr = E_FAIL;
    auto* buffer = new CKzqIOSurfaceMemoryBuffer(&description, 1880, m_pDriver, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(description.sDescription.ulBufferSize, 1880u);
    EXPECT_EQ(buffer->SetTransportStreamBufferSize(2068, &description), KZ_E_BUFFER_SIZE_MISMATCH);
    ASSERT_EQ(buffer->SetTransportStreamBufferSize(376, &description), S_OK);
    EXPECT_EQ(Info(buffer).ulImageSize, 376u);
    // One packet would fit easily, so the mismatch reported for 188 bytes comes from the driver's
    // refusal. The refusal is lifted again before the buffer is released.
    m_pDriver->Refuse(KZ_IOCTL_MEM_DESCRIBE, KZ_E_FAIL);
    EXPECT_EQ(buffer->SetTransportStreamBufferSize(188, &description), KZ_E_BUFFER_SIZE_MISMATCH);
    m_pDriver->Refuse(0, S_OK);
    buffer->Release();
}

} // namespace
