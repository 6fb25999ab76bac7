// The synchronous host buffer engines: host surface work that runs on the caller's thread
// and returns when done. The engine makes one per priority of its third list through the
// factory class below; the engines' own operations belong to the host media services.
#pragma once

#include <unknwn.h>

// The synchronous buffer engine factory class. {C7B7D0C6-A6F2-44F7-80A9-1EBF638514E2}
KZ_DEFINE_GUID(CLSID_KzcSyncBufferEngineFactory, 0xC7B7D0C6, 0xA6F2, 0x44F7, 0x80, 0xA9, 0x1E, 0xBF, 0x63, 0x85, 0x14,
               0xE2);
// {831B64A3-8C37-418D-A742-E2FB7D16FA7E}
KZ_DEFINE_GUID(IID_IKzcSyncBufferEngineFactory, 0x831B64A3, 0x8C37, 0x418D, 0xA7, 0x42, 0xE2, 0xFB, 0x7D, 0x16, 0xFA,
               0x7E);

interface IKzQuorEngine;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// One synchronous buffer engine; its operations come with the host media services.
interface IKzSyncBufferEngine : public IUnknown
{
};

interface IKzcSyncBufferEngineFactory : public IUnknown
{
    // A synchronous buffer engine for the engine whose work runs at the priority.
    STDMETHOD(CreateSyncBufferEngine)(IKzQuorEngine* engine, ULONG priority, IKzSyncBufferEngine** syncEngine) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
