// The engine's audio-sample buffer: an AV content that owns one audio-samples memory,
// which owns or borrows one buffer of sample data. Kinds: 1 described (memory made at
// creation from an SKzCreateAudioSamplesDescription), 2 for a user buffer (memory comes
// with AssignUserBuffer), 3 alias (borrows the buffer of another audio samples, the
// reference, through AssignAliasReference after creation and after every Flush).
//
// Every audio operation holds the content core's lock; the release path does not.
#pragma once

#include <IKzAudioSamples.h>
#include <IKzQuorEngineExtension.h>
#include <KzUnknown.h>

#include "contents/KzqAVContent.h"
#include "engine/KzqEngineExtensionLink.h"

class CKzqAudioSamplesMemory;

class CKzqAudioSamples : public IKzAudioSamples, public IKzAVContentPrivate, public CKzLightUnknown
{
public:
    // Builds audio samples of the kind for the engine (whose driver manager serves the
    // synchronisation object and on-board memory); description for kind 1 only. A failure
    // is left in *result, and the creator then releases the object.
    CKzqAudioSamples(ULONG kind, const SKzCreateAudioSamplesDescription* description, IKzQuorEngine* engine,
                     IKzQuorEngineExtension* extension, HRESULT* result);
    // The same over a driver manager given directly, without an engine.
    CKzqAudioSamples(ULONG kind, const SKzCreateAudioSamplesDescription* description,
                     IKzqKernelDriverManager* driverManager, IKzQuorEngineExtension* extension, HRESULT* result);
    CKzqAudioSamples(const CKzqAudioSamples&) = delete;
    CKzqAudioSamples& operator=(const CKzqAudioSamples&) = delete;

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // At a remaining count of 1 a linked content returns itself to its pool.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IKzAVContent, served by the core except Flush.
    KZ_DECLARE_AVCONTENT_FORWARDS(m_oContent)
    // Clears the attribute flags, lets an alias's borrowed buffer go, then flushes the core.
    STDMETHODIMP Flush() override;
    STDMETHODIMP SetName(LPCWSTR name) override;
    STDMETHODIMP GetName(LPWSTR buffer, ULONG size) override;

    // IKzAudioSamples.
    STDMETHODIMP AssignAliasReference(IUnknown* reference, ULONG aliasType) override;
    STDMETHODIMP AssignUserBuffer(const SKzUserAudioSamplesDescription* description) override;
    STDMETHODIMP SetPolarity(ULONG polarity) override;
    STDMETHODIMP SetFormat(const SKzAudioSamplesFormat* format) override;
    STDMETHODIMP ClearBuffer() override;
    STDMETHODIMP GetDescription(SKzAudioSamplesDescription* description) override;
    STDMETHODIMP GetBuffer(BYTE** buffer, ULONG* validLength) override;
    STDMETHODIMP GetBufferSize(ULONG* size) override;
    STDMETHODIMP GetNumberOfSamples(ULONG* count) override;
    STDMETHODIMP SetAttributeFlag1(bool flag) override;
    STDMETHODIMP SetAttributeFlag2(bool flag) override;
    STDMETHODIMP SetValidLength(ULONG length) override;

    // IKzAVContentPrivate, served by the core.
    KZ_DECLARE_AVCONTENT_PRIVATE_FORWARDS(m_oContent)

private:
    // Audio samples are destroyed through their last release only.
    ~CKzqAudioSamples() override;

    void Construct(const SKzCreateAudioSamplesDescription* description, HRESULT* result);
    // Makes the memory for a description (none: user memory), replacing none.
    HRESULT CreateMemory(const SKzCreateAudioSamplesDescription* description, bool skipAllocation);
    void ReleaseMemory();
    void LogAssignment(const char* phase, ULONGLONG referenceId, ULONG aliasType) const;

    CKzqAVContent m_oContent;
    CKzqAudioSamplesMemory* m_pMemory;
    CKzqEngineExtensionLink m_oExtension;
    IKzQuorEngine* m_pEngine;
};
