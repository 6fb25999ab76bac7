// The engine's VANC packet extractor and the abstractor factory the engine makes it with. Its
// own operations come with the VANC abstractors.
#pragma once

#include <unknwn.h>

interface IKzQuorEngine;

// "OrluneVideo Quor VANC Extractor Abstractor Factory".
// {40F911AA-87D4-4949-AFAC-5111FD7E8EB2}
KZ_DEFINE_GUID(CLSID_KzqVancPacketExtractorAbstractorFactory, 0x40F911AA, 0x87D4, 0x4949, 0xAF, 0xAC, 0x51, 0x11, 0xFD,
               0x7E, 0x8E, 0xB2);
// {22A3FF47-1C6C-446F-BB2A-34AF99DBAA8C}
KZ_DEFINE_GUID(IID_IKzVancPacketExtractorAbstractorFactory, 0x22A3FF47, 0x1C6C, 0x446F, 0xBB, 0x2A, 0x34, 0xAF, 0x99,
               0xDB, 0xAA, 0x8C);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzVancPacketExtractor : public IUnknown
{
};

interface IKzVancPacketExtractorAbstractorFactory : public IUnknown
{
    // One abstractor over count workers.
    STDMETHOD(CreateVancPacketExtractorAbstractor)(IKzQuorEngine* engine, ULONG count,
                                                   IKzVancPacketExtractor** component) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
