// The user-buffer pools over a real engine: growth from an empty pool up to the maximum,
// contents that point at the caller's memory, and requests served later with the
// description given at request time.
#include <gtest/gtest.h>

#include <vector>

#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <KzqPoolManagerUserBuffer.h>

#include "KzqClientPoolTestSupport.h"

namespace {

// Each test gets a fresh engine. It is a fixture member, so it outlives the pools, which are
// locals of the test bodies. The helpers fill the caller's block first and then describe it.
class UserBufferPoolTest : public testing::Test
{
protected:
    // A fatal failure here makes the framework skip the test body, so no test runs on an engine
    // that failed to construct.
    void SetUp() override { ASSERT_EQ(m_oEngine.Result(), S_OK); }

    // An 8-bit frame of 720 x 486 in block.
    static SKzUserSurfaceDescription Frame(std::vector<BYTE>* block, ULONG polarity = 4)
    {
        // 486 rows of 1536 bytes give 746,496 bytes. The block is sized before its address is read
        // below, because resizing can move it. The description holds a bare address, so the block
        // must stay alive and unresized while a surface uses it.
        block->assign(1536 * 486, 0);
        SKzUserSurfaceDescription d{};
        d.dwSize = sizeof(d);
        d.ulWidth = 720;
        d.ulHeight = 486;
        d.ulDepth = 1;
        d.ulPitch = 1536;
        d.ulComponentBitCount = 8;
        d.ulBufferSize = static_cast<ULONG>(block->size());
        d.ui64BufferAddress = reinterpret_cast<ULONGLONG>(block->data());
        d.ulSurfaceFormat = 5;
        d.ulPolarity = polarity;
        d.ulImageOrigin = 1;
        return d;
    }
    // 1920 stereo 16-bit samples in block.
    static SKzUserAudioSamplesDescription Samples(std::vector<BYTE>* block)
    {
        // Two channels of two bytes make 4 bytes per sample, so the block is 1920 * 4 = 7680
        // bytes.
        block->assign(1920 * 4, 0);
        SKzUserAudioSamplesDescription d{};
        d.dwSize = sizeof(d);
        d.ui64BufferAddress = reinterpret_cast<ULONGLONG>(block->data());
        d.ulValidLength = static_cast<ULONG>(block->size());
        d.ulBufferSize = static_cast<ULONG>(block->size());
        d.ulPolarity = 3;
        d.sFormat = SKzAudioSamplesFormat{sizeof(SKzAudioSamplesFormat), 2, 1, 48000, 16, 16};
        return d;
    }
    static ULONG LinkedOf(IKzqAVContentPool* pool)
    {
        // All four counts are passed although one is returned, since the call fills them together.
        ULONG linked = 0, out = 0, unused = 0, pending = 0;
        EXPECT_EQ(pool->GetPoolManagerStatus(&linked, &out, &unused, &pending), S_OK);
        return linked;
    }

    CKzqClientPoolTestEngine m_oEngine;
};

TEST_F(UserBufferPoolTest, AnEmptySurfacePoolMakesItsFirstContentOnTheFirstGetAndStopsAtItsMaximum)
{
    // Starts as a failure, so a constructor that reports nothing fails the assertion below.
    HRESULT hr = KZ_E_FAIL;
    TKzSmartPtr<IKzqSurfacePoolManagerUserBuffer> pool;
    pool = new CKzqSurfacePoolManagerUserBuffer(u"CompressedVideoSurfaceUBPoolManager", m_oEngine.Get(), 0, 40, &hr);
    ASSERT_EQ(hr, S_OK);
    TKzSmartPtr<IKzqAVContentPool> base;
    ASSERT_EQ(pool->QueryInterface(IID_IKzqAVContentPool, reinterpret_cast<void**>(&base)), S_OK);
    EXPECT_EQ(static_cast<void*>(static_cast<IKzqAVContentPool*>(base)),
              static_cast<void*>(static_cast<IKzqSurfacePoolManagerUserBuffer*>(pool)));
    EXPECT_EQ(LinkedOf(pool), 0u);

    // All 40 blocks exist before the first get, so no block moves while a surface points into it.
    std::vector<std::vector<BYTE>> blocks(40);
    std::vector<IKzSurface*> out;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const SKzUserSurfaceDescription d = Frame(&blocks[i]);
        IKzSurface* surface = nullptr;
        ASSERT_EQ(pool->GetSurface(&d, &surface), S_OK) << i;
        if (i == 0) {
            // Growth goes one content at a time: the first get takes the pool from 0 to 1, not
            // straight to 40.
            EXPECT_EQ(LinkedOf(pool), 1u);
        }
        EXPECT_EQ(KzqBufferAddressOf(surface), reinterpret_cast<ULONGLONG>(blocks[i].data())) << i;
        out.push_back(surface);
    }
    std::vector<BYTE> extraBlock;
    const SKzUserSurfaceDescription extra = Frame(&extraBlock);
    IKzSurface* surface = nullptr;
    // All 40 surfaces are out. The plain get reports the maximum, while a wait with a zero limit
    // reports a time-out for the same state.
    EXPECT_EQ(pool->GetSurface(&extra, &surface), KZ_E_MAX_VALUE_REACHED);
    EXPECT_EQ(pool->WaitForSurface(&extra, 0, &surface), KZ_E_TIME_OUT);
    for (IKzSurface* s : out)
        s->Release();

    // Home again: the content forgot the caller's memory and takes the next one given.
    ASSERT_EQ(pool->WaitForSurface(&extra, 100, &surface), S_OK);
    EXPECT_EQ(KzqBufferAddressOf(surface), reinterpret_cast<ULONGLONG>(extraBlock.data()));
    surface->Release();
    // Still 40 after the extra get, so a returned surface was reused and none was added.
    EXPECT_EQ(LinkedOf(pool), 40u);
}

TEST_F(UserBufferPoolTest, ARequestIsServedWithTheDescriptionGivenAtRequestTime)
{
    HRESULT hr = KZ_E_FAIL;
    TKzSmartPtr<IKzqSurfacePoolManagerUserBuffer> pool;
    // One surface and a maximum of one: while the test holds it, a request has to queue.
    pool = new CKzqSurfacePoolManagerUserBuffer(u"UB", m_oEngine.Get(), 1, 1, &hr);
    ASSERT_EQ(hr, S_OK);
    std::vector<BYTE> heldBlock;
    std::vector<BYTE> requestedBlock;
    std::vector<BYTE> laterBlock;
    const SKzUserSurfaceDescription held = Frame(&heldBlock);
    IKzSurface* surface = nullptr;
    ASSERT_EQ(pool->GetSurface(&held, &surface), S_OK);

    CKzqTestReceiver* receiver = new CKzqTestReceiver();
    // Polarity 3 marks this request apart from the held frame (4) and from the later reuse of the
    // record (1).
    SKzUserSurfaceDescription request = Frame(&requestedBlock, 3);
    ASSERT_EQ(pool->RequestSurface(&request, receiver), S_OK);
    EXPECT_TRUE(receiver->Deliveries().empty());
    // The caller reuses its record meanwhile.
    request = Frame(&laterBlock, 1);

    // Bringing the one surface home is what lets the queued request be served.
    surface->Release();
    ASSERT_TRUE(receiver->WaitForDeliveries(1));
    // The delivery matches requestedBlock and polarity 3, not laterBlock and polarity 1, so the
    // pool works from its own copy of the description. The memory itself is not copied: the
    // address is still the caller's.
    EXPECT_EQ(receiver->Deliveries()[0].bufferAddress, reinterpret_cast<ULONGLONG>(requestedBlock.data()));
    EXPECT_EQ(receiver->Deliveries()[0].polarity, 3u);
    receiver->Drop();
    // After Drop, the count of 1 is the test's own reference, so the served request no longer
    // holds the receiver.
    EXPECT_EQ(KzqRefCountOf(receiver), 1u);
    receiver->Release();
}

TEST_F(UserBufferPoolTest, AudioSamplesPointAtTheCallersBuffer)
{
    HRESULT hr = KZ_E_FAIL;
    TKzSmartPtr<IKzqAudioSamplesPoolManagerUserBuffer> pool;
    pool = new CKzqAudioSamplesPoolManagerUserBuffer(u"CompressesAudioSamplesPoolManager", m_oEngine.Get(), 0, 50,
                                                     &hr);
    ASSERT_EQ(hr, S_OK);
    std::vector<BYTE> block;
    const SKzUserAudioSamplesDescription d = Samples(&block);
    IKzAudioSamples* samples = nullptr;
    ASSERT_EQ(pool->GetAudioSamples(&d, &samples), S_OK);
    BYTE* address = nullptr;
    ULONG valid = 0;
    ASSERT_EQ(samples->GetBuffer(&address, &valid), S_OK);
    EXPECT_EQ(address, block.data());
    EXPECT_EQ(valid, 1920u * 4);
    samples->Release();

    CKzqTestReceiver* receiver = new CKzqTestReceiver();
    ASSERT_EQ(pool->RequestAudioSamples(&d, receiver), S_OK); // one at home: delivered at once
    // Checked without waiting, because the delivery has to happen inside the request call.
    ASSERT_EQ(receiver->Deliveries().size(), 1u);
    TKzSmartPtr<IKzAudioSamples> delivered;
    // The receiver records an address for surfaces alone, so the samples are queried from the
    // delivered content. That works because the receiver still keeps its reference.
    ASSERT_EQ(receiver->Deliveries()[0].content->QueryInterface(IID_IKzAudioSamples,
                                                                 reinterpret_cast<void**>(&delivered)),
              S_OK);
    ASSERT_EQ(delivered->GetBuffer(&address, &valid), S_OK);
    EXPECT_EQ(address, block.data());
    // The smart pointer and the receiver each hold the samples. Both let go here, so the content
    // can return to the pool.
    delivered = nullptr;
    receiver->Drop();
    receiver->Release();
    ASSERT_EQ(pool->WaitForAudioSamples(&d, 0, &samples), S_OK);
    samples->Release();
}

TEST_F(UserBufferPoolTest, NullDescriptionsOutPointersAndReceiversAreRefused)
{
    HRESULT hr = KZ_E_FAIL;
    TKzSmartPtr<IKzqSurfacePoolManagerUserBuffer> surfaces;
    surfaces = new CKzqSurfacePoolManagerUserBuffer(u"UB", m_oEngine.Get(), 1, 2, &hr);
    ASSERT_EQ(hr, S_OK);
    TKzSmartPtr<IKzqAudioSamplesPoolManagerUserBuffer> audio;
    audio = new CKzqAudioSamplesPoolManagerUserBuffer(u"UBA", m_oEngine.Get(), 1, 2, &hr);
    ASSERT_EQ(hr, S_OK);
    std::vector<BYTE> frameBlock;
    std::vector<BYTE> sampleBlock;
    const SKzUserSurfaceDescription frame = Frame(&frameBlock);
    const SKzUserAudioSamplesDescription samples = Samples(&sampleBlock);
    IKzSurface* surface = nullptr;
    IKzAudioSamples* audioSamples = nullptr;
    // Each call below has exactly one null argument and valid others, so the null is what causes
    // the refusal. Both pools start with one content at home, so a shortage cannot be the reason.
    CKzqTestReceiver* receiver = new CKzqTestReceiver();
    EXPECT_EQ(surfaces->GetSurface(nullptr, &surface), KZ_E_INVALID_POINTER);
    EXPECT_EQ(surfaces->GetSurface(&frame, nullptr), KZ_E_INVALID_POINTER);
    EXPECT_EQ(surfaces->WaitForSurface(nullptr, 10, &surface), KZ_E_INVALID_POINTER);
    EXPECT_EQ(surfaces->RequestSurface(&frame, nullptr), KZ_E_INVALID_POINTER);
    EXPECT_EQ(surfaces->RequestSurface(nullptr, receiver), KZ_E_INVALID_POINTER);
    EXPECT_EQ(audio->GetAudioSamples(nullptr, &audioSamples), KZ_E_INVALID_POINTER);
    EXPECT_EQ(audio->WaitForAudioSamples(&samples, 10, nullptr), KZ_E_INVALID_POINTER);
    EXPECT_EQ(audio->RequestAudioSamples(&samples, nullptr), KZ_E_INVALID_POINTER);
    // A refused request must not reach the receiver either.
    EXPECT_TRUE(receiver->Deliveries().empty());
    receiver->Release();
}

} // namespace
