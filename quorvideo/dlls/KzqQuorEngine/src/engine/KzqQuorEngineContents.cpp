// The engine's contents: surfaces, audio samples, surface containers and AV-content pools
// made for its clients, and the two computations about contents it answers itself (the
// buffer size of a surface description, the audio bytes of one picture).
#include <IKzAudioSamples.h>
#include <IKzSurface.h>
#include <KzPoolManager.h>
#include <KzResultCodes.h>

#include "contents/KzqAudioSamples.h"
#include "contents/KzqSurface.h"
#include "contents/KzqSurfaceLayout.h"
#include "engine/KzqQuorEngine.h"
#include "engine/KzqQuorEngineHelpers.h"
#include "pools/KzqAVContentPoolManager.h"

using kzq_engine::HandOut;
using kzq_engine::MakeObject;

namespace {

// Accepts 1 to 5, so 0 and 6 are refused. GetAudioBytesPerPicture is narrower: it answers for
// modes 1 to 4 and refuses 5, though a surface can be made with it.
bool IsScanMode(ULONG scanMode)
{
    return scanMode >= 1 && scanMode <= 5;
}
// The range equals that of the scan modes, but the two are separate rules with separate result
// codes. A zeroed description fails here, because 0 is outside the range.
bool IsPolarity(ULONG polarity)
{
    return polarity >= 1 && polarity <= 5;
}

}  // namespace

// The surface creating methods end here after their own checks; this method checks nothing. The
// kind says where the buffer comes from. The description is null for the alias and user buffer
// kinds, and bufferSize is 0 unless the caller gave one through CreateSurfaceWithBufferSize.
HRESULT CKzqQuorEngine::BuildSurface(ULONG kind, const SKzCreateSurfaceDescription* description, ULONG scanMode,
                                     LONG bufferSize, IKzSurface** surface)
{
    // Starts as a failure because a constructor has no return value: it reports through the
    // address of hr. If nothing writes to it, the result stays a failure instead of passing for
    // success.
    HRESULT hr = KZ_E_FAIL;
    IKzQuorEngine* engine = Engine();
    IKzQuorEngineExtension* extension = m_pExtension;
    CKzqSurface* made = MakeObject<CKzqSurface>(
        [&] { return new (std::nothrow) CKzqSurface(kind, description, engine, extension, scanMode, &hr, bufferSize); },
        &hr);
    // The object is made in a statement of its own so that hr is final when it is read here.
    // Inside this argument list the order of evaluation would be open, and hr could be read before
    // the constructor had set it.
    return HandOut(made, hr, IID_IKzSurface, reinterpret_cast<void**>(surface));
}

// The audio counterpart of BuildSurface, with the same use of hr and the same hand-out, but
// without scan mode and buffer size.
HRESULT CKzqQuorEngine::BuildAudioSamples(ULONG kind, const SKzCreateAudioSamplesDescription* description,
                                          IKzAudioSamples** audioSamples)
{
    HRESULT hr = KZ_E_FAIL;
    IKzQuorEngine* engine = Engine();
    IKzQuorEngineExtension* extension = m_pExtension;
    CKzqAudioSamples* made = MakeObject<CKzqAudioSamples>(
        [&] { return new (std::nothrow) CKzqAudioSamples(kind, description, engine, extension, &hr); }, &hr);
    return HandOut(made, hr, IID_IKzAudioSamples, reinterpret_cast<void**>(audioSamples));
}

// Shared by the two methods that take both a description and a scan mode. On each refusal a given
// surface pointer has already been set to null, so the caller does not find an old value in it.
HRESULT CKzqQuorEngine::CheckSurfaceDescription(const SKzCreateSurfaceDescription* description, ULONG scanMode,
                                                IKzSurface** surface)
{
    if (surface != nullptr)
        *surface = nullptr;
    // Must come before the size check, which reads through the description.
    if (description == nullptr || surface == nullptr || !IsScanMode(scanMode))
        return KZ_E_INVALID_PARAMETER;
    // The size must match exactly; a larger structure is refused as well as a smaller one. The
    // other fields are read only after this, since a caller's structure of another size need not
    // have them in these places.
    if (description->dwSize != sizeof(SKzCreateSurfaceDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    if (!IsPolarity(description->ulPolarity))
        return KZ_E_INVALID_POLARITY;
    return S_OK;
}

STDMETHODIMP CKzqQuorEngine::CreateAudioSamples(const SKzCreateAudioSamplesDescription* description,
                                                IKzAudioSamples** audioSamples)
{
    if (audioSamples != nullptr)
        *audioSamples = nullptr;
    if (description == nullptr || audioSamples == nullptr)
        return KZ_E_INVALID_PARAMETER;
    // The format and memory fields below are read only once the size has proved that the caller
    // uses this layout of the structure.
    if (description->dwSize != sizeof(SKzCreateAudioSamplesDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    // Buffers of the fixed-count data type take no attribute flags and live in host or user
    // memory.
    if (description->sFormat.ulDataType == KZ_AUDIO_DATA_TYPE_FIXED_1024 &&
        (description->bAttributeFlag1 != 0 || description->bAttributeFlag2 != 0 ||
         (description->ulMemoryLocation != keKzMemoryHost && description->ulMemoryLocation != keKzMemoryUser)))
        return KZ_E_NOT_SUPPORTED;
    return BuildAudioSamples(keKzAVContentDescribed, description, audioSamples);
}

// An alias has no description of its own, so null goes to the constructor, and the out pointer is
// the one argument to check.
STDMETHODIMP CKzqQuorEngine::CreateAudioSamplesAlias(IKzAudioSamples** audioSamples)
{
    if (audioSamples == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *audioSamples = nullptr;
    return BuildAudioSamples(keKzAVContentAlias, nullptr, audioSamples);
}

STDMETHODIMP CKzqQuorEngine::CreateAudioSamplesForUserBuffer(IKzAudioSamples** audioSamples)
{
    if (audioSamples == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *audioSamples = nullptr;
    return BuildAudioSamples(keKzAVContentUserBuffer, nullptr, audioSamples);
}

// Makes the same checks as CheckSurfaceDescription except the one for the scan mode, which here
// comes from the engine's default and not from the caller.
STDMETHODIMP CKzqQuorEngine::CreateSurface(const SKzCreateSurfaceDescription* description, IKzSurface** surface)
{
    if (surface != nullptr)
        *surface = nullptr;
    if (description == nullptr || surface == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (description->dwSize != sizeof(SKzCreateSurfaceDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    if (!IsPolarity(description->ulPolarity))
        return KZ_E_INVALID_POLARITY;
    return BuildSurface(keKzAVContentDescribed, description, DefaultScanMode(), 0, surface);
}

STDMETHODIMP CKzqQuorEngine::CreateSurfaceWithScanMode(const SKzCreateSurfaceDescription* description, ULONG scanMode,
                                                       IKzSurface** surface)
{
    const HRESULT hr = CheckSurfaceDescription(description, scanMode, surface);
    if (FAILED(hr))
        return hr;
    return BuildSurface(keKzAVContentDescribed, description, scanMode, 0, surface);
}

STDMETHODIMP CKzqQuorEngine::CreateSurfaceWithBufferSize(const SKzCreateSurfaceDescription* description,
                                                         LONG bufferSize, ULONG scanMode, IKzSurface** surface)
{
    const HRESULT hr = CheckSurfaceDescription(description, scanMode, surface);
    if (FAILED(hr))
        return hr;
    // The public method takes the buffer size before the scan mode, BuildSurface after it. Both
    // are integers, so swapped arguments would still compile. The size is passed on as given,
    // without a range check.
    return BuildSurface(keKzAVContentDescribed, description, scanMode, bufferSize, surface);
}

STDMETHODIMP CKzqQuorEngine::CreateSurfaceAlias(IKzSurface** surface)
{
    if (surface == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *surface = nullptr;
    return BuildSurface(keKzAVContentAlias, nullptr, DefaultScanMode(), 0, surface);
}

STDMETHODIMP CKzqQuorEngine::CreateSurfaceForUserBuffer(IKzSurface** surface)
{
    if (surface == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *surface = nullptr;
    return BuildSurface(keKzAVContentUserBuffer, nullptr, DefaultScanMode(), 0, surface);
}

// With no description to check, the scan mode is the one value tested. It shares
// KZ_E_INVALID_PARAMETER with a null out pointer.
STDMETHODIMP CKzqQuorEngine::CreateSurfaceForUserBufferWithScanMode(ULONG scanMode, IKzSurface** surface)
{
    if (surface != nullptr)
        *surface = nullptr;
    if (surface == nullptr || !IsScanMode(scanMode))
        return KZ_E_INVALID_PARAMETER;
    return BuildSurface(keKzAVContentUserBuffer, nullptr, scanMode, 0, surface);
}

STDMETHODIMP CKzqQuorEngine::CreateSurfaceForOnBoardBuffer(ULONG scanMode, IKzSurface** surface)
{
    if (surface != nullptr)
        *surface = nullptr;
    if (surface == nullptr || !IsScanMode(scanMode))
        return KZ_E_INVALID_PARAMETER;
    // A description holding only its size: another component describes the buffer later.
    SKzCreateSurfaceDescription description{};
    // The rest stays zero, including the polarity, which IsPolarity would refuse. That is why this
    // method goes straight to BuildSurface and not through CheckSurfaceDescription.
    description.dwSize = sizeof(description);
    // The description is a local variable, so its address is good only for the duration of this
    // call.
    return BuildSurface(keKzAVContentOnBoardStream, &description, scanMode, 0, surface);
}

STDMETHODIMP CKzqQuorEngine::GetSurfaceContainer(IKzContainer** container)
{
    if (container == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *container = nullptr;
    if (m_pSurfaceContainerPool == nullptr)
        return KZ_E_DEVICE_NOT_PRESENT;
    IUnknown* element = nullptr;
    // The element comes with a reference that belongs to this method, which is why it is released
    // below.
    HRESULT hr = m_pSurfaceContainerPool->GetElement(&element);
    if (FAILED(hr))
        return hr;
    const HRESULT query = element->QueryInterface(IID_IKzContainer, reinterpret_cast<void**>(container));
    // Released after the query, whether that succeeded or not. On success the container holds the
    // query's own reference; releasing first could drop the last one while the element is still
    // needed.
    element->Release();
    // When the query succeeds, the pool's own code is returned, so a success code other than S_OK
    // reaches the caller.
    return FAILED(query) ? query : hr;
}

STDMETHODIMP CKzqQuorEngine::CreateAVContentPoolManager(ULONG waitThreadPriority,
                                                        IKzAVContentCompletionObserver* observer, LPCWSTR name,
                                                        IKzAVContentPoolManager** pool)
{
    if (pool == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *pool = nullptr;
    // Only the out pointer is checked here. Priority, observer and name go on as given, null
    // included.
    return KzqCreateAVContentPoolManager(waitThreadPriority, observer, Engine(), m_pExtension, name, pool);
}

// ---- Computations ----

namespace {

// The buffer of a transport-stream surface whose layout has a fixed size.
constexpr ULONG kTransportStreamBufferSize = 0x5E000;

bool IsSizedMemoryLocation(ULONG memoryLocation, ULONG surfaceFormat)
{
    // Locations 1 to 4 and 8 to 10 pass for every format. Location 5 passes for transport streams
    // alone, and 0, 6, 7 and anything above 10 are refused.
    return (memoryLocation >= 1 && memoryLocation <= 4) || (memoryLocation >= 8 && memoryLocation <= 10) ||
           (memoryLocation == 5 && surfaceFormat == keKzqFormatTransportStream);
}

// Frame rate codes 1 to 8 as numerator and denominator.
bool FrameRate(ULONG code, ULONGLONG* numerator, ULONGLONG* denominator)
{
    // Kept as fractions so that the audio computation stays exact: code 5 is 30000/1001, not a
    // rounded 29.97. The order matters too, because GetAudioBytesPerPicture treats codes from 6 up
    // as the rates above 30.
    static constexpr ULONG kRates[][2] = {{24, 1},    {24000, 1001}, {25, 1}, {30, 1},
                                          {30000, 1001}, {50, 1},    {60, 1}, {60000, 1001}};
    // Checked before the table is indexed with code - 1, which for code 0 would wrap to a huge
    // unsigned number. On refusal the two outputs are left alone.
    if (code < 1 || code > 8)
        return false;
    *numerator = kRates[code - 1][0];
    *denominator = kRates[code - 1][1];
    return true;
}

}  // namespace

// Computed in 64 bits: a size beyond the 32-bit answer is refused rather than cut.
STDMETHODIMP CKzqQuorEngine::GetSurfaceBufferSize(const SKzCreateSurfaceDescription* description, ULONG* size)
{
    // Unlike the creating methods, this one does not clear its output first: on any failure *size
    // keeps the caller's value.
    if (description == nullptr || size == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (description->dwSize != sizeof(SKzCreateSurfaceDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    const ULONG format = description->ulSurfaceFormat;
    if (!IsSizedMemoryLocation(description->ulMemoryLocation, format))
        return KZ_E_UNSUPPORTED_MEMORY_LOCATION;
    SKzqSurfaceLayout layout{};
    const HRESULT hr =
        KzqComputeSurfaceLayout(description->ulWidth, description->ulHeight, description->ulComponentBitCount, format,
                                description->ulMemoryLocation, kTransportStreamBufferSize, &layout);
    if (FAILED(hr))
        return hr;
    // For a fixed layout, pitch times height is not used. A transport stream gets the constant
    // that was also given to the layout computation, other fixed formats the image size that the
    // layout reports.
    if (layout.bFixed) {
        *size = format == keKzqFormatTransportStream ? kTransportStreamBufferSize : layout.ulImageSize;
        return hr;
    }
    // The cast comes before the multiplication, otherwise the product would wrap in 32 bits. A
    // pitch of 7680 and a height of 1080 give 8294400 bytes. 65536 by 65536 gives 4294967296,
    // which is refused below; in 32 bits it would have become 0.
    const ULONGLONG bytes = static_cast<ULONGLONG>(layout.ulPitch) * description->ulHeight;
    if (bytes > 0xFFFFFFFFull)
        return KZ_E_INVALID_PARAMETER;
    *size = static_cast<ULONG>(bytes);
    return hr;
}

// The audio of one picture at the resolution's rate: a picture is a frame, or a field of
// the field scan modes. The remainder of the samples per picture decides whether some
// pictures hold one sample frame less. Computed in 64 bits; answers beyond 32 bits are
// refused.
STDMETHODIMP CKzqQuorEngine::GetAudioBytesPerPicture(const SKzCreateAudioSamplesDescription* description,
                                                     const SKzResolutionDescription* resolution, ULONG* maximum,
                                                     ULONG* minimum)
{
    // A null pointer is KZ_E_INVALID_POINTER here, where the other methods of these contents
    // answer KZ_E_INVALID_PARAMETER.
    if (description == nullptr || resolution == nullptr || maximum == nullptr || minimum == nullptr)
        return KZ_E_INVALID_POINTER;
    if (description->dwSize != sizeof(SKzCreateAudioSamplesDescription) ||
        resolution->dwSize != sizeof(SKzResolutionDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    ULONGLONG numerator = 0;
    ULONGLONG denominator = 0;
    if (!FrameRate(resolution->ulFrameRate, &numerator, &denominator))
        return KZ_E_UNSUPPORTED_FRAMERATE;
    ULONGLONG pictures = 0;
    switch (resolution->ulScanMode) {
    case 1:
    case 2:
        // Modes 1 and 2 count two pictures per frame and accept rate codes 1 to 5 only, that is up
        // to 30 frames a second. 50, 60 and 60000/1001 are refused.
        if (resolution->ulFrameRate >= 6)
            return KZ_E_UNSUPPORTED_FRAMERATE;
        pictures = 2;
        break;
    case 3:
    case 4:
        pictures = 1;
        break;
    default:
        return KZ_E_UNSUPPORTED_SCANMODE;
    }
    const SKzAudioSamplesFormat& format = description->sFormat;
    // Bytes of one sample across all channels: 2 channels of 16 bits give 2 * 2 = 4.
    const ULONGLONG bytesPerSampleFrame =
        static_cast<ULONGLONG>(format.ulChannels) * (format.ulBitsPerSample / 8);
    // Multiplying by the denominator first keeps the division whole. At 48000 samples and rate
    // code 5 this is 48048000. Mode 3 divides by 30000: 1601, remainder 18000, so with 4 bytes per
    // sample frame the maximum is 6408 and the minimum 6404. Mode 1 divides by 60000: 800,
    // remainder 48000, giving 3204 and 3200.
    const ULONGLONG samples = static_cast<ULONGLONG>(format.ulSamplesPerSecond) * denominator;
    const ULONGLONG quotient = samples / (numerator * pictures);
    const ULONGLONG remainder = samples % (numerator * pictures);
    const ULONGLONG most = bytesPerSampleFrame * (quotient + 1);
    // Testing the larger value is enough, as the minimum is smaller. Both outputs are written
    // after this point, so a refusal leaves them untouched.
    if (most > 0xFFFFFFFFull)
        return KZ_E_INVALID_PARAMETER;
    *maximum = static_cast<ULONG>(most);
    *minimum = remainder != 0 ? static_cast<ULONG>(bytesPerSampleFrame * quotient) : 0;
    return S_OK;
}
