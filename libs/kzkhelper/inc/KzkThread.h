// System threads that run a runnable object's body at PASSIVE_LEVEL.
#pragma once

#include <wdm.h>

#include "KzkLock.h"

class CKzkRunnable {
public:
    // The thread body.
    virtual void Run() = 0;

protected:
    ~CKzkRunnable() = default;
};

class CKzkThread : public CKzkPoolObject {
public:
    ~CKzkThread() override = default;
    virtual bool Start(CKzkRunnable* runnable) = 0;

protected:
    CKzkRunnable* m_runnable = nullptr;
};

class CKzkThreadWin : public CKzkThread {
public:
    CKzkThreadWin();
    // Waits up to about 10 seconds for the body to end, then lets the thread go.
    ~CKzkThreadWin() override;

    // False when started already or when the system thread cannot be created.
    bool Start(CKzkRunnable* runnable) override;
    // Waits for the body to end; false when never started.
    bool Wait();

private:
    static void ThreadRoutine(PVOID context);

    CKzkLock m_lock;
    UCHAR m_started = 0;
    UCHAR m_terminated = 0;
    PVOID m_thread = nullptr;
};
