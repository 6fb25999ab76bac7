// Threads.
#include "KzThread.h"

#include <KzManagerSingleton.h>
#include <cstring>
#include <objbase.h>

namespace {

constexpr char kThreadName[] = "Orlune CKzThread";
constexpr char kNamedThreadName[] = "Orlune CKzNamedThread";

// Copies a name into a name buffer: at most 127 bytes and the terminator, cut before a
// UTF-8 character that would not fit whole. A null name is the empty name.
void CopyName(char (&buffer)[KZ_THREAD_NAME_BYTES], LPCSTR name)
{
    size_t length = name ? strnlen(name, KZ_THREAD_NAME_BYTES) : 0;
    if (length == KZ_THREAD_NAME_BYTES) {
        length = KZ_THREAD_NAME_BYTES - 1;
        // name[length] is the first byte left out: while it continues a character, the
        // character's earlier bytes go too.
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    }
    if (length > 0)
        memcpy(buffer, name, length);
    buffer[length] = 0;
}

} // namespace

// --- CKzThread ---

CKzThread::CKzThread() : m_dwThreadId(0)
{
    CopyName(m_szName, kThreadName);
}

CKzThread::~CKzThread()
{
    WaitForEnd();
    // The handle object closes the handle.
}

void CKzThread::WaitForEnd()
{
    if (!m_hHandle || m_dwThreadId == GetCurrentThreadId())
        return;
    try {
        CKzHandleSyncObject::Wait(INFINITE);
    } catch (...) {
    }
}

void CKzThread::Create(KZ_THREAD_ROUTINE routine, void* argument, bool createSuspended, DWORD stackSize,
                       bool sharedSecurity)
{
    if (!routine)
        throw CKzThreadException("CKzThread::Create -> invalid thread function pointer");
    if (m_hHandle)
        throw CKzThreadException("CKzThread::Create -> thread was already created");

    unsigned flags = 0;
    if (createSuspended)
        flags |= CREATE_SUSPENDED;
    if (stackSize != 0)
        flags |= STACK_SIZE_PARAM_IS_A_RESERVATION;
    unsigned threadId = 0;
    const uintptr_t thread = _beginthreadex(sharedSecurity ? KzSharedObjectSecurity() : nullptr, stackSize, routine,
                                            argument, flags, &threadId);
    AttachHandle(reinterpret_cast<HANDLE>(thread));
    m_dwThreadId = thread ? threadId : 0;

    ApplyThreadName();

    if (!m_hHandle)
        throw CKzThreadException("CKzThread::Create -> could not create a thread");
}

void CKzThread::Suspend()
{
    if (!m_hHandle)
        throw CKzThreadException("CKzThread::Suspend -> thread not created yet");
    if (SuspendThread(m_hHandle) == static_cast<DWORD>(-1))
        throw CKzThreadException("CKzThread::Suspend -> error occurred in SuspendThread");
}

void CKzThread::Resume()
{
    if (!m_hHandle)
        throw CKzThreadException("CKzThread::Resume -> thread not created yet");
    if (ResumeThread(m_hHandle) == static_cast<DWORD>(-1))
        throw CKzThreadException("CKzThread::Resume -> error occurred in ResumeThread");
}

void CKzThread::SetPriority(INT priority)
{
    if (!m_hHandle)
        throw CKzThreadException("CKzThread::SetPriority -> thread not created yet");
    if (!SetThreadPriority(m_hHandle, priority))
        throw CKzThreadException("CKzThread::SetPriority -> error occurred in SetThreadPriority");
}

DWORD_PTR CKzThread::SetAffinity(DWORD mask)
{
    if (!m_hHandle)
        throw CKzThreadException("CKzThread::SetAffinity -> thread not created yet");
    return SetThreadAffinityMask(m_hHandle, static_cast<DWORD_PTR>(mask));
}

DWORD CKzThread::GetExitCode() const
{
    if (!m_hHandle)
        throw CKzThreadException("CKzThread::GetExitCode -> thread not created yet");
    DWORD exitCode = 0;
    if (!GetExitCodeThread(m_hHandle, &exitCode))
        throw CKzThreadException("CKzThread::GetExitCode -> error occurred in GetExitCodeThread");
    return exitCode;
}

void CKzThread::ApplyThreadName()
{
    // The platform's debugger-visible name. Without a thread, or once it has ended, there
    // is nothing to name and the refusal is dropped.
    KzSetThreadName(m_dwThreadId, m_szName);
}

// --- CKzNamedThread ---

CKzNamedThread::CKzNamedThread()
{
    CopyName(m_szThreadName, kNamedThreadName);
}

CKzNamedThread::CKzNamedThread(LPCSTR name)
{
    CopyName(m_szThreadName, name);
}

void CKzNamedThread::SetName(LPCSTR name)
{
    CopyName(m_szThreadName, name);
    if (m_hHandle)
        ApplyThreadName();
}

void CKzNamedThread::ApplyThreadName()
{
    CKzInternalManagerSingleton::GetInstance();
    IKzLogManager* logManager = CKzInternalManagerSingleton::s_IKzLogManager;
    if (logManager && KzLogManagerEnableByte(logManager) == 1 && KzLogManagerThreadNameByte(logManager) == 0) {
        KzSetThreadName(m_dwThreadId, m_szThreadName);
        return;
    }
    CKzThread::ApplyThreadName();
}

// --- CKzCOMThread ---

CKzCOMThread::CKzCOMThread()
    : m_pRoutine(nullptr), m_pArgument(nullptr), m_bMultithreaded(false), m_bCOMInitialized(false),
      m_oStartedEvent(true), m_oRunEvent(true)
{
}

CKzCOMThread::~CKzCOMThread()
{
    WaitForEnd();
}

void CKzCOMThread::Create(KZ_THREAD_ROUTINE routine, void* argument, bool createSuspended, DWORD stackSize,
                          bool multithreaded)
{
    if (m_hHandle)
        throw CKzCOMThreadException("CKzCOMThread::Create -> thread was already created");
    // The wrapper would call a null routine on the new thread.
    if (!routine)
        throw CKzThreadException("CKzThread::Create -> invalid thread function pointer");
    m_pRoutine = routine;
    m_pArgument = argument;
    m_bMultithreaded = multithreaded;
    m_bCOMInitialized = false;
    CKzThread::Create(&CKzCOMThread::ThreadProc, this, false, stackSize, false);

    try {
        // The thread's end wakes the creator too: a thread that could not report its
        // start has ended without running the routine.
        CKzHandleSyncObject* started[2] = {&m_oStartedEvent, this};
        WaitForAny(started, 2, INFINITE);
        // A thread outside its apartment is ending: nothing to hold back.
        if (m_bCOMInitialized && createSuspended)
            Suspend();
    } catch (...) {
        // Never leave the thread waiting for a run signal that would not come (its owner's
        // destructor waits for it): it goes on as a running thread.
        try {
            m_oRunEvent.Set();
        } catch (...) {
        }
        throw;
    }
    m_oRunEvent.Set();

    if (!m_bCOMInitialized)
        throw CKzCOMThreadException("CKzCOMThread::Create -> COM was not initialized correctly on newly created thread");
}

unsigned __stdcall CKzCOMThread::ThreadProc(void* argument)
{
    CKzCOMThread* self = static_cast<CKzCOMThread*>(argument);
    const HRESULT hr = CoInitializeEx(nullptr, self->m_bMultithreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
    const bool initialized = SUCCEEDED(hr);
    self->m_bCOMInitialized = initialized;
    try {
        self->m_oStartedEvent.Set();
    } catch (const CKzEventException&) {
        // The creator learns of it from this thread's end: the start counts as failed.
        self->m_bCOMInitialized = false;
        if (initialized)
            CoUninitialize();
        return KZ_COM_THREAD_EXIT_NOT_INITIALIZED;
    }
    if (!initialized)
        return KZ_COM_THREAD_EXIT_NOT_INITIALIZED;

    try {
        self->m_oRunEvent.Wait(INFINITE);
    } catch (const CKzHandleSyncObjectException&) {
        // Without the run signal the routine must not start.
        CoUninitialize();
        return KZ_COM_THREAD_EXIT_NOT_INITIALIZED;
    }
    const unsigned result = self->m_pRoutine(self->m_pArgument);
    CoUninitialize();
    return result;
}
