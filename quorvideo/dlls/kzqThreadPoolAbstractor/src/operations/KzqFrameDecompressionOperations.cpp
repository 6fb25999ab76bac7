/*
 * Each decompression kind fixes the order of its outputs in PrepareOperation and picks the aliases
 * by the same indexes in Process, for one codec call. Plain kinds fill through PrepareFrame, group
 * kinds through PrepareGroup, and the latter call the codec through DecompressGroup, which puts
 * the group's arguments first. Kinds with effect settings store them only after a successful fill
 * and drop them in ResetKind. That order matters because the fill itself runs Reset, and with it
 * ResetKind, before it takes the new request.
 */
#include "KzqFrameDecompressionOperations.h"

namespace {
// Output bits of the fields-and-VBI group kind.
constexpr ULONG kFirstField = 1u << 0;
constexpr ULONG kSecondField = 1u << 1;
// PrepareFrame sets bit i for output i, so these bits must match the places of the VBI surfaces in
// the kind's PrepareGroup list (2 and 3). Reordering that list means renumbering them.
constexpr ULONG kFirstVbi = 1u << 2;
constexpr ULONG kSecondVbi = 1u << 3;
// The polarity of a second-field surface.
constexpr ULONG kSecondFieldPolarity = 2;
} // namespace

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
    // This kind keeps the default Serves, so both fields are required: with secondField null the
    // set is 1 instead of 3 and the request is refused.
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
    // The caller's order is field, VBI, field, VBI; the stored order puts both fields first.
    // AliasPolarity and Process below rely on the stored order.
    return PrepareFrame({input}, codec, {firstField, secondField, firstVbi, secondVbi}, aliases);
}

ULONG CKzqDecompressFieldsAndVbiOperation::AliasPolarity(ULONG index)
{
    // Index 1 is the second field and index 3 its VBI. PrepareFrame applies a nonzero polarity
    // before it reads the alias's time stamp for the key; for 0 it makes no SetPolarity call.
    return (index == 1 || index == 3) ? kSecondFieldPolarity : 0;
}

HRESULT CKzqDecompressFieldsAndVbiOperation::Process()
{
    // Taking aliases 0, 2, 1, 3 restores the alternating order of the arguments: first field,
    // first VBI, second field, second VBI.
    return Processor()->DecompressFieldsVideoAndVbi(Input(0), Alias(0), Alias(2), Alias(1), Alias(3));
}

HRESULT CKzqDecompressFrameFxOperation::PrepareOperation(IKzSurface* input, IKzSurface* frame,
                                                         IKzEffectSettings* settings, IKzcCodecFx* codec,
                                                         IKzAvContentPool* aliases)
{
    const HRESULT hr = PrepareFrame({input}, codec, {frame}, aliases);
    // Settings stored before PrepareFrame would be cleared by its Reset. Storing them only on
    // success also means that a refusal with KZ_E_MODULE_BUSY leaves the settings of the request
    // already held in place.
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

// Reset calls this through the TOperation type at the start of a fill, after a failed one and at
// the end of Execute, so an operation waiting in its pool keeps no settings alive.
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
    return PrepareGroup(group, descriptor, openGroup, openDescriptor, frameIndex, {frame}, codec, aliases);
}

HRESULT CKzqDecompressFrameFromGOPOperation::Process()
{
    // DecompressGroup supplies the group, both descriptors, the open group and the frame index, so
    // only the arguments that follow them in the codec method are listed here.
    return DecompressGroup(&IKzcCodecFx::DecompressFrameFromGroupOfPictures, Alias(0));
}

HRESULT CKzqDecompressFieldsFromGOPOperation::PrepareOperation(IKzSurface* group,
                                                               IKzGroupOfPicturesDescriptor* descriptor,
                                                               IKzSurface* openGroup,
                                                               IKzGroupOfPicturesDescriptor* openDescriptor,
                                                               INT frameIndex, IKzSurface* firstField,
                                                               IKzSurface* secondField, IKzcCodecFx* codec,
                                                               IKzAvContentPool* aliases)
{
    return PrepareGroup(group, descriptor, openGroup, openDescriptor, frameIndex, {firstField, secondField}, codec,
                        aliases);
}

HRESULT CKzqDecompressFieldsFromGOPOperation::Process()
{
    // A field left out of the request has an empty alias, which is passed in its own place: with
    // only the second field given the set is 2, Alias(0) is empty and Alias(1) is the one written
    // and waited for.
    return DecompressGroup(&IKzcCodecFx::DecompressFieldsFromGroupOfPictures, Alias(0), Alias(1));
}

HRESULT CKzqDecompressFrameAndVBIFromGOPOperation::PrepareOperation(IKzSurface* group,
                                                                    IKzGroupOfPicturesDescriptor* descriptor,
                                                                    IKzSurface* openGroup,
                                                                    IKzGroupOfPicturesDescriptor* openDescriptor,
                                                                    INT frameIndex, IKzSurface* frame,
                                                                    IKzSurface* vbi, IKzcCodecFx* codec,
                                                                    IKzAvContentPool* aliases)
{
    // Serves is not hidden here, so the set must be 3; a frame without its VBI, set 1, is refused
    // and the kind's refusal text is logged.
    return PrepareGroup(group, descriptor, openGroup, openDescriptor, frameIndex, {frame, vbi}, codec, aliases);
}

HRESULT CKzqDecompressFrameAndVBIFromGOPOperation::Process()
{
    return DecompressGroup(&IKzcCodecFx::DecompressFrameAndVBIFromGroupOfPictures, Alias(0), Alias(1));
}

HRESULT CKzqDecompressFieldsAndVBIFromGOPOperation::PrepareOperation(
    IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
    IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* firstField, IKzSurface* secondField,
    IKzSurface* firstVbi, IKzSurface* secondVbi, IKzcCodecFx* codec, IKzAvContentPool* aliases)
{
    // Unlike the plain fields-and-VBI kind, the arguments already arrive in stored order. All four
    // are surfaces of one type, so the compiler does not catch a caller that uses the other kind's
    // order.
    return PrepareGroup(group, descriptor, openGroup, openDescriptor, frameIndex,
                        {firstField, secondField, firstVbi, secondVbi}, codec, aliases);
}

bool CKzqDecompressFieldsAndVBIFromGOPOperation::Serves(ULONG given)
{
    // The accepted sets are 15 (all four), 5 (first field and its VBI) and 10 (second field and
    // its VBI). Two fields without VBI give 3, and the first field with the second VBI gives 9;
    // both are refused.
    return given == (kFirstField | kSecondField | kFirstVbi | kSecondVbi) || given == (kFirstField | kFirstVbi) ||
           given == (kSecondField | kSecondVbi);
}

HRESULT CKzqDecompressFieldsAndVBIFromGOPOperation::Process()
{
    return DecompressGroup(&IKzcCodecFx::DecompressFieldsAndVBIFromGroupOfPictures, Alias(0), Alias(1), Alias(2),
                           Alias(3));
}

HRESULT CKzqDecompressFrameFXFromGOPOperation::PrepareOperation(IKzSurface* group,
                                                                IKzGroupOfPicturesDescriptor* descriptor,
                                                                IKzSurface* openGroup,
                                                                IKzGroupOfPicturesDescriptor* openDescriptor,
                                                                INT frameIndex, IKzSurface* frame,
                                                                IKzEffectSettings* settings, IKzcCodecFx* codec,
                                                                IKzAvContentPool* aliases)
{
    // PrepareGroup stores the group's arguments itself once its fill has succeeded; the settings
    // follow under the same condition, after the Reset that would have cleared them.
    const HRESULT hr = PrepareGroup(group, descriptor, openGroup, openDescriptor, frameIndex, {frame}, codec, aliases);
    if (SUCCEEDED(hr))
        m_oSettings = settings;
    return hr;
}

void CKzqDecompressFrameFXFromGOPOperation::ResetKind()
{
    // Reset calls only the kind's own ResetKind, which hides the one of the group frame. Without
    // this call the descriptors and the open group of a finished request would stay referenced
    // while the operation is idle.
    TKzqGroupOfPicturesOperation::ResetKind();
    m_oSettings = nullptr;
}

HRESULT CKzqDecompressFrameFXFromGOPOperation::Process()
{
    return DecompressGroup(&IKzcCodecFx::DecompressFrameFromGroupOfPicturesFX, Alias(0), m_oSettings);
}

HRESULT CKzqDecompressFieldsFXFromGOPOperation::PrepareOperation(
    IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
    IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* firstField, IKzSurface* secondField,
    IKzEffectSettings* firstSettings, IKzEffectSettings* secondSettings, IKzcCodecFx* codec,
    IKzAvContentPool* aliases)
{
    const HRESULT hr = PrepareGroup(group, descriptor, openGroup, openDescriptor, frameIndex,
                                    {firstField, secondField}, codec, aliases);
    // Both settings are taken together or not at all, so a failed fill leaves no half of a new
    // request behind.
    if (SUCCEEDED(hr)) {
        m_oFirstSettings = firstSettings;
        m_oSecondSettings = secondSettings;
    }
    return hr;
}

void CKzqDecompressFieldsFXFromGOPOperation::ResetKind()
{
    // The group frame's own references go first through the hidden method; the two settings are
    // this kind's addition to them.
    TKzqGroupOfPicturesOperation::ResetKind();
    m_oFirstSettings = nullptr;
    m_oSecondSettings = nullptr;
}

HRESULT CKzqDecompressFieldsFXFromGOPOperation::Process()
{
    // The codec takes both aliases before both settings, each pair in first, second order, so
    // settings and fields are matched by position alone.
    return DecompressGroup(&IKzcCodecFx::DecompressFieldsFromGroupOfPicturesFX, Alias(0), Alias(1), m_oFirstSettings,
                           m_oSecondSettings);
}
