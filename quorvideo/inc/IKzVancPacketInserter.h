// The engine's VANC packet inserter and the abstractor factory the engine makes it with. Its
// own operations come with the VANC abstractors.
#pragma once

#include <unknwn.h>

interface IKzQuorEngine;

// "OrluneVideo Quor VANC Inserter Abstractor Factory".
// {C7DAAE10-5D28-495D-BE88-CA4EFEF2F3CD}
KZ_DEFINE_GUID(CLSID_KzqVancPacketInserterAbstractorFactory, 0xC7DAAE10, 0x5D28, 0x495D, 0xBE, 0x88, 0xCA, 0x4E, 0xFE,
               0xF2, 0xF3, 0xCD);
// {A7CDF38C-CB6D-4578-AE79-319F2989BDC6}
KZ_DEFINE_GUID(IID_IKzVancPacketInserterAbstractorFactory, 0xA7CDF38C, 0xCB6D, 0x4578, 0xAE, 0x79, 0x31, 0x9F, 0x29,
               0x89, 0xBD, 0xC6);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzVancPacketInserter : public IUnknown
{
};

interface IKzVancPacketInserterAbstractorFactory : public IUnknown
{
    // One abstractor over count workers.
    STDMETHOD(CreateVancPacketInserterAbstractor)(IKzQuorEngine* engine, ULONG count,
                                                  IKzVancPacketInserter** component) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
