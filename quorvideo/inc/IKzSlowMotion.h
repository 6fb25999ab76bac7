// The engine's slow motion and the abstractor factory the engine makes it with. The
// component's own operations come with the slow motion abstractor.
#pragma once

#include <unknwn.h>

interface IKzQuorEngine;

// "OrluneVideo Quor SlowMotion Abstractor Factory".
// {B4539E78-0EAC-4E72-BFE8-F29BC1015627}
KZ_DEFINE_GUID(CLSID_KzqSlowMotionAbstractorFactory, 0xB4539E78, 0x0EAC, 0x4E72, 0xBF, 0xE8, 0xF2, 0x9B, 0xC1, 0x01,
               0x56, 0x27);
// {D174DB12-CFEB-4C21-B760-94DCB6BB8BA8}
KZ_DEFINE_GUID(IID_IKzSlowMotionAbstractorFactory, 0xD174DB12, 0xCFEB, 0x4C21, 0xB7, 0x60, 0x94, 0xDC, 0xB6, 0xBB, 0x8B,
               0xA8);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzSlowMotion : public IUnknown
{
};

interface IKzSlowMotionAbstractorFactory : public IUnknown
{
    // One abstractor over count slow motions, one per priority given.
    STDMETHOD(CreateSlowMotionAbstractor)(IKzQuorEngine* engine, ULONG count, const ULONG* priorities,
                                          IKzSlowMotion** slowMotion) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
