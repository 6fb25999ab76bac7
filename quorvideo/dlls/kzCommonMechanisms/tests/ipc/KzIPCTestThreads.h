// Threads that stand for participants in the channel tests: each lives, with a thread
// object that OpenThread finds, until it is told to end.
#pragma once

#include <memory>
#include <vector>

#include "KzThread.h"

class CKzIPCTestThread
{
public:
    CKzIPCTestThread() : m_oEnd(true)
    {
        m_oThread.Create(&CKzIPCTestThread::Run, this, false, 0, false);
    }
    ~CKzIPCTestThread() { End(); }

    ULONG GetID() const { return GetThreadId(m_oThread.GetHandle()); }
    void End()
    {
        m_oEnd.Set();
        m_oThread.Wait(INFINITE);
    }

private:
    static unsigned __stdcall Run(void* argument)
    {
        static_cast<CKzIPCTestThread*>(argument)->m_oEnd.Wait(INFINITE);
        return 0;
    }

    CKzEvent m_oEnd;
    CKzThread m_oThread;
};

// count live threads and their ids.
struct SKzIPCTestThreads
{
    explicit SKzIPCTestThreads(size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            threads.push_back(std::make_unique<CKzIPCTestThread>());
            ids.push_back(threads.back()->GetID());
        }
    }
    std::vector<std::unique_ptr<CKzIPCTestThread>> threads;
    std::vector<ULONG> ids;
};
