// Per-thread apartment state with process-wide counts. Nothing is marshalled: every
// server is "Both", so the apartment only decides whether COM may be used at all.
#include "apartment.h"

#include <atomic>

#include "objbase.h"

namespace kzcom {
namespace {

// Threads that are in an apartment, and those of them in the multithreaded one.
std::atomic<int> g_threadsInApartments{0};
std::atomic<int> g_multithreadedThreads{0};

struct ThreadApartment {
    int initCount = 0;
    bool multithreaded = false;

    // A thread that ends without its CoUninitialize calls leaves the counts; the
    // servers stay loaded (as Windows leaves them until the process uninitialises).
    ~ThreadApartment()
    {
        if (initCount > 0)
            Leave();
    }

    bool Leave()
    {
        initCount = 0;
        if (multithreaded)
            g_multithreadedThreads.fetch_sub(1);
        return g_threadsInApartments.fetch_sub(1) == 1;
    }
};

thread_local ThreadApartment t_apartment;

constexpr DWORD kKnownFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

} // namespace

HRESULT EnterApartment(DWORD coInit)
{
    if (coInit & ~kKnownFlags)
        return E_INVALIDARG;
    const bool multithreaded = (coInit & COINIT_APARTMENTTHREADED) == 0;
    ThreadApartment& self = t_apartment;
    if (self.initCount > 0) {
        if (self.multithreaded != multithreaded)
            return RPC_E_CHANGED_MODE;
        ++self.initCount;
        return S_FALSE;
    }
    self.initCount = 1;
    self.multithreaded = multithreaded;
    g_threadsInApartments.fetch_add(1);
    if (multithreaded)
        g_multithreadedThreads.fetch_add(1);
    return S_OK;
}

bool LeaveApartment()
{
    ThreadApartment& self = t_apartment;
    if (self.initCount == 0)
        return false;
    if (--self.initCount > 0)
        return false;
    return self.Leave();
}

Apartment CurrentApartment()
{
    const ThreadApartment& self = t_apartment;
    if (self.initCount > 0)
        return self.multithreaded ? Apartment::MultiThreaded : Apartment::SingleThreaded;
    return g_multithreadedThreads.load() > 0 ? Apartment::MultiThreaded : Apartment::None;
}

} // namespace kzcom
