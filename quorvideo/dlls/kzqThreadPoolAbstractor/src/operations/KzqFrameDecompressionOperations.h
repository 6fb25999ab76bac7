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

// The frame of the group kinds: one group surface, the only input waited for, and beside it
// the group's descriptor, the open group's surface and descriptor (held and passed on, never
// waited for) and the frame index, which go to the codec ahead of the kind's own arguments.
template <class TOperation, ULONG NOutputs>
class TKzqGroupOfPicturesOperation : public TKzqSerializedOperation<TOperation, 1, NOutputs, IKzcCodecFx>
{
    using TFrame = TKzqSerializedOperation<TOperation, 1, NOutputs, IKzcCodecFx>;

public:
    void ResetKind()
    {
        m_oDescriptor = nullptr;
        m_oOpenGroup = nullptr;
        m_oOpenDescriptor = nullptr;
        m_i64FrameIndex = 0;
    }

protected:
    explicit TKzqGroupOfPicturesOperation(const WCHAR* objectName) : TFrame(objectName) {}

    // PrepareFrame with the group as the input; the group's arguments are kept when it
    // succeeds (after its reset, before which nothing of the request is held).
    HRESULT PrepareGroup(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
                         IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex,
                         IKzSurface* const (&outputs)[NOutputs], IKzcCodecFx* codec, IKzAvContentPool* aliases)
    {
        const HRESULT hr = this->PrepareFrame({group}, codec, outputs, aliases);
        if (SUCCEEDED(hr)) {
            m_oDescriptor = descriptor;
            m_oOpenGroup = openGroup;
            m_oOpenDescriptor = openDescriptor;
            m_i64FrameIndex = frameIndex;
        }
        return hr;
    }

    // A group call of the codec: the group and its arguments, then the kind's own.
    template <class TMethod, class... TArguments>
    HRESULT DecompressGroup(TMethod method, const TArguments&... arguments)
    {
        return (this->Processor()->*method)(this->Input(0), m_oDescriptor, m_oOpenGroup, m_oOpenDescriptor,
                                            static_cast<INT>(m_i64FrameIndex), arguments...);
    }

private:
    TKzSmartPtr<IKzGroupOfPicturesDescriptor> m_oDescriptor;
    TKzSmartPtr<IKzSurface> m_oOpenGroup;
    TKzSmartPtr<IKzGroupOfPicturesDescriptor> m_oOpenDescriptor;
    LONGLONG m_i64FrameIndex = 0;
};

class CKzqDecompressFrameOperation
    : public TKzqSerializedOperation<CKzqDecompressFrameOperation, 1, 1, IKzcCodecFx>
{
public:
    KZQ_OPERATION_KIND(CKzqDecompressFrameOperation, TKzqSerializedOperation)
    HRESULT PrepareOperation(IKzSurface* input, IKzSurface* frame, IKzcCodecFx* codec, IKzAvContentPool* aliases);
};

class CKzqDecompressFieldsOperation
    : public TKzqSerializedOperation<CKzqDecompressFieldsOperation, 1, 2, IKzcCodecFx>
{
public:
    KZQ_OPERATION_KIND(CKzqDecompressFieldsOperation, TKzqSerializedOperation)
    HRESULT PrepareOperation(IKzSurface* input, IKzSurface* firstField, IKzSurface* secondField, IKzcCodecFx* codec,
                             IKzAvContentPool* aliases);
};

class CKzqDecompressFrameAndVbiOperation
    : public TKzqSerializedOperation<CKzqDecompressFrameAndVbiOperation, 1, 2, IKzcCodecFx>
{
public:
    KZQ_OPERATION_KIND(CKzqDecompressFrameAndVbiOperation, TKzqSerializedOperation)
    HRESULT PrepareOperation(IKzSurface* input, IKzSurface* frame, IKzSurface* vbi, IKzcCodecFx* codec,
                             IKzAvContentPool* aliases);
};

// Outputs in completion order: first field, second field, first VBI, second VBI; the
// second field's picture and VBI aliases are stamped as second-field surfaces.
class CKzqDecompressFieldsAndVbiOperation
    : public TKzqSerializedOperation<CKzqDecompressFieldsAndVbiOperation, 1, 4, IKzcCodecFx>
{
public:
    KZQ_OPERATION_KIND(CKzqDecompressFieldsAndVbiOperation, TKzqSerializedOperation)
    HRESULT PrepareOperation(IKzSurface* input, IKzSurface* firstField, IKzSurface* firstVbi,
                             IKzSurface* secondField, IKzSurface* secondVbi, IKzcCodecFx* codec,
                             IKzAvContentPool* aliases);
    static ULONG AliasPolarity(ULONG index);
};

class CKzqDecompressFrameFxOperation
    : public TKzqSerializedOperation<CKzqDecompressFrameFxOperation, 1, 1, IKzcCodecFx>
{
public:
    KZQ_OPERATION_KIND(CKzqDecompressFrameFxOperation, TKzqSerializedOperation)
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
    KZQ_OPERATION_KIND(CKzqDecompressFieldsFxOperation, TKzqSerializedOperation)
    HRESULT PrepareOperation(IKzSurface* input, IKzSurface* firstField, IKzSurface* secondField,
                             IKzEffectSettings* firstSettings, IKzEffectSettings* secondSettings, IKzcCodecFx* codec,
                             IKzAvContentPool* aliases);
    void ResetKind();

private:
    TKzSmartPtr<IKzEffectSettings> m_oFirstSettings;
    TKzSmartPtr<IKzEffectSettings> m_oSecondSettings;
};

class CKzqDecompressFrameFromGOPOperation
    : public TKzqGroupOfPicturesOperation<CKzqDecompressFrameFromGOPOperation, 1>
{
public:
    KZQ_OPERATION_KIND(CKzqDecompressFrameFromGOPOperation, TKzqGroupOfPicturesOperation)
    HRESULT PrepareOperation(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
                             IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* frame,
                             IKzcCodecFx* codec, IKzAvContentPool* aliases);
};

// Either field may be left out (a one-field decode).
class CKzqDecompressFieldsFromGOPOperation
    : public TKzqGroupOfPicturesOperation<CKzqDecompressFieldsFromGOPOperation, 2>
{
public:
    KZQ_OPERATION_KIND(CKzqDecompressFieldsFromGOPOperation, TKzqGroupOfPicturesOperation)
    HRESULT PrepareOperation(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
                             IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* firstField,
                             IKzSurface* secondField, IKzcCodecFx* codec, IKzAvContentPool* aliases);
    static bool Serves(ULONG given) { return given != 0; }
    static const char* RefusalText() { return "--- PrepareOperation:  both field surfaces are NULL "; }
};

// The frame and its VBI come as a pair.
class CKzqDecompressFrameAndVBIFromGOPOperation
    : public TKzqGroupOfPicturesOperation<CKzqDecompressFrameAndVBIFromGOPOperation, 2>
{
public:
    KZQ_OPERATION_KIND(CKzqDecompressFrameAndVBIFromGOPOperation, TKzqGroupOfPicturesOperation)
    HRESULT PrepareOperation(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
                             IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* frame,
                             IKzSurface* vbi, IKzcCodecFx* codec, IKzAvContentPool* aliases);
    static const char* RefusalText() { return "--- PrepareOperation:  frame or VBI is NULL"; }
};

// Outputs: first field, second field, first VBI, second VBI; all four, or one field with
// its own VBI.
class CKzqDecompressFieldsAndVBIFromGOPOperation
    : public TKzqGroupOfPicturesOperation<CKzqDecompressFieldsAndVBIFromGOPOperation, 4>
{
public:
    KZQ_OPERATION_KIND(CKzqDecompressFieldsAndVBIFromGOPOperation, TKzqGroupOfPicturesOperation)
    HRESULT PrepareOperation(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
                             IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* firstField,
                             IKzSurface* secondField, IKzSurface* firstVbi, IKzSurface* secondVbi,
                             IKzcCodecFx* codec, IKzAvContentPool* aliases);
    static bool Serves(ULONG given);
    static const char* RefusalText()
    {
        return "--- PrepareOperation:  both field surfaces are NULL or VBI surfaces are NULL";
    }
};

class CKzqDecompressFrameFXFromGOPOperation
    : public TKzqGroupOfPicturesOperation<CKzqDecompressFrameFXFromGOPOperation, 1>
{
public:
    KZQ_OPERATION_KIND(CKzqDecompressFrameFXFromGOPOperation, TKzqGroupOfPicturesOperation)
    HRESULT PrepareOperation(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
                             IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* frame,
                             IKzEffectSettings* settings, IKzcCodecFx* codec, IKzAvContentPool* aliases);
    void ResetKind();

private:
    TKzSmartPtr<IKzEffectSettings> m_oSettings;
};

class CKzqDecompressFieldsFXFromGOPOperation
    : public TKzqGroupOfPicturesOperation<CKzqDecompressFieldsFXFromGOPOperation, 2>
{
public:
    KZQ_OPERATION_KIND(CKzqDecompressFieldsFXFromGOPOperation, TKzqGroupOfPicturesOperation)
    HRESULT PrepareOperation(IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
                             IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* firstField,
                             IKzSurface* secondField, IKzEffectSettings* firstSettings,
                             IKzEffectSettings* secondSettings, IKzcCodecFx* codec, IKzAvContentPool* aliases);
    void ResetKind();

private:
    TKzSmartPtr<IKzEffectSettings> m_oFirstSettings;
    TKzSmartPtr<IKzEffectSettings> m_oSecondSettings;
};
