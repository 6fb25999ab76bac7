// The engine's IP input/output and the factory the engine makes it with.
#pragma once

#include <unknwn.h>

// Declares a factory that makes an IP input/output object from an engine pointer and a priority;
// the engine needs only a forward declaration because it is passed by pointer.
interface IKzQuorEngine;

// {1F38D6DB-7201-42F0-A43B-71712E12322A}
KZ_DEFINE_GUID(CLSID_KzqIPInputOutputFactory, 0x1F38D6DB, 0x7201, 0x42F0, 0xA4, 0x3B, 0x71, 0x71, 0x2E, 0x12, 0x32,
               0x2A);
// {800A07B8-90FE-4589-A212-D1738F5FFFA7}
KZ_DEFINE_GUID(IID_IKzqIPInputOutputFactory, 0x800A07B8, 0x90FE, 0x4589, 0xA2, 0x12, 0xD1, 0x73, 0x8F, 0x5F, 0xFF,
               0xA7);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Adds no operations to IUnknown, so through this pointer a holder can only count references or
// query for another interface.
interface IKzIPInputOutput : public IUnknown
{
};

// CreateIPInputOutput takes slot 3, right after IUnknown's three; callers bind by table position,
// so inserting a method before it would break them.
interface IKzqIPInputOutputFactory : public IUnknown
{
    STDMETHOD(CreateIPInputOutput)(IKzQuorEngine* engine, ULONG priority, IKzIPInputOutput** inputOutput) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
