// System threads running a runnable's body.
#include "KzkThread.h"

// Runs a runnable on a system thread and keeps a referenced thread object for waiting on its end.
// Start may succeed once; Wait blocks without a limit, and the destructor waits for a bounded
// time. The runnable must live until its Run returns, and this object until the routine has set
// its flag under the lock.
CKzkThreadWin::CKzkThreadWin() : m_lock(keKzkLockMutex) {}

bool CKzkThreadWin::Start(CKzkRunnable* runnable)
{
    if (m_started || runnable == nullptr)
        return false;
    // Set before the thread is created, since the routine may run before the create call returns.
    m_runnable = runnable;
    HANDLE handle = nullptr;
    NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                           &CKzkThreadWin::ThreadRoutine, this);
    if (!NT_SUCCESS(status))
        return false;
    PVOID thread = nullptr;
    // This reference keeps the thread object valid after the handle is closed; the destructor
    // drops it.
    status = ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, nullptr);
    if (NT_SUCCESS(status)) {
        m_thread = thread;
        m_started = 1;
    }
    ZwClose(handle);
    return m_started != 0;
}

void CKzkThreadWin::ThreadRoutine(PVOID context)
{
    CKzkThreadWin* self = static_cast<CKzkThreadWin*>(context);
    self->m_runnable->Run();
    {
        CKzkLockGuard guard(self->m_lock);
        self->m_terminated = 1;
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

bool CKzkThreadWin::Wait()
{
    if (!m_started)
        return false;
    {
        CKzkLockGuard guard(m_lock);
        if (m_terminated)
            return true;
    }
    return KeWaitForSingleObject(m_thread, Executive, KernelMode, FALSE, nullptr) == STATUS_SUCCESS;
}

CKzkThreadWin::~CKzkThreadWin()
{
    if (!m_started)
        return;
    // The thread object is signalled once the routine has left entirely, which the
    // terminated flag alone does not tell (the flag is set just before the exit).
    NTSTATUS status = STATUS_TIMEOUT;
    for (int attempt = 0; attempt < 10 && status != STATUS_SUCCESS; ++attempt) {
        LARGE_INTEGER timeout;
        // Negative means relative, in units of 100 ns: one second per try, ten seconds in all.
        timeout.QuadPart = -10000000;
        status = KeWaitForSingleObject(m_thread, Executive, KernelMode, FALSE, &timeout);
    }
    if (status != STATUS_SUCCESS)
        DbgPrint("%s", "CKzkThreadWin | Destructor | Thread HAS NOT terminated\n");
    ObDereferenceObject(m_thread);
}
