// The abstractor factory that makes the engine's host buffer engine.
#pragma once

#include <IKzHostBufferEngine.h>

interface IKzQuorEngine;

// "OrluneVideo Quor HostBufferEngine Abstractor Factory".
// {15BF1CF0-FD98-4B68-8F68-B1D4B3BCB1D1}
KZ_DEFINE_GUID(CLSID_KzqHostBufferEngineAbstractorFactory, 0x15BF1CF0, 0xFD98, 0x4B68, 0x8F, 0x68, 0xB1, 0xD4, 0xB3,
               0xBC, 0xB1, 0xD1);
// {8D0DD8EF-F942-4003-914A-35996A8F4426}
KZ_DEFINE_GUID(IID_IKzHostBufferEngineAbstractorFactory, 0x8D0DD8EF, 0xF942, 0x4003, 0x91, 0x4A, 0x35, 0x99, 0x6A, 0x8F,
               0x44, 0x26);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzHostBufferEngineAbstractorFactory : public IUnknown
{
    // One abstractor over count host buffer engines, one per priority given.
    STDMETHOD(CreateHostBufferEngineAbstractor)(IKzQuorEngine* engine, ULONG count, const ULONG* priorities,
                                                IKzHostBufferEngine** engineOut) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
