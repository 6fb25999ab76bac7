// The initialisation face of the process-wide managers: the central manager creates each
// manager by class identifier asking for this interface and calls Initialize once, right
// after the creation.
#pragma once

#include <unknwn.h>

// {01EF8005-0F4D-4D97-98A4-B33A5D0A773E}
KZ_DEFINE_GUID(IID_IKzManagerInitializer, 0x01EF8005, 0x0F4D, 0x4D97, 0x98, 0xA4, 0xB3, 0x3A, 0x5D, 0x0A, 0x77, 0x3E);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzManagerInitializer : public IUnknown
{
    STDMETHOD(Initialize)() PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
