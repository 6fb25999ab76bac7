// The board input/output objects as the engine makes them: created with their private
// interface, initialised with the engine, then asked for their public face.
#pragma once

#include <unknwn.h>

interface IKzQuorEngine;

// "Quor Input/Output".
// {8418AD7B-E01A-44DE-8B50-F7E95B82AA50}
KZ_DEFINE_GUID(CLSID_KzQuorInputOutput, 0x8418AD7B, 0xE01A, 0x44DE, 0x8B, 0x50, 0xF7, 0xE9, 0x5B, 0x82, 0xAA, 0x50);
// "Quor Input/Output Independent".
// {D11A272D-6623-4856-9D4B-0A92665FAE0B}
KZ_DEFINE_GUID(CLSID_KzQuorInputOutputIndependent, 0xD11A272D, 0x6623, 0x4856, 0x9D, 0x4B, 0x0A, 0x92, 0x66, 0x5F, 0xAE,
               0x0B);
// "Quor Input/Output Independent (USB)".
// {979564C6-6F8E-425F-B928-FD856408ACA6}
KZ_DEFINE_GUID(CLSID_KzQuorInputOutputIndependentUsb, 0x979564C6, 0x6F8E, 0x425F, 0xB9, 0x28, 0xFD, 0x85, 0x64, 0x08,
               0xAC, 0xA6);
// {6C70A940-0DCF-4616-9F9A-C48EE1EC772D}
KZ_DEFINE_GUID(IID_IKzInputOutputPrivate, 0x6C70A940, 0x0DCF, 0x4616, 0x9F, 0x9A, 0xC4, 0x8E, 0xE1, 0xEC, 0x77, 0x2D);
// {A6BE5A5A-6679-4224-AD57-B8FC9E3D63F3}
KZ_DEFINE_GUID(IID_IKzInputOutput, 0xA6BE5A5A, 0x6679, 0x4224, 0xAD, 0x57, 0xB8, 0xFC, 0x9E, 0x3D, 0x63, 0xF3);
// {C2AEC6CC-228D-44DB-899F-4950512FC392}
KZ_DEFINE_GUID(IID_IKzInputOutputIndependent, 0xC2AEC6CC, 0x228D, 0x44DB, 0x89, 0x9F, 0x49, 0x50, 0x51, 0x2F, 0xC3,
               0x92);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzInputOutput : public IUnknown
{
};

interface IKzInputOutputIndependent : public IUnknown
{
};

interface IKzInputOutputPrivate : public IUnknown
{
    // An operation the engine does not call.
    STDMETHOD(Reserved3)() PURE;
    STDMETHOD(Initialize)(IKzQuorEngine* engine) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
