// The interfaces of the pools: the factory that makes a pool's elements, and the pool
// itself. A pool answers IID_IKzPoolManager and IID_IKzPoolManager2 with the same table,
// which holds all four operations.
#pragma once

#include <unknwn.h>

// {F75CB080-7EE6-4E8F-BCAC-5F5F521EEE7E}
KZ_DEFINE_GUID(IID_IKzPoolManager, 0xF75CB080, 0x7EE6, 0x4E8F, 0xBC, 0xAC, 0x5F, 0x5F, 0x52, 0x1E, 0xEE, 0x7E);
// {78F8FEB4-2C7F-4828-BB40-8748F61B53DE}
KZ_DEFINE_GUID(IID_IKzPoolManager2, 0x78F8FEB4, 0x2C7F, 0x4828, 0xBB, 0x40, 0x87, 0x48, 0xF6, 0x1B, 0x53, 0xDE);
// {F794C056-F11F-4F63-9980-F02C581F101E}
KZ_DEFINE_GUID(IID_IKzPoolAllocator, 0xF794C056, 0xF11F, 0x4F63, 0x99, 0x80, 0xF0, 0x2C, 0x58, 0x1F, 0x10, 0x1E);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Makes the elements of a pool.
interface IKzPoolAllocator : public IUnknown
{
    // Creates one element and stores its IUnknown through element, with the element's
    // count at 1: that reference becomes the pool's.
    STDMETHOD(Allocate)(IUnknown** element) PURE;
    // The byte size of one element; 0 when the allocator gives none.
    STDMETHOD_(ULONG, GetElementSize)() { return 0; }
};

interface IKzPoolManager : public IUnknown
{
    // An element whose reference the caller owns; it returns to the pool at its last
    // outside release.
    STDMETHOD(GetElement)(IUnknown** element) PURE;
};

interface IKzPoolManager2 : public IKzPoolManager
{
    // Elements out of the pool now.
    STDMETHOD_(ULONG, GetNumberOfElementsInUse)() PURE;
    // The largest number of elements out of the pool at one time.
    STDMETHOD_(ULONG, GetMaxNumberOfElementsInUse)() PURE;
    // Elements waiting in the pool.
    STDMETHOD_(ULONG, GetNumberOfFreeElements)() PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
