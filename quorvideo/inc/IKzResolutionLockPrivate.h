// The engine creator's lock on high-definition resolutions of the boards that need a
// high-definition break-out box for them.
#pragma once

#include <unknwn.h>

// {3B7F4AA3-5DE6-4BE0-93E9-F41CE0E7CAA5}
KZ_DEFINE_GUID(IID_IKzResolutionLockPrivate, 0x3B7F4AA3, 0x5DE6, 0x4BE0, 0x93, 0xE9, 0xF4, 0x1C, 0xE0, 0xE7, 0xCA,
               0xA5);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzResolutionLockPrivate : public IUnknown
{
    // Lifts the rule for every later engine creation of the process; S_OK. Nothing sets it
    // again.
    STDMETHOD(Unlock)() PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
