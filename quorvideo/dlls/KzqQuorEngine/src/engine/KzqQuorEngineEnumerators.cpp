// The engine's plug-in enumerators: effects, codecs, video codecs and audio codecs, filled
// once while the engine is built and handed to clients as copies through QueryInterface.
#include <new>

#include <IKzPluginEnumerators.h>
#include <KzResultCodes.h>

#include "engine/KzqQuorEngine.h"
#include "enumerators/KzqCodecEnumerators.h"
#include "enumerators/KzqEffectEnumerator.h"

HRESULT CKzqQuorEngine::CreateEnumerators()
{
    m_pEffectEnumerator = new (std::nothrow) CKzqEffectEnumerator();
    m_pCodecEnumerator = new (std::nothrow) CKzqCodecEnumerator();
    m_pVideoCodecEnumerator = new (std::nothrow) CKzqVideoCodecEnumerator();
    m_pAudioCodecEnumerator = new (std::nothrow) CKzqAudioCodecEnumerator();
    if (!m_pEffectEnumerator || !m_pCodecEnumerator || !m_pVideoCodecEnumerator || !m_pAudioCodecEnumerator)
        return KZ_E_OUT_OF_MEMORY;
    HRESULT hr = m_pEffectEnumerator->Fill(Engine(), m_bSerializers);
    if (SUCCEEDED(hr))
        hr = m_pCodecEnumerator->Fill(Engine());
    if (SUCCEEDED(hr))
        hr = m_pVideoCodecEnumerator->Fill(Engine());
    if (SUCCEEDED(hr))
        hr = m_pAudioCodecEnumerator->Fill(Engine());
    return hr;
}

void CKzqQuorEngine::DestroyEnumerators()
{
    for (INonDelegatingUnknown* enumerator :
         {static_cast<INonDelegatingUnknown*>(m_pAudioCodecEnumerator),
          static_cast<INonDelegatingUnknown*>(m_pVideoCodecEnumerator),
          static_cast<INonDelegatingUnknown*>(m_pCodecEnumerator),
          static_cast<INonDelegatingUnknown*>(m_pEffectEnumerator)})
        if (enumerator)
            enumerator->NonDelegatingRelease();
    m_pAudioCodecEnumerator = nullptr;
    m_pVideoCodecEnumerator = nullptr;
    m_pCodecEnumerator = nullptr;
    m_pEffectEnumerator = nullptr;
}

namespace {

// A copy of the engine's enumerator, queried for the identifier; the copy's creation
// reference gives way to the query's.
template <class TEnumerator>
HRESULT CopyEnumerator(const TEnumerator* embedded, REFIID riid, void** ppv)
{
    if (embedded == nullptr)
        return E_NOINTERFACE;
    TEnumerator* copy = new (std::nothrow) TEnumerator(*embedded);
    if (copy == nullptr)
        return E_NOINTERFACE;
    const HRESULT hr = copy->NonDelegatingQueryInterface(riid, ppv);
    copy->NonDelegatingRelease();
    return hr;
}

}  // namespace

// E_NOINTERFACE for an identifier that is not an enumerator's, and when the copy cannot
// be made (the query then falls back to the light object's answer).
HRESULT CKzqQuorEngine::QueryEnumerator(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzEffectEnumerator))
        return CopyEnumerator(m_pEffectEnumerator, riid, ppv);
    if (IsEqualIID(riid, IID_IKzCodecEnumerator))
        return CopyEnumerator(m_pCodecEnumerator, riid, ppv);
    if (IsEqualIID(riid, IID_IKzVideoCodecEnumerator))
        return CopyEnumerator(m_pVideoCodecEnumerator, riid, ppv);
    if (IsEqualIID(riid, IID_IKzAudioCodecEnumerator))
        return CopyEnumerator(m_pAudioCodecEnumerator, riid, ppv);
    return E_NOINTERFACE;
}
