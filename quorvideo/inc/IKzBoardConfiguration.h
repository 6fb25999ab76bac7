// The board configuration of the streams, made on the profile that has one; its private
// interface takes the engine.
#pragma once

#include <unknwn.h>

interface IKzQuorEngine;

// "Quor Board Configuration".
// {2E64EC7B-2588-4DAE-92B9-A32EA428BCBA}
KZ_DEFINE_GUID(CLSID_KzQuorBoardConfiguration, 0x2E64EC7B, 0x2588, 0x4DAE, 0x92, 0xB9, 0xA3, 0x2E, 0xA4, 0x28, 0xBC,
               0xBA);
// {BC5E3079-20CD-4C3A-A056-3029CAFF1720}
KZ_DEFINE_GUID(IID_IKzBoardConfiguration, 0xBC5E3079, 0x20CD, 0x4C3A, 0xA0, 0x56, 0x30, 0x29, 0xCA, 0xFF, 0x17, 0x20);
// {CE8DBF03-889F-4A32-96FC-FC65D70495D6}
KZ_DEFINE_GUID(IID_IKzBoardConfigurationPrivate, 0xCE8DBF03, 0x889F, 0x4A32, 0x96, 0xFC, 0xFC, 0x65, 0xD7, 0x04, 0x95,
               0xD6);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzBoardConfiguration : public IUnknown
{
};

interface IKzBoardConfigurationPrivate : public IUnknown
{
    // Operations the engine does not call.
    STDMETHOD(Reserved3)() PURE;
    STDMETHOD(Reserved4)() PURE;
    STDMETHOD(Reserved5)() PURE;
    STDMETHOD(Reserved6)() PURE;
    STDMETHOD(Reserved7)() PURE;
    STDMETHOD(Reserved8)() PURE;
    STDMETHOD(Reserved9)() PURE;
    STDMETHOD(SetEngine)(IKzQuorEngine* engine) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
