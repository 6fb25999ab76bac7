// The test face of the stand-in message stacks (module kzAsyncEventTestStandIns): how
// often a stack was reset, so that a test sees a stack go back to the message manager's
// pool after a graph message was delivered with it.
#pragma once

#include <unknwn.h>

// {6B0C5E2A-93F4-4D1E-A7C8-2F51D0B94E17}
KZ_DEFINE_GUID(IID_IKzTestMessageStackProbe, 0x6B0C5E2A, 0x93F4, 0x4D1E, 0xA7, 0xC8, 0x2F, 0x51, 0xD0, 0xB9, 0x4E, 0x17);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzTestMessageStackProbe : public IUnknown
{
    STDMETHOD_(ULONG, GetResetCount)() PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
