// The demo's frame steps. A producer takes a surface from the pool, raises its write
// count, fills the frame, signals its write completion and queues it for the consumer; the
// consumer raises the read count, checks the frame, signals its read completion and
// releases it. The release sends the surface home: the pool waits for any outstanding
// read or write (on its wait thread), flushes it and makes it available for the next frame.
#include "kzdemo_frames.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <IKzAVContentPoolManager.h>
#include <IKzSurface.h>
#include <KzQuorEngineRecords.h>
#include <KzqRecordBuilders.h>

#include <IKzQuorEngine.h>

namespace {

// Passes numbered frames from one thread to another through a pool that has far fewer surfaces
// than there are frames, so surfaces must come back for the run to finish. KzDemoRunFrames creates
// the pool, FillPool links the surfaces, and RunProducerAndConsumer starts Produce and Consume and
// waits for both. CFrameQueue carries the frames in order, and SRunResult carries the findings
// back. Each frame is filled with the low byte of its number; the consumer counts along by itself,
// so a lost, repeated or reordered frame shows up as a wrong byte.
constexpr ULONG kSurfaces = 8;
constexpr ULONG kFrames = 300;
constexpr ULONG kWidth = 1920;
constexpr ULONG kHeight = 1080;
constexpr ULONG kWaitThreadLevel = 18;
// The longest wait for a free surface, 5 seconds; after that the producer gives up, so a surface
// that never comes home ends the run instead of hanging it.
constexpr ULONG kTakeTimeOutMs = 5000;

std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, hr == S_OK ? "S_OK" : "0x%08X", static_cast<unsigned>(hr));
    return text;
}

int Fail(const std::string& step, HRESULT hr)
{
    std::printf("\nFAILED: %s (%s)\n", step.c_str(), Hex(hr).c_str());
    return 1;
}

// Prints a momentary picture; while the threads run, the numbers may have changed by the time they
// appear.
void PrintStatus(IKzAVContentPoolManager* pool, const char* when)
{
    ULONG linked = 0, out = 0, unused = 0, receivers = 0;
    pool->GetPoolManagerStatus(&linked, &out, &unused, &receivers);
    std::printf("     pool status %s: %u linked, %u out of the pool, %u unused, %u waiting request(s)\n", when,
                static_cast<unsigned>(linked), static_cast<unsigned>(out), static_cast<unsigned>(unused),
                static_cast<unsigned>(receivers));
}

// The pixels of a surface: its address and byte count, or false.
bool PixelsOf(IKzAVContent* content, BYTE** pixels, ULONG* bytes)
{
    IKzSurface* surface = nullptr;
    if (FAILED(content->QueryInterface(IID_IKzSurface, reinterpret_cast<void**>(&surface))))
        return false;
    SKzSurfaceBufferInfo info{};
    info.dwSize = sizeof(info);
    const HRESULT hr = surface->GetBufferInfo(0, 0, &info);
    surface->ReleaseBufferInfo(0, 0);
    surface->Release();
    *pixels = reinterpret_cast<BYTE*>(static_cast<ULONG_PTR>(info.ui64Address));
    *bytes = info.ulImageSize;
    // An empty buffer has to count as a failure, because Consume reads pixels[bytes - 1] and a
    // count of 0 would wrap round to a huge index.
    return SUCCEEDED(hr) && *pixels != nullptr && *bytes > 0;
}

// The producer's frames on their way to the consumer; a null entry ends the stream.
class CFrameQueue
{
public:
    // Hands over the pointer together with the caller's reference; the queue itself neither adds
    // nor releases one. The lock ends before the notification, so the woken thread does not run
    // straight into a held mutex.
    void Push(IKzAVContent* frame)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_frames.push_back(frame);
        }
        m_ready.notify_one();
    }
    IKzAVContent* Pop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is checked under the lock, before sleeping and after each wake-up, so an
        // entry pushed earlier is not missed and a spurious wake-up does not reach front() on an
        // empty queue.
        m_ready.wait(lock, [this] { return !m_frames.empty(); });
        IKzAVContent* frame = m_frames.front();
        m_frames.pop_front();
        return frame;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<IKzAVContent*> m_frames;
};

// Shared by the two threads and the one that started them. consumed and consumerDone are atomic
// because they are polled during the run. The plain members are each written by one thread and
// read by the starter only after both joins.
struct SRunResult
{
    std::atomic<HRESULT> hrProducer{S_OK};
    const char* producerStep = "";
    ULONG checked = 0;
    ULONG bad = 0;
    std::atomic<ULONG> consumed{0};
    std::atomic<bool> consumerDone{false};
};

void Produce(IKzAVContentPoolManager* pool, CFrameQueue* queue, SRunResult* result)
{
    for (ULONG frame = 0; frame < kFrames; ++frame) {
        IKzAVContent* content = nullptr;
        HRESULT hr = pool->WaitForAVContent(&content, kTakeTimeOutMs);
        // A failed wait ends the production early. The code and the step are kept for the starter,
        // which reports them after the joins.
        if (FAILED(hr)) {
            result->hrProducer = hr;
            result->producerStep = "WaitForAVContent";
            break;
        }
        // Raised before the first byte is written and matched by the signal below. That signal is
        // also sent when no pixels were found, because an unmatched count would leave a write
        // outstanding on the surface.
        content->IncrementWriteCount();
        BYTE* pixels = nullptr;
        ULONG bytes = 0;
        // The low byte repeats after 256 frames: frame 255 is filled with 0xFF, frame 256 with
        // 0x00, and the last one, 299, with 0x2B.
        if (PixelsOf(content, &pixels, &bytes))
            std::memset(pixels, static_cast<int>(frame & 0xFF), bytes);
        content->SignalWriteCompletion();
        queue->Push(content);  // our reference passes to the consumer
    }
    // Sent after a full run and after a failed wait alike. Without it Consume would block in Pop
    // for good and the join would never return.
    queue->Push(nullptr);
}

void Consume(CFrameQueue* queue, SRunResult* result)
{
    for (ULONG frame = 0;; ++frame) {
        IKzAVContent* content = queue->Pop();
        if (content == nullptr)
            break;
        content->IncrementReadCount();
        BYTE* pixels = nullptr;
        ULONG bytes = 0;
        // The same rule as in Produce, worked out from the consumer's own count. The two agree
        // only because there is one producer, one consumer and a first-in, first-out queue.
        const BYTE expected = static_cast<BYTE>(frame & 0xFF);
        // Samples the first, middle and last byte, at 0, 500 and 999 for a buffer of 1000 bytes.
        // PixelsOf stands first, so the pixels are not touched when it fails.
        const bool good = PixelsOf(content, &pixels, &bytes) && pixels[0] == expected &&
                          pixels[bytes / 2] == expected && pixels[bytes - 1] == expected;
        ++result->checked;
        if (!good)
            ++result->bad;
        // Signalled before the Release, so that the surface does not go home with this read still
        // outstanding.
        content->SignalReadCompletion();
        content->Release();  // home to the pool
        result->consumed = frame + 1;
    }
    // Frees the polling loop of the starter when the stream ended before half the frames were
    // consumed.
    result->consumerDone = true;
}

// Makes the surfaces, names and links them; the creation references go, so each one
// comes home to the pool at once.
int FillPool(IKzQuorEngine* engine, IKzAVContentPoolManager* pool)
{
    const SKzCreateSurfaceDescription description = KzqHostSurfaceDescription(kWidth, kHeight);
    for (ULONG i = 0; i < kSurfaces; ++i) {
        IKzSurface* surface = nullptr;
        HRESULT hr = engine->CreateSurface(&description, &surface);
        if (FAILED(hr))
            return Fail("IKzQuorEngine::CreateSurface", hr);
        // Gives the names 1 to 8 by adding i to the character '1'. This works for up to nine
        // surfaces; a larger kSurfaces needs a real number conversion.
        const std::u16string name = u"Frame surface " + std::u16string(1, static_cast<char16_t>(u'1' + i));
        surface->SetName(name.c_str());
        hr = pool->LinkAVContent(surface);
        // Released before the result is checked, so the creation reference goes on both paths; a
        // linked surface lives on through the pool's reference.
        surface->Release();
        if (FAILED(hr))
            return Fail("IKzAVContentPoolManager::LinkAVContent", hr);
    }
    std::printf("   %u host surfaces of %ux%u, 8-bit, created by the engine and linked to the pool;\n"
                "   releasing the creation references sends each one home (the pool keeps one reference)\n",
                static_cast<unsigned>(kSurfaces), static_cast<unsigned>(kWidth), static_cast<unsigned>(kHeight));
    return 0;
}

int RunProducerAndConsumer(IKzAVContentPoolManager* pool, int step)
{
    std::printf("%d. Frames: a producer and a consumer thread pass %u frames through the pool\n", step,
                static_cast<unsigned>(kFrames));
    std::printf("   producer: WaitForAVContent, IncrementWriteCount, fill the frame, SignalWriteCompletion, queue it\n"
                "   consumer: IncrementReadCount, check the frame, SignalReadCompletion, Release (back to the pool,\n"
                "             which waits for outstanding reads and writes, flushes it and hands it out again)\n");
    // Both objects live on this stack frame while the threads hold pointers to them, so the two
    // joins must come before any return.
    CFrameQueue queue;
    SRunResult result;
    const auto start = std::chrono::steady_clock::now();
    std::thread producer(Produce, pool, &queue, &result);
    std::thread consumer(Consume, &queue, &result);
    // A look at the pool while the frames flow.
    while (result.consumed < kFrames / 2 && !result.consumerDone)
        Sleep(1);
    // Reached once 150 of the 300 frames are consumed, or earlier if the consumer has already
    // ended.
    PrintStatus(pool, "during the run");
    producer.join();
    consumer.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Checked first because a producer that stopped early also leaves the count short, and the
    // message below would then name the wrong cause.
    if (FAILED(result.hrProducer))
        return Fail(std::string("the producer's ") + result.producerStep, result.hrProducer);
    std::printf("   %u frames checked, %u wrong, in %.3f s: %.0f frames per second\n",
                static_cast<unsigned>(result.checked), static_cast<unsigned>(result.bad), seconds,
                seconds > 0 ? result.checked / seconds : 0.0);
    if (result.bad != 0 || result.checked != kFrames)
        return Fail("the consumer found frames that were not the producer's", E_UNEXPECTED);
    return 0;
}

}  // namespace

int KzDemoRunFrames(int step, IKzQuorEngine* engine)
{
    std::printf("%d. Pool\n", step);
    IKzAVContentPoolManager* pool = nullptr;
    const HRESULT hr = engine->CreateAVContentPoolManager(kWaitThreadLevel, nullptr, u"kzdemo frames", &pool);
    std::printf("   IKzQuorEngine::CreateAVContentPoolManager(level %u, \"kzdemo frames\") -> %s\n"
                "   (the pool's wait thread runs at that real-time level and watches returned surfaces)\n",
                static_cast<unsigned>(kWaitThreadLevel), Hex(hr).c_str());
    int result = FAILED(hr) ? Fail("IKzQuorEngine::CreateAVContentPoolManager", hr) : 0;
    if (result == 0) {
        PrintStatus(pool, "before");
        result = FillPool(engine, pool);
    }
    if (result == 0) {
        PrintStatus(pool, "with the surfaces linked");
        result = RunProducerAndConsumer(pool, step + 1);
    }
    // The pool is released after a failed step as well. Both threads have been joined by now, so
    // neither can still be using it.
    if (pool) {
        if (result == 0)
            PrintStatus(pool, "after the run");
        const ULONG left = pool->Release();
        std::printf("   pool released (%u reference(s) left): it unlinks and destroys its surfaces\n",
                    static_cast<unsigned>(left));
    }
    return result;
}
