// The engine's codecs, from the "Codec List" plug-ins: frame codecs and streaming video
// codecs from the video codec list (a library that offers both factories is in both),
// streaming audio codecs from the audio codec list. Each keeps the capability records of
// the codecs that say they can serve.
#pragma once

#include <IKzPluginEnumerators.h>
#include <IKzQuorEngine.h>

#include "enumerators/KzqPluginEnumerator.h"
#include "enumerators/KzqPluginList.h"

class CKzqCodecEnumerator : public TKzqPluginEnumerator<IKzCodecEnumerator, SKzCodecInfo, &IID_IKzCodecEnumerator>
{
public:
    CKzqCodecEnumerator() : TKzqPluginEnumerator(u"Quor Codec Enumerator") {}
    explicit CKzqCodecEnumerator(const CKzqCodecEnumerator& other)
        : TKzqPluginEnumerator(u"Quor Codec Enumerator", other)
    {
    }
    // Keeps the records with at least one format entry; E_FAIL when the key can be
    // neither opened nor created.
    HRESULT Fill(IKzQuorEngine* engine, const KzqPluginFactoryCreator& create = KzqCreateInprocFactory);

private:
    ~CKzqCodecEnumerator() override = default;
};

class CKzqVideoCodecEnumerator
    : public TKzqPluginEnumerator<IKzVideoCodecEnumerator, SKzVideoCodecInfo, &IID_IKzVideoCodecEnumerator>
{
public:
    CKzqVideoCodecEnumerator() : TKzqPluginEnumerator(u"Quor Video Codec Enumerator") {}
    explicit CKzqVideoCodecEnumerator(const CKzqVideoCodecEnumerator& other)
        : TKzqPluginEnumerator(u"Quor Video Codec Enumerator", other)
    {
    }
    // Keeps the records that support decompression or compression; E_FAIL when the key
    // can be neither opened nor created.
    HRESULT Fill(IKzQuorEngine* engine, const KzqPluginFactoryCreator& create = KzqCreateInprocFactory);

private:
    ~CKzqVideoCodecEnumerator() override = default;
};

class CKzqAudioCodecEnumerator
    : public TKzqPluginEnumerator<IKzAudioCodecEnumerator, SKzAudioCodecInfo, &IID_IKzAudioCodecEnumerator>
{
public:
    CKzqAudioCodecEnumerator() : TKzqPluginEnumerator(u"Quor Audio Codec Enumerator") {}
    explicit CKzqAudioCodecEnumerator(const CKzqAudioCodecEnumerator& other)
        : TKzqPluginEnumerator(u"Quor Audio Codec Enumerator", other)
    {
    }
    // Keeps the records with decompression or compression format entries; a key that can
    // be neither opened nor created leaves the list empty, with S_OK.
    HRESULT Fill(IKzQuorEngine* engine, const KzqPluginFactoryCreator& create = KzqCreateInprocFactory);

private:
    ~CKzqAudioCodecEnumerator() override = default;
};
