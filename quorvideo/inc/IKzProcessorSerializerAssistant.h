// The factory of the processor serializer's assistant: it makes the CPU manager the
// assistant shares its processors with, then the assistant over the processor serializer.
#pragma once

#include <IKzProcessorSerializer.h>

interface IKzQuorEngine;

// "Quor Processor Serializer Assistant Factory".
// {18CF6536-5917-4F41-81C1-95CA55060ECE}
KZ_DEFINE_GUID(CLSID_KzqProcessorSerializerAssistantFactory, 0x18CF6536, 0x5917, 0x4F41, 0x81, 0xC1, 0x95, 0xCA, 0x55,
               0x06, 0x0E, 0xCE);
// {09541676-B0F5-48FB-AF5F-B74912BAE970}
KZ_DEFINE_GUID(IID_IKzProcessorSerializerAssistantFactory, 0x09541676, 0xB0F5, 0x48FB, 0xAF, 0x5F, 0xB7, 0x49, 0x12,
               0xBA, 0xE9, 0x70);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzProcessorSerializerAssistantFactory : public IUnknown
{
    STDMETHOD(CreateCPUManager)(IKzQuorEngine* engine, IKzCPUManager** cpuManager) PURE;
    STDMETHOD(CreateProcessorSerializerAssistant)(IKzQuorEngine* engine, IKzProcessorSerializer* serializer,
                                                  IKzCPUManager* cpuManager, LONG priority,
                                                  IKzProcessorSerializer2** assistant) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
