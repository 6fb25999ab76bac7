// The decompression requests of a frame codec as queued operations: one compressed surface
// (or, for long-GOP material, a whole group of pictures) decompressed into a frame or two
// fields, with or without VBI surfaces, and into effect-ready surfaces. Each waits for its
// compressed input alone (the group surface for the group kinds; the open group is only
// passed on), calls the codec with the output aliases and completes every output it took
// when the codec has completed their aliases. With several outputs the ordering key is the
// smallest of the aliases' time stamps.
//
// The group kinds with optional outputs take only the sets that their Execute serves: the
// fields kind either field or both, the frame-and-VBI kind both or nothing, the
// fields-and-VBI kind all four or one field with its own VBI. Any other set is refused
// before an output is touched, and a request with no usable output fails and is not cued.
#pragma once

#include <IKzEffect.h>
#include <IKzGroupOfPicturesDescriptor.h>
#include <IKzcCodec.h>

#include "KzqSerializedOperation.h"

// What the group kinds hold beside the frame: the group's descriptor, the open group's
// surface and descriptor (held and passed on, never waited for) and the frame index.
class CKzqGroupOfPicturesArguments
{
public:
    void Store(IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
               IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex);
    void Clear();

    IKzGroupOfPicturesDescriptor* Descriptor() const { return m_oDescriptor; }
    IKzSurface* OpenGroup() const { return m_oOpenGroup; }
    IKzGroupOfPicturesDescriptor* OpenDescriptor() const { return m_oOpenDescriptor; }
    INT FrameIndex() const { return static_cast<INT>(m_i64FrameIndex); }

private:
    TKzSmartPtr<IKzGroupOfPicturesDescriptor> m_oDescriptor;
    TKzSmartPtr<IKzSurface> m_oOpenGroup;
    TKzSmartPtr<IKzGroupOfPicturesDescriptor> m_oOpenDescriptor;
    LONGLONG m_i64FrameIndex = 0;
};

// Declares a kind of the frame: its constructor, its class name and its codec call.
#define KZQ_DECOMPRESSION_KIND(name)                                                                          \
    name() : TKzqSerializedOperation(u## #name) {}                                                                     \
    static const char* ClassName() { return #name; }                                                                   \
    HRESULT Process();

class CKzqDecompressFrameOperation
    : public TKzqSerializedOperation<CKzqDecompressFrameOperation, 1, 1, IKzcCodecFx>
{
public:
    KZQ_DECOMPRESSION_KIND(CKzqDecompressFrameOperation)
    HRESULT PrepareOperation(IKzSurface* input, IKzSurface* frame, IKzcCodecFx* codec, IKzAvContentPool* aliases);
};

class CKzqDecompressFieldsOperation
    : public TKzqSerializedOperation<CKzqDecompressFieldsOperation, 1, 2, IKzcCodecFx>
{
public:
    KZQ_DECOMPRESSION_KIND(CKzqDecompressFieldsOperation)
    HRESULT PrepareOperation(IKzSurface* input, IKzSurface* firstField, IKzSurface* secondField, IKzcCodecFx* codec,
                             IKzAvContentPool* aliases);
};

class CKzqDecompressFrameAndVbiOperation
    : public TKzqSerializedOperation<CKzqDecompressFrameAndVbiOperation, 1, 2, IKzcCodecFx>
{
public:
    KZQ_DECOMPRESSION_KIND(CKzqDecompressFrameAndVbiOperation)
    HRESULT PrepareOperation(IKzSurface* input, IKzSurface* frame, IKzSurface* vbi, IKzcCodecFx* codec,
                             IKzAvContentPool* aliases);
};

// Outputs in completion order: first field, second field, first VBI, second VBI; the
// second field's picture and VBI aliases are stamped as second-field surfaces.
class CKzqDecompressFieldsAndVbiOperation
    : public TKzqSerializedOperation<CKzqDecompressFieldsAndVbiOperation, 1, 4, IKzcCodecFx>
{
public:
    KZQ_DECOMPRESSION_KIND(CKzqDecompressFieldsAndVbiOperation)
    HRESULT PrepareOperation(IKzSurface* input, IKzSurface* firstField, IKzSurface* firstVbi,
                             IKzSurface* secondField, IKzSurface* secondVbi, IKzcCodecFx* codec,
                             IKzAvContentPool* aliases);
    static ULONG AliasPolarity(ULONG index);
};

class CKzqDecompressFrameFxOperation
    : public TKzqSerializedOperation<CKzqDecompressFrameFxOperation, 1, 1, IKzcCodecFx>
{
public:
    KZQ_DECOMPRESSION_KIND(CKzqDecompressFrameFxOperation)
    HRESULT PrepareOperation(IKzSurface* input, IKzSurface* frame, IKzEffectSettings* settings, IKzcCodecFx* codec,
                             IKzAvContentPool* aliases);
    void ResetKind() { m_oSettings = nullptr; }

private:
    TKzSmartPtr<IKzEffectSettings> m_oSettings;
};

class CKzqDecompressFieldsFxOperation
    : public TKzqSerializedOperation<CKzqDecompressFieldsFxOperation, 1, 2, IKzcCodecFx>
{
public:
    KZQ_DECOMPRESSION_KIND(CKzqDecompressFieldsFxOperation)
    HRESULT PrepareOperation(IKzSurface* input, IKzSurface* firstField, IKzSurface* secondField,
                             IKzEffectSettings* firstSettings, IKzEffectSettings* secondSettings, IKzcCodecFx* codec,
                             IKzAvContentPool* aliases);
    void ResetKind();

private:
    TKzSmartPtr<IKzEffectSettings> m_oFirstSettings;
    TKzSmartPtr<IKzEffectSettings> m_oSecondSettings;
};

class CKzqDecompressFrameFromGOPOperation
    : public TKzqSerializedOperation<CKzqDecompressFrameFromGOPOperation, 1, 1, IKzcCodecFx>
{
public:
    KZQ_DECOMPRESSION_KIND(CKzqDecompressFrameFromGOPOperation)
    HRESULT PrepareOperation(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
                             IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* frame,
                             IKzcCodecFx* codec, IKzAvContentPool* aliases);
    void ResetKind() { m_oGroup.Clear(); }

private:
    CKzqGroupOfPicturesArguments m_oGroup;
};

// Either field may be left out (a one-field decode).
class CKzqDecompressFieldsFromGOPOperation
    : public TKzqSerializedOperation<CKzqDecompressFieldsFromGOPOperation, 1, 2, IKzcCodecFx>
{
public:
    KZQ_DECOMPRESSION_KIND(CKzqDecompressFieldsFromGOPOperation)
    HRESULT PrepareOperation(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
                             IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* firstField,
                             IKzSurface* secondField, IKzcCodecFx* codec, IKzAvContentPool* aliases);
    static bool Serves(ULONG given) { return given != 0; }
    static const char* RefusalText() { return "--- PrepareOperation:  both field surfaces are NULL "; }
    void ResetKind() { m_oGroup.Clear(); }

private:
    CKzqGroupOfPicturesArguments m_oGroup;
};

// The frame and its VBI come as a pair.
class CKzqDecompressFrameAndVBIFromGOPOperation
    : public TKzqSerializedOperation<CKzqDecompressFrameAndVBIFromGOPOperation, 1, 2, IKzcCodecFx>
{
public:
    KZQ_DECOMPRESSION_KIND(CKzqDecompressFrameAndVBIFromGOPOperation)
    HRESULT PrepareOperation(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
                             IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* frame,
                             IKzSurface* vbi, IKzcCodecFx* codec, IKzAvContentPool* aliases);
    static const char* RefusalText() { return "--- PrepareOperation:  frame or VBI is NULL"; }
    void ResetKind() { m_oGroup.Clear(); }

private:
    CKzqGroupOfPicturesArguments m_oGroup;
};

// Outputs: first field, second field, first VBI, second VBI; all four, or one field with
// its own VBI.
class CKzqDecompressFieldsAndVBIFromGOPOperation
    : public TKzqSerializedOperation<CKzqDecompressFieldsAndVBIFromGOPOperation, 1, 4, IKzcCodecFx>
{
public:
    KZQ_DECOMPRESSION_KIND(CKzqDecompressFieldsAndVBIFromGOPOperation)
    HRESULT PrepareOperation(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
                             IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* firstField,
                             IKzSurface* secondField, IKzSurface* firstVbi, IKzSurface* secondVbi,
                             IKzcCodecFx* codec, IKzAvContentPool* aliases);
    static bool Serves(ULONG given);
    static const char* RefusalText()
    {
        return "--- PrepareOperation:  both field surfaces are NULL or VBI surfaces are NULL";
    }
    void ResetKind() { m_oGroup.Clear(); }

private:
    CKzqGroupOfPicturesArguments m_oGroup;
};

class CKzqDecompressFrameFXFromGOPOperation
    : public TKzqSerializedOperation<CKzqDecompressFrameFXFromGOPOperation, 1, 1, IKzcCodecFx>
{
public:
    KZQ_DECOMPRESSION_KIND(CKzqDecompressFrameFXFromGOPOperation)
    HRESULT PrepareOperation(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
                             IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* frame,
                             IKzEffectSettings* settings, IKzcCodecFx* codec, IKzAvContentPool* aliases);
    void ResetKind();

private:
    CKzqGroupOfPicturesArguments m_oGroup;
    TKzSmartPtr<IKzEffectSettings> m_oSettings;
};

class CKzqDecompressFieldsFXFromGOPOperation
    : public TKzqSerializedOperation<CKzqDecompressFieldsFXFromGOPOperation, 1, 2, IKzcCodecFx>
{
public:
    KZQ_DECOMPRESSION_KIND(CKzqDecompressFieldsFXFromGOPOperation)
    HRESULT PrepareOperation(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
                             IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* firstField,
                             IKzSurface* secondField, IKzEffectSettings* firstSettings,
                             IKzEffectSettings* secondSettings, IKzcCodecFx* codec, IKzAvContentPool* aliases);
    void ResetKind();

private:
    CKzqGroupOfPicturesArguments m_oGroup;
    TKzSmartPtr<IKzEffectSettings> m_oFirstSettings;
    TKzSmartPtr<IKzEffectSettings> m_oSecondSettings;
};

#undef KZQ_DECOMPRESSION_KIND
