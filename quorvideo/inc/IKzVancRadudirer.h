// The engine's VANC radudirer and the abstractor factory the engine makes it with. Its
// own operations come with the VANC abstractors.
#pragma once

#include <unknwn.h>

interface IKzQuorEngine;

// "OrluneVideo Quor VANC Radudirer Abstractor Factory".
// {93D5A5BB-40E3-4D23-A397-F7910A173FAD}
KZ_DEFINE_GUID(CLSID_KzqVancRadudirerAbstractorFactory, 0x93D5A5BB, 0x40E3, 0x4D23, 0xA3, 0x97, 0xF7, 0x91, 0x0A, 0x17,
               0x3F, 0xAD);
// {985A157F-168B-42B1-9BB6-9039DD9F55B3}
KZ_DEFINE_GUID(IID_IKzVancRadudirerAbstractorFactory, 0x985A157F, 0x168B, 0x42B1, 0x9B, 0xB6, 0x90, 0x39, 0xDD, 0x9F,
               0x55, 0xB3);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzVancRadudirer : public IUnknown
{
};

interface IKzVancRadudirerAbstractorFactory : public IUnknown
{
    // One abstractor over count workers.
    STDMETHOD(CreateVancRadudirerAbstractor)(IKzQuorEngine* engine, ULONG count, IKzVancRadudirer** component) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
