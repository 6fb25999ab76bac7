#include "worksurfaces/KzqWorkAudioSamplesManager.h"

#include <cstring>
#include <new>

#include <KzResultCodes.h>

SKzCreateAudioSamplesDescription KzqWorkAudioSamplesDescription()
{
    SKzCreateAudioSamplesDescription d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    d.ulBufferSize = 16016;
    d.ulPolarity = 0;
    d.ulMemoryLocation = keKzMemoryHost;
    d.sFormat.dwSize = sizeof d.sFormat;
    d.sFormat.ulChannels = 2;
    d.sFormat.ulDataType = 1;
    d.sFormat.ulSamplesPerSecond = 48000;
    d.sFormat.ulBitsPerSample = 32;
    d.sFormat.ulValidBitsPerSample = 32;
    return d;
}

CKzqWorkAudioSamplesManager::~CKzqWorkAudioSamplesManager()
{
    for (SEntry& entry : m_asEntries)
        entry.pSamples->Release();
}

ULONG CKzqWorkAudioSamplesManager::GetEntryCount()
{
    CKzAutoLock lock(&m_oLock);
    return static_cast<ULONG>(m_asEntries.size());
}

HRESULT CKzqWorkAudioSamplesManager::GetWorkAudioSamples(ULONG type, ULONG instance, IKzAudioSamples** samples)
{
    if (samples == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *samples = nullptr;
    CKzAutoLock lock(&m_oLock);
    for (SEntry& entry : m_asEntries)
        if (entry.ulType == type && entry.ulInstance == instance) {
            entry.pSamples->AddRef();
            ++entry.ulUsers;
            *samples = entry.pSamples;
            return S_OK;
        }
    if (type != 1)
        return KZ_E_INVALID_PARAMETER;
    if (m_pEngine == nullptr)
        return KZ_E_WRONG_STATE;
    const SKzCreateAudioSamplesDescription description = KzqWorkAudioSamplesDescription();
    IKzAudioSamples* made = nullptr;
    HRESULT hr = m_pEngine->CreateAudioSamples(&description, &made);
    if (FAILED(hr))
        return hr;
    if (made == nullptr)
        return KZ_E_FAIL;
    try {
        m_asEntries.push_back(SEntry{made, type, instance, 1});
    } catch (const std::bad_alloc&) {
        made->Release();
        return KZ_E_OUT_OF_MEMORY;
    }
    made->AddRef();
    *samples = made;
    return S_OK;
}

HRESULT CKzqWorkAudioSamplesManager::ReleaseWorkAudioSamples(IKzAudioSamples* samples)
{
    if (samples == nullptr)
        return KZ_E_INVALID_PARAMETER;
    CKzAutoLock lock(&m_oLock);
    for (auto entry = m_asEntries.begin(); entry != m_asEntries.end(); ++entry) {
        if (entry->pSamples != samples)
            continue;
        samples->Release();
        if (--entry->ulUsers == 0) {
            m_asEntries.erase(entry);
            samples->Release();
        }
        return S_OK;
    }
    return KZ_E_NOT_FOUND;
}
