// The interfaces of the engine's audio-sample buffers: the audio samples themselves
// (IKzAudioSamples, an AV content with its audio operations), the memory behind them
// (IKzAudioSamplesMemoryPrivate, whose buffer description the drivers and copy engines
// read) and the buffer that holds the sample data (IKzAudioSamplesMemoryBuffer).
#pragma once

#include <unknwn.h>

#include "IKzAVContent.h"
#include "KzAVContentRecords.h"

// {20B1F28E-A524-4997-A768-F4FF6342363E}
KZ_DEFINE_GUID(IID_IKzAudioSamples, 0x20B1F28E, 0xA524, 0x4997, 0xA7, 0x68, 0xF4, 0xFF, 0x63, 0x42, 0x36, 0x3E);
// {AF7F04A3-665C-4B55-B9DF-DD63C91560A4}
KZ_DEFINE_GUID(IID_IKzAudioSamplesMemoryPrivate, 0xAF7F04A3, 0x665C, 0x4B55, 0xB9, 0xDF, 0xDD, 0x63, 0xC9, 0x15, 0x60,
               0xA4);
// {D05F247A-41B2-4CDD-BA96-A03BDE0D7492}
KZ_DEFINE_GUID(IID_IKzAudioSamplesMemoryBuffer, 0xD05F247A, 0x41B2, 0x4CDD, 0xBA, 0x96, 0xA0, 0x3B, 0xDE, 0x0D, 0x74,
               0x92);

// Data type whose buffers always count 1024 samples and take no attribute flags.
constexpr ULONG KZ_AUDIO_DATA_TYPE_FIXED_1024 = 4;
constexpr ULONG KZ_AUDIO_FIXED_SAMPLE_COUNT = 1024;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Operations after those of IKzAVContent. Every one of them but AssignAliasReference and
// AssignUserBuffer answers KZ_E_REFERENCE_NOT_ASSIGNED while the audio samples have no
// memory; those that touch the sample data also while the memory has no buffer.
interface IKzAudioSamples : public IKzAVContent
{
    // Makes an alias (created by CreateAudioSamplesAlias) borrow the buffer of the audio
    // samples reference; aliasType 1 read and write, 2 read-only.
    STDMETHOD(AssignAliasReference)(IUnknown* reference, ULONG aliasType) PURE;
    // Audio samples created for a user buffer only: the caller's buffer and its format.
    STDMETHOD(AssignUserBuffer)(const SKzUserAudioSamplesDescription* description) PURE;
    STDMETHOD(SetPolarity)(ULONG polarity) PURE;
    STDMETHOD(SetFormat)(const SKzAudioSamplesFormat* format) PURE;
    // Zeroes the whole buffer.
    STDMETHOD(ClearBuffer)() PURE;
    STDMETHOD(GetDescription)(SKzAudioSamplesDescription* description) PURE;
    STDMETHOD(GetBuffer)(BYTE** buffer, ULONG* validLength) PURE;
    STDMETHOD(GetBufferSize)(ULONG* size) PURE;
    STDMETHOD(GetNumberOfSamples)(ULONG* count) PURE;
    STDMETHOD(SetAttributeFlag1)(bool flag) PURE;
    STDMETHOD(SetAttributeFlag2)(bool flag) PURE;
    // The number of bytes of the buffer that hold samples; at most the buffer size.
    STDMETHOD(SetValidLength)(ULONG length) PURE;
};

// The memory of audio samples, reached by querying the audio samples.
interface IKzAudioSamplesMemoryPrivate : public IUnknown
{
    // The 120-byte buffer description with the current valid length.
    STDMETHOD(GetBufferDescription)(SKzAudioSamplesBufferDescription* description) PURE;
};

// The buffer that holds the sample data, reached by querying the audio samples; aliases
// share their reference's buffer object. Lock and Unlock serialise the clients that read
// or write the samples.
interface IKzAudioSamplesMemoryBuffer : public IUnknown
{
    // User buffers take size, valid length and address from the record; the others answer
    // KZ_E_NOT_IMPLEMENTED.
    STDMETHOD(SetBuffer)(const SKzAudioSamplesBufferDescription* description) PURE;
    STDMETHOD(Lock)() PURE;
    STDMETHOD(Unlock)() PURE;
    // A null length pointer is allowed: only the address is then given.
    STDMETHOD(GetBuffer)(BYTE** buffer, ULONG* validLength) PURE;
    STDMETHOD(GetSize)(ULONG* size) PURE;
    STDMETHOD(SetLength)(ULONG length) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
