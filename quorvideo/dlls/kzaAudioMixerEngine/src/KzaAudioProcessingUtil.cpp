/*
 * Turns an audio format into one numeric code, which serves as the key for picking a processing
 * routine from a table of input and output pairs. Classification is a pure function of the
 * format's fields. Reading a buffer runs three queries on the samples, derives the frame layout
 * from the answers and classifies the format on the way. The table is read in place and never
 * changed here.
 */
#include "KzaAudioProcessingUtil.h"

#include <KzResultCodes.h>

namespace {

// The code for one of the channel counts 1, 2, 4, 8, 16 from the code of one channel,
// when the format family knows that count.
ULONG ByChannels(ULONG channels, ULONG mono, ULONG maxChannels)
{
    static constexpr ULONG kCounts[] = {1, 2, 4, 8, 16};
    // The index of the matching count is added to the mono code, so the codes of a family must
    // stay consecutive in the enum: 8 channels with mono code 6 match at index 3 and give 9.
    for (ULONG i = 0; i < 5; ++i)
        if (kCounts[i] == channels && channels <= maxChannels)
            return mono + i;
    return eKzaAudioFormatUnsupported;
}

ULONG Classify(const SKzAudioSamplesFormat& f)
{
    const bool pcm = f.ulDataType == 1;
    const bool pcmOr3 = pcm || f.ulDataType == 3;
    const bool rate48k = f.ulSamplesPerSecond == 48000;
    if (f.ulBitsPerSample == 16 && f.ulValidBitsPerSample == 16) {
        if (rate48k && pcmOr3 && f.ulChannels <= 2)
            return ByChannels(f.ulChannels, eKzaAudioFormat16Bit48kMono, 2);
        // Four or more channels need data type 1; type 3 falls through to the refusal below, as do
        // 3 channels.
        if (rate48k && pcm && f.ulChannels >= 4)
            return f.ulChannels == 4   ? eKzaAudioFormat16Bit48k4Channels
                   : f.ulChannels == 8 ? eKzaAudioFormat16Bit48k8Channels
                   : f.ulChannels == 16 ? eKzaAudioFormat16Bit48k16Channels
                                        : eKzaAudioFormatUnsupported;
        if (f.ulSamplesPerSecond == 44100 && pcm)
            return ByChannels(f.ulChannels, eKzaAudioFormat16Bit44kMono, 2);
        return eKzaAudioFormatUnsupported;
    }
    if (!rate48k)
        return eKzaAudioFormatUnsupported;
    if (f.ulBitsPerSample == 32 && f.ulValidBitsPerSample == 24 && pcmOr3)
        return ByChannels(f.ulChannels, eKzaAudioFormat24In32Bit48kMono, 16);
    // 20 valid bits share the codes of 24 valid bits, but stop at stereo.
    if (f.ulBitsPerSample == 32 && f.ulValidBitsPerSample == 20 && pcm)
        return ByChannels(f.ulChannels, eKzaAudioFormat24In32Bit48kMono, 2);
    if (f.ulBitsPerSample == 24 && f.ulValidBitsPerSample == 24 && pcm)
        return ByChannels(f.ulChannels, eKzaAudioFormat24Bit48kMono, 16);
    if (f.ulBitsPerSample == 32 && f.ulValidBitsPerSample == 32 && f.ulDataType == 2)
        return ByChannels(f.ulChannels, eKzaAudioFormatFloat48kMono, 2);
    return eKzaAudioFormatUnsupported;
}

}  // namespace

HRESULT CKzaAudioProcessingUtil::ClassifyFormat(const SKzAudioSamplesFormat& format, ULONG* code)
{
    const ULONG found = Classify(format);
    if (code != nullptr)
        *code = found;
    return found == eKzaAudioFormatUnsupported ? KZ_E_FORMAT_NOT_SUPPORTED : S_OK;
}

HRESULT CKzaAudioProcessingUtil::FindRoutine(ULONG inputFormat, ULONG outputFormat, ULONG* routine) const
{
    if (routine == nullptr)
        return KZ_E_INVALID_PARAMETER;
    for (ULONG i = 0; i < m_cEntries; ++i) {
        if (m_pTable[i].ulInputFormat == inputFormat && m_pTable[i].ulOutputFormat == outputFormat) {
            *routine = m_pTable[i].ulRoutine;
            return S_OK;
        }
    }
    return KZ_E_PROCESSING_FORMAT_NOT_SUPPORTED;
}

HRESULT CKzaAudioProcessingUtil::GetBufferInfo(IKzAudioSamples* samples, SKzaAudioBufferInfo* info)
{
    if (samples == nullptr)
        return KZ_E_INVALID_POINTER;
    if (info == nullptr)
        return KZ_E_INVALID_PARAMETER;
    SKzAudioSamplesDescription description{};
    description.dwSize = sizeof(description);
    HRESULT hr = samples->GetDescription(&description);
    if (FAILED(hr))
        return hr;
    // In 64 bits: the channel count comes from the caller and may be anything.
    const ULONGLONG frameSize =
        static_cast<ULONGLONG>(description.sFormat.ulBitsPerSample / 8) * description.sFormat.ulChannels;
    // Zero would divide by zero below, and a larger value would not fit ulFrameSize. 32 bits with
    // 0x40000000 channels make 2^32 bytes, which 32-bit arithmetic would wrap to 0.
    if (frameSize == 0 || frameSize > 0xFFFFFFFFull)
        return KZ_E_FORMAT_NOT_SUPPORTED;
    BYTE* buffer = nullptr;
    ULONG bytes = 0;
    hr = samples->GetBuffer(&buffer, &bytes);
    if (FAILED(hr))
        return hr;
    ULONG count = 0;
    hr = samples->GetNumberOfSamples(&count);
    if (FAILED(hr))
        return hr;
    // Nothing is written before all three queries succeed, so a failure leaves info as it was.
    info->pBuffer = buffer;
    info->ulFrameSize = static_cast<ULONG>(frameSize);
    info->ulFrames = static_cast<ULONG>(bytes / frameSize);
    info->ulSamples = count;
    // The result is dropped on purpose: an unsupported format is reported as code 0 in ulFormat,
    // not as a failure.
    ClassifyFormat(description.sFormat, &info->ulFormat);
    return S_OK;
}
