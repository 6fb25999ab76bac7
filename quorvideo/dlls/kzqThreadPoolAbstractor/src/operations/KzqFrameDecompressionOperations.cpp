#include "KzqFrameDecompressionOperations.h"

namespace {
// Output bits of the fields-and-VBI group kind.
constexpr ULONG kFirstField = 1u << 0;
constexpr ULONG kSecondField = 1u << 1;
constexpr ULONG kFirstVbi = 1u << 2;
constexpr ULONG kSecondVbi = 1u << 3;
// The polarity of a second-field surface.
constexpr ULONG kSecondFieldPolarity = 2;
} // namespace

void CKzqGroupOfPicturesArguments::Store(IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
                                         IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex)
{
    m_oDescriptor = descriptor;
    m_oOpenGroup = openGroup;
    m_oOpenDescriptor = openDescriptor;
    m_i64FrameIndex = frameIndex;
}

void CKzqGroupOfPicturesArguments::Clear()
{
    m_oDescriptor = nullptr;
    m_oOpenGroup = nullptr;
    m_oOpenDescriptor = nullptr;
    m_i64FrameIndex = 0;
}

// ---- plain and effect-ready kinds ----

HRESULT CKzqDecompressFrameOperation::PrepareOperation(IKzSurface* input, IKzSurface* frame, IKzcCodecFx* codec,
                                                       IKzAvContentPool* aliases)
{
    return PrepareFrame({input}, codec, {frame}, aliases);
}

HRESULT CKzqDecompressFrameOperation::Process()
{
    return Processor()->DecompressFrame(Input(0), Alias(0));
}

HRESULT CKzqDecompressFieldsOperation::PrepareOperation(IKzSurface* input, IKzSurface* firstField,
                                                        IKzSurface* secondField, IKzcCodecFx* codec,
                                                        IKzAvContentPool* aliases)
{
    return PrepareFrame({input}, codec, {firstField, secondField}, aliases);
}

HRESULT CKzqDecompressFieldsOperation::Process()
{
    return Processor()->DecompressFields(Input(0), Alias(0), Alias(1));
}

HRESULT CKzqDecompressFrameAndVbiOperation::PrepareOperation(IKzSurface* input, IKzSurface* frame, IKzSurface* vbi,
                                                             IKzcCodecFx* codec, IKzAvContentPool* aliases)
{
    return PrepareFrame({input}, codec, {frame, vbi}, aliases);
}

HRESULT CKzqDecompressFrameAndVbiOperation::Process()
{
    return Processor()->DecompressFrameVideoAndVbi(Input(0), Alias(0), Alias(1));
}

HRESULT CKzqDecompressFieldsAndVbiOperation::PrepareOperation(IKzSurface* input, IKzSurface* firstField,
                                                              IKzSurface* firstVbi, IKzSurface* secondField,
                                                              IKzSurface* secondVbi, IKzcCodecFx* codec,
                                                              IKzAvContentPool* aliases)
{
    return PrepareFrame({input}, codec, {firstField, secondField, firstVbi, secondVbi}, aliases);
}

ULONG CKzqDecompressFieldsAndVbiOperation::AliasPolarity(ULONG index)
{
    return (index == 1 || index == 3) ? kSecondFieldPolarity : 0;
}

HRESULT CKzqDecompressFieldsAndVbiOperation::Process()
{
    return Processor()->DecompressFieldsVideoAndVbi(Input(0), Alias(0), Alias(2), Alias(1), Alias(3));
}

HRESULT CKzqDecompressFrameFxOperation::PrepareOperation(IKzSurface* input, IKzSurface* frame,
                                                         IKzEffectSettings* settings, IKzcCodecFx* codec,
                                                         IKzAvContentPool* aliases)
{
    const HRESULT hr = PrepareFrame({input}, codec, {frame}, aliases);
    if (SUCCEEDED(hr))
        m_oSettings = settings;
    return hr;
}

HRESULT CKzqDecompressFrameFxOperation::Process()
{
    return Processor()->DecompressFrameFx(Input(0), Alias(0), m_oSettings);
}

HRESULT CKzqDecompressFieldsFxOperation::PrepareOperation(IKzSurface* input, IKzSurface* firstField,
                                                          IKzSurface* secondField, IKzEffectSettings* firstSettings,
                                                          IKzEffectSettings* secondSettings, IKzcCodecFx* codec,
                                                          IKzAvContentPool* aliases)
{
    const HRESULT hr = PrepareFrame({input}, codec, {firstField, secondField}, aliases);
    if (SUCCEEDED(hr)) {
        m_oFirstSettings = firstSettings;
        m_oSecondSettings = secondSettings;
    }
    return hr;
}

void CKzqDecompressFieldsFxOperation::ResetKind()
{
    m_oFirstSettings = nullptr;
    m_oSecondSettings = nullptr;
}

HRESULT CKzqDecompressFieldsFxOperation::Process()
{
    return Processor()->DecompressFieldsFx(Input(0), Alias(0), Alias(1), m_oFirstSettings, m_oSecondSettings);
}

// ---- group-of-pictures kinds ----

HRESULT CKzqDecompressFrameFromGOPOperation::PrepareOperation(IKzSurface* group,
                                                              IKzGroupOfPicturesDescriptor* descriptor,
                                                              IKzSurface* openGroup,
                                                              IKzGroupOfPicturesDescriptor* openDescriptor,
                                                              INT frameIndex, IKzSurface* frame, IKzcCodecFx* codec,
                                                              IKzAvContentPool* aliases)
{
    const HRESULT hr = PrepareFrame({group}, codec, {frame}, aliases);
    if (SUCCEEDED(hr))
        m_oGroup.Store(descriptor, openGroup, openDescriptor, frameIndex);
    return hr;
}

HRESULT CKzqDecompressFrameFromGOPOperation::Process()
{
    return Processor()->DecompressFrameFromGroupOfPictures(Input(0), m_oGroup.Descriptor(), m_oGroup.OpenGroup(),
                                                           m_oGroup.OpenDescriptor(), m_oGroup.FrameIndex(),
                                                           Alias(0));
}

HRESULT CKzqDecompressFieldsFromGOPOperation::PrepareOperation(IKzSurface* group,
                                                               IKzGroupOfPicturesDescriptor* descriptor,
                                                               IKzSurface* openGroup,
                                                               IKzGroupOfPicturesDescriptor* openDescriptor,
                                                               INT frameIndex, IKzSurface* firstField,
                                                               IKzSurface* secondField, IKzcCodecFx* codec,
                                                               IKzAvContentPool* aliases)
{
    const HRESULT hr = PrepareFrame({group}, codec, {firstField, secondField}, aliases);
    if (SUCCEEDED(hr))
        m_oGroup.Store(descriptor, openGroup, openDescriptor, frameIndex);
    return hr;
}

HRESULT CKzqDecompressFieldsFromGOPOperation::Process()
{
    return Processor()->DecompressFieldsFromGroupOfPictures(Input(0), m_oGroup.Descriptor(), m_oGroup.OpenGroup(),
                                                            m_oGroup.OpenDescriptor(), m_oGroup.FrameIndex(),
                                                            Alias(0), Alias(1));
}

HRESULT CKzqDecompressFrameAndVBIFromGOPOperation::PrepareOperation(IKzSurface* group,
                                                                    IKzGroupOfPicturesDescriptor* descriptor,
                                                                    IKzSurface* openGroup,
                                                                    IKzGroupOfPicturesDescriptor* openDescriptor,
                                                                    INT frameIndex, IKzSurface* frame,
                                                                    IKzSurface* vbi, IKzcCodecFx* codec,
                                                                    IKzAvContentPool* aliases)
{
    const HRESULT hr = PrepareFrame({group}, codec, {frame, vbi}, aliases);
    if (SUCCEEDED(hr))
        m_oGroup.Store(descriptor, openGroup, openDescriptor, frameIndex);
    return hr;
}

HRESULT CKzqDecompressFrameAndVBIFromGOPOperation::Process()
{
    return Processor()->DecompressFrameAndVBIFromGroupOfPictures(Input(0), m_oGroup.Descriptor(),
                                                                 m_oGroup.OpenGroup(), m_oGroup.OpenDescriptor(),
                                                                 m_oGroup.FrameIndex(), Alias(0), Alias(1));
}

HRESULT CKzqDecompressFieldsAndVBIFromGOPOperation::PrepareOperation(
    IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
    IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* firstField, IKzSurface* secondField,
    IKzSurface* firstVbi, IKzSurface* secondVbi, IKzcCodecFx* codec, IKzAvContentPool* aliases)
{
    const HRESULT hr = PrepareFrame({group}, codec, {firstField, secondField, firstVbi, secondVbi}, aliases);
    if (SUCCEEDED(hr))
        m_oGroup.Store(descriptor, openGroup, openDescriptor, frameIndex);
    return hr;
}

bool CKzqDecompressFieldsAndVBIFromGOPOperation::Serves(ULONG given)
{
    return given == (kFirstField | kSecondField | kFirstVbi | kSecondVbi) || given == (kFirstField | kFirstVbi) ||
           given == (kSecondField | kSecondVbi);
}

HRESULT CKzqDecompressFieldsAndVBIFromGOPOperation::Process()
{
    return Processor()->DecompressFieldsAndVBIFromGroupOfPictures(
        Input(0), m_oGroup.Descriptor(), m_oGroup.OpenGroup(), m_oGroup.OpenDescriptor(), m_oGroup.FrameIndex(),
        Alias(0), Alias(1), Alias(2), Alias(3));
}

HRESULT CKzqDecompressFrameFXFromGOPOperation::PrepareOperation(IKzSurface* group,
                                                                IKzGroupOfPicturesDescriptor* descriptor,
                                                                IKzSurface* openGroup,
                                                                IKzGroupOfPicturesDescriptor* openDescriptor,
                                                                INT frameIndex, IKzSurface* frame,
                                                                IKzEffectSettings* settings, IKzcCodecFx* codec,
                                                                IKzAvContentPool* aliases)
{
    const HRESULT hr = PrepareFrame({group}, codec, {frame}, aliases);
    if (SUCCEEDED(hr)) {
        m_oGroup.Store(descriptor, openGroup, openDescriptor, frameIndex);
        m_oSettings = settings;
    }
    return hr;
}

void CKzqDecompressFrameFXFromGOPOperation::ResetKind()
{
    m_oGroup.Clear();
    m_oSettings = nullptr;
}

HRESULT CKzqDecompressFrameFXFromGOPOperation::Process()
{
    return Processor()->DecompressFrameFromGroupOfPicturesFX(Input(0), m_oGroup.Descriptor(), m_oGroup.OpenGroup(),
                                                             m_oGroup.OpenDescriptor(), m_oGroup.FrameIndex(),
                                                             Alias(0), m_oSettings);
}

HRESULT CKzqDecompressFieldsFXFromGOPOperation::PrepareOperation(
    IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
    IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* firstField, IKzSurface* secondField,
    IKzEffectSettings* firstSettings, IKzEffectSettings* secondSettings, IKzcCodecFx* codec,
    IKzAvContentPool* aliases)
{
    const HRESULT hr = PrepareFrame({group}, codec, {firstField, secondField}, aliases);
    if (SUCCEEDED(hr)) {
        m_oGroup.Store(descriptor, openGroup, openDescriptor, frameIndex);
        m_oFirstSettings = firstSettings;
        m_oSecondSettings = secondSettings;
    }
    return hr;
}

void CKzqDecompressFieldsFXFromGOPOperation::ResetKind()
{
    m_oGroup.Clear();
    m_oFirstSettings = nullptr;
    m_oSecondSettings = nullptr;
}

HRESULT CKzqDecompressFieldsFXFromGOPOperation::Process()
{
    return Processor()->DecompressFieldsFromGroupOfPicturesFX(Input(0), m_oGroup.Descriptor(), m_oGroup.OpenGroup(),
                                                              m_oGroup.OpenDescriptor(), m_oGroup.FrameIndex(),
                                                              Alias(0), Alias(1), m_oFirstSettings,
                                                              m_oSecondSettings);
}
