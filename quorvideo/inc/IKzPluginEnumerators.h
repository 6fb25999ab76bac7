// The engine's lists of the plug-ins that can serve its hardware profile: effects, frame
// codecs, streaming video codecs and streaming audio codecs. A client gets one by
// QueryInterface on the engine; every request gives a new enumerator with its own copy of
// the records and its own cursor. The records are the plug-ins' capability records, whole;
// a client creates a plug-in by the class identifier its record gives.
#pragma once

#include <unknwn.h>

#include "IKzCodecFactory.h"
#include "IKzEffect.h"

// {CF2556AF-02C8-42F4-B86C-67835F10CFE1}
KZ_DEFINE_GUID(IID_IKzEffectEnumerator, 0xCF2556AF, 0x02C8, 0x42F4, 0xB8, 0x6C, 0x67, 0x83, 0x5F, 0x10, 0xCF, 0xE1);
// {8878AF65-202B-49CC-8215-C23E818E7221}
KZ_DEFINE_GUID(IID_IKzCodecEnumerator, 0x8878AF65, 0x202B, 0x49CC, 0x82, 0x15, 0xC2, 0x3E, 0x81, 0x8E, 0x72, 0x21);
// {F3CDB97A-E27E-4A5E-A30E-615E28FC9BE9}
KZ_DEFINE_GUID(IID_IKzVideoCodecEnumerator, 0xF3CDB97A, 0xE27E, 0x4A5E, 0xA3, 0x0E, 0x61, 0x5E, 0x28, 0xFC, 0x9B,
               0xE9);
// {FC45CF79-46C9-43C5-B05B-EF597E818263}
KZ_DEFINE_GUID(IID_IKzAudioCodecEnumerator, 0xFC45CF79, 0x46C9, 0x43C5, 0xB0, 0x5B, 0xEF, 0x59, 0x7E, 0x81, 0x82,
               0x63);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// The three operations of every enumerator, on its record type. Next copies up to count
// records from the cursor on into the caller's array (room for count records; their size
// fields are not read) and advances the cursor; fetched is optional. Next answers
// KZ_E_INVALID_PARAMETER for a null array and KZ_E_END_OF_ENUM when the cursor is at or
// past the end. Skip advances the cursor without a bound.
#define KZ_DECLARE_PLUGIN_ENUMERATOR(name, record)                                                                     \
    interface name : public IUnknown                                                                                   \
    {                                                                                                                  \
        STDMETHOD(Next)(ULONG count, record * records, ULONG * fetched) PURE;                                          \
        STDMETHOD(Reset)() PURE;                                                                                       \
        STDMETHOD(Skip)(ULONG count) PURE;                                                                             \
    }

KZ_DECLARE_PLUGIN_ENUMERATOR(IKzEffectEnumerator, SKzEffectInfo);
KZ_DECLARE_PLUGIN_ENUMERATOR(IKzCodecEnumerator, SKzCodecInfo);
KZ_DECLARE_PLUGIN_ENUMERATOR(IKzVideoCodecEnumerator, SKzVideoCodecInfo);
KZ_DECLARE_PLUGIN_ENUMERATOR(IKzAudioCodecEnumerator, SKzAudioCodecInfo);

#undef KZ_DECLARE_PLUGIN_ENUMERATOR

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
