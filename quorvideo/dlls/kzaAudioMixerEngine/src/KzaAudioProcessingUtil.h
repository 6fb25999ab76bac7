// The base of the audio processing classes: it classifies audio formats into format
// codes, finds the routine a derived class registered for a pair of codes, and reads the
// buffer information of audio samples.
#pragma once

#include <IKzAudioSamples.h>

// Format codes of the classification; 0 is an unsupported format.
enum EKzaAudioFormat : ULONG
{
    eKzaAudioFormatUnsupported = 0,
    eKzaAudioFormat16Bit48kMono = 1,
    eKzaAudioFormat16Bit48kStereo = 2,
    eKzaAudioFormat16Bit48k4Channels = 3,
    eKzaAudioFormat16Bit48k8Channels = 4,
    eKzaAudioFormat16Bit48k16Channels = 5,
    eKzaAudioFormat24In32Bit48kMono = 6,
    eKzaAudioFormat24In32Bit48kStereo = 7,
    eKzaAudioFormat24In32Bit48k4Channels = 8,
    eKzaAudioFormat24In32Bit48k8Channels = 9,
    eKzaAudioFormat24In32Bit48k16Channels = 10,
    eKzaAudioFormatFloat48kMono = 11,
    eKzaAudioFormatFloat48kStereo = 12,
    eKzaAudioFormat16Bit44kMono = 13,
    eKzaAudioFormat16Bit44kStereo = 14,
    eKzaAudioFormat24Bit48kMono = 15,
    eKzaAudioFormat24Bit48kStereo = 16,
    eKzaAudioFormat24Bit48k4Channels = 17,
    eKzaAudioFormat24Bit48k8Channels = 18,
    eKzaAudioFormat24Bit48k16Channels = 19,
};

// One entry of a derived class's table: the routine serving an (input, output) pair.
struct SKzaAudioProcessingEntry
{
    ULONG ulInputFormat;
    ULONG ulOutputFormat;
    ULONG ulRoutine;
};

// What GetBufferInfo reads of audio samples.
struct SKzaAudioBufferInfo
{
    BYTE* pBuffer;  // may be null: the samples' own answer
    ULONG ulFrames;  // valid bytes / frame size
    ULONG ulSamples;  // the samples' own sample count
    ULONG ulFrameSize;  // bytes per frame of all channels
    ULONG ulFormat;  // classification of the description's format
};

class CKzaAudioProcessingUtil
{
public:
    // The format code of a sample format; eKzaAudioFormatUnsupported with
    // KZ_E_FORMAT_NOT_SUPPORTED for any format the classification does not name.
    static HRESULT ClassifyFormat(const SKzAudioSamplesFormat& format, ULONG* code);

    // The routine of the first table entry with both codes equal;
    // KZ_E_PROCESSING_FORMAT_NOT_SUPPORTED when there is none. A null out pointer gives
    // KZ_E_INVALID_PARAMETER.
    HRESULT FindRoutine(ULONG inputFormat, ULONG outputFormat, ULONG* routine) const;

    // Reads the description, the buffer and the sample count of audio samples; a failing
    // query's result is returned unchanged. KZ_E_INVALID_POINTER for null samples,
    // KZ_E_INVALID_PARAMETER for a null out pointer, KZ_E_FORMAT_NOT_SUPPORTED for a
    // format whose frames hold no whole byte.
    static HRESULT GetBufferInfo(IKzAudioSamples* samples, SKzaAudioBufferInfo* info);

protected:
    // The table stays the derived class's; it must outlive this object.
    CKzaAudioProcessingUtil(const SKzaAudioProcessingEntry* table, ULONG entries)
        : m_pTable(table), m_cEntries(table != nullptr ? entries : 0)
    {
    }
    ~CKzaAudioProcessingUtil() = default;

    CKzaAudioProcessingUtil(const CKzaAudioProcessingUtil&) = delete;
    CKzaAudioProcessingUtil& operator=(const CKzaAudioProcessingUtil&) = delete;

private:
    const SKzaAudioProcessingEntry* m_pTable;
    ULONG m_cEntries;
};
