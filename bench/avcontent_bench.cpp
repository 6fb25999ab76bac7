// An AV content's completion cycle against the standard primitives that would do the same
// bookkeeping, measured side by side in the same run: IncrementWriteCount,
// SignalWriteCompletion, IncrementReadCount and SignalReadCompletion of a content over the
// software driver manager (interlocked counts in the synchronisation record, the done
// events set at zero, the write completion sent to the driver side), against two counts
// under a std::mutex with a std::condition_variable notified when a count returns to zero.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "contents/KzqAVContent.h"
#include "drivermanagers/KzqSoftwareDriverManager.h"
#include "side_by_side.h"

namespace {

// The reference: the same counts and done flags under one mutex.
class CStdContent
{
public:
    void IncrementWriteCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_writes;
    }
    void SignalWriteCompletion()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_writes == 0) {
            m_writeDone = true;
            m_done.notify_all();
        }
    }
    void IncrementReadCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_reads;
    }
    void SignalReadCompletion()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_reads == 0) {
            m_readDone = true;
            m_done.notify_all();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_writes = 0;
    int m_reads = 0;
    bool m_writeDone = false;
    bool m_readDone = false;
};

void BM_CompletionCycle(benchmark::State& state)
{
    auto* manager = new CKzqSoftwareDriverManager();
    HRESULT hr = E_FAIL;
    {
        CKzqAVContent content(manager, keKzAVContentDescribed, &hr);
        if (FAILED(hr)) {
            state.SkipWithError("the content could not be created");
        } else {
            CStdContent reference;
            KzSideBySide(
                state, "avcontent", "mutex_condvar", 256,
                [&](size_t) {
                    content.IncrementWriteCount();
                    content.SignalWriteCompletion();
                    content.IncrementReadCount();
                    content.SignalReadCompletion();
                },
                [&](size_t) {
                    reference.IncrementWriteCount();
                    reference.SignalWriteCompletion();
                    reference.IncrementReadCount();
                    reference.SignalReadCompletion();
                });
        }
    }
    manager->Release();
}
BENCHMARK(BM_CompletionCycle);

}  // namespace

BENCHMARK_MAIN();
