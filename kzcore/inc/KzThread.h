// Threads: the worker threads of every user-mode deliverable. A thread object is a
// handle object whose handle is the thread's: waiting on it waits for the thread to end,
// and destroying it waits too, so an owner makes the routine return before it destroys
// the object. Failures are thrown as CKzThreadException (CKzCOMThreadException for the
// COM thread) with fixed texts; the object keeps its state (no thread, or the running one).
//
// Create, Suspend, Resume, SetPriority, SetAffinity and GetExitCode are the owner's; the
// classes take no lock. Wait may be called from several threads at once.
#pragma once

#include <windows.h>

#include "KzSync.h"

// The run-time library's thread-start form: one pointer-sized argument, a 32-bit exit code.
typedef unsigned(__stdcall* KZ_THREAD_ROUTINE)(void* argument);

// The name buffers: 127 bytes of text and the terminator.
#define KZ_THREAD_NAME_BYTES 128
// Exit code of a COM thread whose apartment could not be entered (the routine never ran).
#define KZ_COM_THREAD_EXIT_NOT_INITIALIZED 0xBAD

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class CKzThread : public CKzHandleSyncObject
{
public:
    // No thread yet, id 0, name "Orlune CKzThread".
    CKzThread();
    // Waits for the thread to end (a failing wait is dropped), then closes its handle. The
    // thread itself cannot wait for its own end: destroyed from its own routine, the object
    // only lets go of the handle.
    ~CKzThread() override;
    CKzThread(const CKzThread&) = delete;
    CKzThread& operator=(const CKzThread&) = delete;

    // Starts routine(argument) through the run-time library's thread start. stackSize, when
    // not 0, is the reserved stack; sharedSecurity gives the thread the shared-object
    // security. The thread gets its debugger name, also when the start failed.
    void Create(KZ_THREAD_ROUTINE routine, void* argument, bool createSuspended, DWORD stackSize, bool sharedSecurity);

    void Suspend();
    void Resume();
    // A Win32 thread priority level (THREAD_PRIORITY_*).
    void SetPriority(INT priority);
    // Binds the thread to processors 0..31 of the mask; the previous mask, 0 on failure.
    DWORD_PTR SetAffinity(DWORD mask);
    // STILL_ACTIVE while the thread runs, then its exit code.
    DWORD GetExitCode() const;

    // Gives the thread its debugger-visible name (here the base name). Never fails.
    virtual void ApplyThreadName();

protected:
    // The destructors' wait: for the thread's end, unless there is no thread or the caller
    // is the thread itself; errors are dropped.
    void WaitForEnd();

    char m_szName[KZ_THREAD_NAME_BYTES];
    DWORD m_dwThreadId;
};

// A thread with a debugger name of its own. The name shows only while the process's log
// manager is enabled and its byte after the enable byte is 0; otherwise the thread carries
// the base name "Orlune CKzThread".
class CKzNamedThread : public CKzThread
{
public:
    // Name "Orlune CKzNamedThread".
    CKzNamedThread();
    // Names longer than 127 bytes are cut there (never inside a UTF-8 character); a null
    // name is the empty name.
    explicit CKzNamedThread(LPCSTR name);

    // Takes the name (cut as above) and, when the thread exists, applies it at once.
    void SetName(LPCSTR name);

    void ApplyThreadName() override;

protected:
    char m_szThreadName[KZ_THREAD_NAME_BYTES];
};

// A thread whose routine runs inside a COM apartment of its own. Create returns only after
// the new thread has entered the apartment, and can suspend it before the routine starts.
class CKzCOMThread : public CKzThread
{
public:
    // Throws CKzEventException when one of the two handshake events cannot be made.
    CKzCOMThread();
    // Waits for the thread first: until its routine starts it reads this object's events.
    ~CKzCOMThread() override;

    // multithreaded: the multithreaded apartment, else a single-threaded one. Throws
    // CKzCOMThreadException when COM could not be initialised on the new thread, which
    // then ends with KZ_COM_THREAD_EXIT_NOT_INITIALIZED without running the routine.
    void Create(KZ_THREAD_ROUTINE routine, void* argument, bool createSuspended, DWORD stackSize, bool multithreaded);

protected:
    // Runs on the new thread; its argument is the CKzCOMThread.
    static unsigned __stdcall ThreadProc(void* argument);

    KZ_THREAD_ROUTINE m_pRoutine;
    void* m_pArgument;
    bool m_bMultithreaded;
    bool m_bCOMInitialized;
    CKzEvent m_oStartedEvent;
    CKzEvent m_oRunEvent;
};

// A thread whose routine is a member function of an object, its result the exit code.
// The member pointer carries its own this-adjustment where T has several bases.
template <class T>
class CKzThreadRedirector : public CKzThread
{
public:
    typedef DWORD (T::*ThreadMethod)();

    CKzThreadRedirector() : m_pObject(nullptr), m_pfnMethod(nullptr) {}
    // The thread reads the object and member pointers when it starts.
    ~CKzThreadRedirector() override { WaitForEnd(); }

    void Create(T* object, ThreadMethod method, bool createSuspended, DWORD stackSize)
    {
        if (!object || !method)
            throw CKzThreadException("CKzThreadRedirector<T>::Create -> invalid parameters");
        // Refused before the pointers are stored: the running thread may not have read them.
        if (m_hHandle)
            throw CKzThreadException("CKzThread::Create -> thread was already created");
        m_pObject = object;
        m_pfnMethod = method;
        CKzThread::Create(&CKzThreadRedirector::ThreadProc, this, createSuspended, stackSize, false);
    }

protected:
    static unsigned __stdcall ThreadProc(void* argument)
    {
        CKzThreadRedirector* self = static_cast<CKzThreadRedirector*>(argument);
        return (self->m_pObject->*self->m_pfnMethod)();
    }

    T* m_pObject;
    ThreadMethod m_pfnMethod;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
