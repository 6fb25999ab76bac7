// The one object per process of a COM class that every client of the process shares (the
// settings and message managers): the class-table create routine hands out the same
// object until its last release, and creation and the last release run under one lock, so
// a creation request never receives an object that is being destroyed.
//
// The lock is a constant-initialised, trivially destructible static: it is usable from the
// first call and has no destructor, so a last release that comes from another module's
// teardown at process exit still finds it (and nothing is left on the heap when the module
// unloads).
#pragma once

#include <mutex>
#include <new>
#include <type_traits>

#include "KzUnknown.h"

template <class T>
class TKzProcessObject
{
public:
    // The create routine's work: CLASS_E_NOAGGREGATION for an outer object (every client
    // shares the object, so none may own it), the existing object, or a new one made with
    // new T(result); E_OUTOFMEMORY when it cannot be made.
    static INonDelegatingUnknown* GetOrCreate(IUnknown* outer, HRESULT* result)
    {
        if (outer) {
            if (result)
                *result = CLASS_E_NOAGGREGATION;
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(Lock());
        if (!s_pInstance) {
            try {
                s_pInstance = new (std::nothrow) T(result);
            } catch (...) {
                s_pInstance = nullptr;
            }
            if (!s_pInstance) {
                if (result)
                    *result = E_OUTOFMEMORY;
                return nullptr;
            }
        }
        return static_cast<CKzUnknown*>(s_pInstance);
    }

    // The object's NonDelegatingRelease: the count falls under the lock, and at 0 the
    // object is forgotten and destroyed.
    static ULONG Release(T* object, volatile LONG* count)
    {
        LONG remaining;
        {
            std::lock_guard<std::mutex> lock(Lock());
            remaining = InterlockedDecrement(count);
            if (remaining == 0 && s_pInstance == object)
                s_pInstance = nullptr;
        }
        if (remaining == 0) {
            // Back to 1 while the object destroys itself, so that an AddRef and Release
            // pair made on the way cannot start a second destruction.
            InterlockedIncrement(count);
            delete object;
            return 0;
        }
        return remaining < 2 ? 1 : static_cast<ULONG>(remaining);
    }

    // The object of this process, or null.
    static T* Instance() { return s_pInstance; }

private:
    static std::mutex& Lock()
    {
        static_assert(std::is_trivially_destructible_v<std::mutex>);
        static constinit std::mutex lock;
        return lock;
    }

    static inline T* s_pInstance = nullptr;
};
