// The frame-at-a-time codec: compresses or decompresses one frame or two fields, with or
// without VBI surfaces, from a group of pictures, and into effect-ready surfaces. Every
// call returns an HRESULT and hands its outputs back through their write completion, which
// the codec signals on each output it was given when it has really written it (also when
// it fails), possibly after the call has returned. A slot a codec does not implement
// answers KZ_E_NOT_IMPLEMENTED. Both identifiers are answered with the same pointer.
#pragma once

#include <unknwn.h>

#include "IKzEffect.h"
#include "IKzGroupOfPicturesDescriptor.h"
#include "IKzSurface.h"

// {12C543B8-ACF7-45E4-A013-F365350AD42C}
KZ_DEFINE_GUID(IID_IKzcCodec, 0x12C543B8, 0xACF7, 0x45E4, 0xA0, 0x13, 0xF3, 0x65, 0x35, 0x0A, 0xD4, 0x2C);
// {F51DC564-CA3D-4CE1-A86B-4CEF09C53246}
KZ_DEFINE_GUID(IID_IKzcCodecFx, 0xF51DC564, 0xCA3D, 0x4CE1, 0xA8, 0x6B, 0x4C, 0xEF, 0x09, 0xC5, 0x32, 0x46);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// The group arguments of the group-of-pictures forms come first, in this order: the
// group's surface, its descriptor, the open (previous) group's surface and descriptor (or
// none), and the index of the wanted frame within the group.
interface IKzcCodec : public IUnknown
{
    STDMETHOD(CompressFrame)(IKzSurface* input, IKzSurface* output) PURE;                                    // 3
    STDMETHOD(DecompressFrame)(IKzSurface* input, IKzSurface* output) PURE;                                  // 4
    STDMETHOD(CompressFields)(IKzSurface* firstField, IKzSurface* secondField, IKzSurface* output) PURE;     // 5
    STDMETHOD(DecompressFields)(IKzSurface* input, IKzSurface* firstField, IKzSurface* secondField) PURE;    // 6
    // Options by type: the value's address and the type; the query writes 1 or 0.
    STDMETHOD(GetCodecOption)(void* value, ULONG type) PURE;                                                 // 7
    STDMETHOD(SetCodecOption)(const void* value, ULONG type) PURE;                                           // 8
    STDMETHOD(IsCodecOptionSupported)(ULONG type, BYTE* supported) PURE;                                     // 9
    // Describes the group held in the surface, from the sequence-header bytes (or none).
    STDMETHOD(GetGOPDescription)(IKzGroupOfPicturesDescriptor** descriptor, IKzSurface* group,
                                 const BYTE* sequenceHeader, ULONG length) PURE;                              // 10
    // The same from a sequence-information record in (or none), filling one out.
    STDMETHOD(GetGOPDescriptionEx)(IKzGroupOfPicturesDescriptor** descriptor, IKzSurface* group,
                                   const void* sequenceInfoIn, void* sequenceInfoOut) PURE;                   // 11
    STDMETHOD(DecompressFrameFromGroupOfPictures)(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor,
                                                  IKzSurface* openGroup, IKzGroupOfPicturesDescriptor* openDescriptor,
                                                  INT frameIndex, IKzSurface* output) PURE;                   // 12
    STDMETHOD(DecompressFieldsFromGroupOfPictures)(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor,
                                                   IKzSurface* openGroup,
                                                   IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex,
                                                   IKzSurface* firstField, IKzSurface* secondField) PURE;     // 13
    STDMETHOD(CompressFrameVideoAndVbi)(IKzSurface* frame, IKzSurface* vbi, IKzSurface* output) PURE;        // 14
    STDMETHOD(DecompressFrameVideoAndVbi)(IKzSurface* input, IKzSurface* frame, IKzSurface* vbi) PURE;       // 15
    STDMETHOD(CompressFieldsVideoAndVbi)(IKzSurface* firstField, IKzSurface* firstVbi, IKzSurface* secondField,
                                         IKzSurface* secondVbi, IKzSurface* output) PURE;                     // 16
    STDMETHOD(DecompressFieldsVideoAndVbi)(IKzSurface* input, IKzSurface* firstField, IKzSurface* firstVbi,
                                           IKzSurface* secondField, IKzSurface* secondVbi) PURE;              // 17
    STDMETHOD(DecompressFrameAndVBIFromGroupOfPictures)(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor,
                                                        IKzSurface* openGroup,
                                                        IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex,
                                                        IKzSurface* frame, IKzSurface* vbi) PURE;             // 18
    STDMETHOD(DecompressFieldsAndVBIFromGroupOfPictures)(IKzSurface* group,
                                                         IKzGroupOfPicturesDescriptor* descriptor,
                                                         IKzSurface* openGroup,
                                                         IKzGroupOfPicturesDescriptor* openDescriptor,
                                                         INT frameIndex, IKzSurface* firstField,
                                                         IKzSurface* secondField, IKzSurface* firstVbi,
                                                         IKzSurface* secondVbi) PURE;                         // 19
};

// The effect-ready forms: the outputs are decoded with the effect settings applied.
interface IKzcCodecFx : public IKzcCodec
{
    STDMETHOD(DecompressFrameFx)(IKzSurface* input, IKzSurface* output, IKzEffectSettings* settings) PURE;  // 20
    STDMETHOD(DecompressFieldsFx)(IKzSurface* input, IKzSurface* firstField, IKzSurface* secondField,
                                  IKzEffectSettings* firstSettings, IKzEffectSettings* secondSettings) PURE;  // 21
    STDMETHOD(DecompressFrameFromGroupOfPicturesFX)(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor,
                                                    IKzSurface* openGroup,
                                                    IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex,
                                                    IKzSurface* output, IKzEffectSettings* settings) PURE;    // 22
    STDMETHOD(DecompressFieldsFromGroupOfPicturesFX)(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor,
                                                     IKzSurface* openGroup,
                                                     IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex,
                                                     IKzSurface* firstField, IKzSurface* secondField,
                                                     IKzEffectSettings* firstSettings,
                                                     IKzEffectSettings* secondSettings) PURE;                 // 23
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
