// The factories that codec plug-ins serve: the frame codec factory and the streaming
// codec factory, with the capability records the engine reads from them. Only the fields
// the engine reads are named; the rest of each record belongs to its plug-in contract and
// is kept whole, byte for byte.
#pragma once

#include <cstddef>

#include <unknwn.h>

interface IKzQuorEngine;

// {75509744-DD63-4C34-8C55-1581E73C0404}
KZ_DEFINE_GUID(IID_IKzcCodecFactory, 0x75509744, 0xDD63, 0x4C34, 0x8C, 0x55, 0x15, 0x81, 0xE7, 0x3C, 0x04, 0x04);
// {A64CF26F-5CF8-40AA-986E-B2F72E5004DB}
KZ_DEFINE_GUID(IID_IKzcCodecFactoryEx, 0xA64CF26F, 0x5CF8, 0x40AA, 0x98, 0x6E, 0xB2, 0xF7, 0x2E, 0x50, 0x04, 0xDB);

// The short capability record of a frame codec, 4776 bytes.
struct SKzCodecInfo
{
    DWORD dwSize;  // 4776
    BYTE abDescription[528];
    ULONG ulFormatCount;  // format entries, byte 532
    BYTE abFormats[4240];
};

static_assert(sizeof(SKzCodecInfo) == 4776);
static_assert(offsetof(SKzCodecInfo, ulFormatCount) == 532);

// The capability record of a streaming video codec, 32812 bytes.
struct SKzVideoCodecInfo
{
    DWORD dwSize;  // 32812
    BYTE abDescription[552];
    BYTE bDecompressionSupported;  // byte 556
    BYTE abDecompression[16247];
    BYTE bCompressionSupported;  // byte 16804
    BYTE abCompression[16007];
};

static_assert(sizeof(SKzVideoCodecInfo) == 32812);
static_assert(offsetof(SKzVideoCodecInfo, bDecompressionSupported) == 556);
static_assert(offsetof(SKzVideoCodecInfo, bCompressionSupported) == 16804);

// The capability record of a streaming audio codec, 37532 bytes.
struct SKzAudioCodecInfo
{
    DWORD dwSize;  // 37532
    BYTE abDescription[556];
    ULONG ulDecompressionFormatCount;  // byte 560
    BYTE abDecompression[18644];
    ULONG ulCompressionFormatCount;  // byte 19208
    BYTE abCompression[18320];
};

static_assert(sizeof(SKzAudioCodecInfo) == 37532);
static_assert(offsetof(SKzAudioCodecInfo, ulDecompressionFormatCount) == 560);
static_assert(offsetof(SKzAudioCodecInfo, ulCompressionFormatCount) == 19208);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzcCodecFactory : public IUnknown
{
    // A new frame codec instance for the engine, its worker at the priority.
    STDMETHOD(CreateCodec)(IKzQuorEngine* engine, ULONG priority, IUnknown** codec) PURE;
    // Fills the zero-filled record whose size the caller set.
    STDMETHOD(GetCodecInfo)(IKzQuorEngine* engine, SKzCodecInfo* information) PURE;
};

interface IKzcCodecFactoryEx : public IUnknown
{
    // A new streaming codec instance; an error leaves the output empty.
    STDMETHOD(CreateCodecEx)(IKzQuorEngine* engine, ULONG priority, IUnknown** codec) PURE;
    STDMETHOD(GetVideoCodecInfo)(IKzQuorEngine* engine, SKzVideoCodecInfo* information) PURE;
    STDMETHOD(GetAudioCodecInfo)(IKzQuorEngine* engine, SKzAudioCodecInfo* information) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
