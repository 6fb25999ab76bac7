// The engine's de-interlacer context as the engine's own copy engines read it: the
// on-board work buffer that the context reserved for the de-interlacer when the engine
// created it. Clients hold the context as a bare IUnknown; the engine tells its own
// contexts from other objects by this private identifier.
#pragma once

#include <unknwn.h>

// {EB9DE784-B1AA-47ED-A527-F38A2CE54C79}
KZ_DEFINE_GUID(IID_IKzqDeInterlacerContextPrivate, 0xEB9DE784, 0xB1AA, 0x47ED, 0xA5, 0x27, 0xF3, 0x8A, 0x2C, 0xE5,
               0x4C, 0x79);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzqDeInterlacerContextPrivate : public IUnknown
{
    // The 32-bit location of the work buffer that the memory-manager driver returned;
    // KZ_E_OUT_OF_MEMORY when the context holds none.
    STDMETHOD(GetLocation)(ULONG* location) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
