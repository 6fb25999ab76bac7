// The engine creator: the first object a client of the engine creates. It builds engines
// for a hardware profile; every engine keeps a reference on the creator that made it.
#pragma once

#include <unknwn.h>

#include "KzQuorEngineRecords.h"

// "OrluneVideo Quor Engine Creator". {1C949E36-592C-41EE-BAA3-F10986465164}
KZ_DEFINE_GUID(CLSID_KzQuorEngineCreator, 0x1C949E36, 0x592C, 0x41EE, 0xBA, 0xA3, 0xF1, 0x09, 0x86, 0x46, 0x51, 0x64);
// {E955E8BC-E8DB-42C6-9F15-75AE9F8ACC12}
KZ_DEFINE_GUID(IID_IKzQuorEngineCreator, 0xE955E8BC, 0xE8DB, 0x42C6, 0x9F, 0x15, 0x75, 0xAE, 0x9F, 0x8A, 0xCC, 0x12);

interface IKzQuorEngine;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzQuorEngineCreator : public IUnknown
{
    // An engine without processor serializers, with the description's priority lists.
    STDMETHOD(CreateEngine)(const SKzQuorEngineBasicCreationDescription* description, IKzQuorEngine** engine) PURE;
    // An engine with processor serializers; every priority list holds the one priority.
    STDMETHOD(CreateEngine)(ULONG profileType, ULONG boardIndex, const SKzResolutionDescription* resolution,
                            LONG threadPriority, IKzQuorEngine** engine) PURE;
    // The same with a limit on the processing threads and their processor mask.
    STDMETHOD(CreateEngine)(ULONG profileType, ULONG boardIndex, const SKzResolutionDescription* resolution,
                            LONG threadPriority, LONG maximumProcessingThreads, ULONG processorAffinityMask,
                            IKzQuorEngine** engine) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
