// A pooled block of stream user data (at most 128 bytes) passed from one processing step
// to the next. The element comes back from its pool with a zeroed buffer.
#pragma once

#include <unknwn.h>

// {1ADB311C-EB02-4A43-B9B4-670B5EE7FECF}
KZ_DEFINE_GUID(IID_IKzqUserDataElement, 0x1ADB311C, 0xEB02, 0x4A43, 0xB9, 0xB4, 0x67, 0x0B, 0x5E, 0xE7, 0xFE, 0xCF);

// The bytes of an element's buffer.
#define KZQ_USER_DATA_BUFFER_SIZE 128

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzqUserDataElement : public IUnknown
{
    // The element's buffer of KZQ_USER_DATA_BUFFER_SIZE bytes; writers may fill it directly.
    STDMETHOD_(BYTE*, GetUserData)() PURE;
    // The byte length given to the last SetUserData (0 while the element is fresh).
    STDMETHOD(GetUserDataSize)(ULONG* size) PURE;
    // Zeroes the buffer and copies length bytes (1 to 128) to its start.
    STDMETHOD(SetUserData)(const void* source, ULONG length) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
