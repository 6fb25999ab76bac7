// What the four plug-in enumerators share: a light COM object with one interface, an
// ordered list of fixed-size records and a cursor. A copy has the same records and its
// own cursor at 0. The object has no lock: its cursor belongs to the client holding it.
#pragma once

#include <cstring>
#include <vector>

#include <KzResultCodes.h>
#include <KzUnknown.h>

template <class TInterface, class TRecord, const IID* TIid>
class TKzqPluginEnumerator : public CKzLightUnknown, public TInterface
{
public:
    explicit TKzqPluginEnumerator(const WCHAR* name) : CKzLightUnknown(name, nullptr), m_ulCursor(0) {}
    TKzqPluginEnumerator(const WCHAR* name, const TKzqPluginEnumerator& other)
        : CKzLightUnknown(name, nullptr), m_asRecords(other.m_asRecords), m_ulCursor(0)
    {
    }

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, *TIid))
            return KzGetInterface(static_cast<TInterface*>(this), ppv);
        return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP Next(ULONG count, TRecord* records, ULONG* fetched) override
    {
        if (records == nullptr)
            return KZ_E_INVALID_PARAMETER;
        if (m_ulCursor >= m_asRecords.size())
            return KZ_E_END_OF_ENUM;
        ULONG copied = 0;
        while (copied < count && m_ulCursor < m_asRecords.size()) {
            std::memcpy(&records[copied], &m_asRecords[m_ulCursor], sizeof(TRecord));
            ++copied;
            ++m_ulCursor;
        }
        if (fetched)
            *fetched = copied;
        return S_OK;
    }
    STDMETHODIMP Reset() override
    {
        m_ulCursor = 0;
        return S_OK;
    }
    // The cursor saturates instead of wrapping, so a skip far past the end stays there.
    STDMETHODIMP Skip(ULONG count) override
    {
        m_ulCursor = count > ~m_ulCursor ? ~0u : m_ulCursor + count;
        return S_OK;
    }

    ULONG GetCount() const { return static_cast<ULONG>(m_asRecords.size()); }
    const std::vector<TRecord>& Records() const { return m_asRecords; }

protected:
    ~TKzqPluginEnumerator() override = default;

    std::vector<TRecord> m_asRecords;
    ULONG m_ulCursor;
};
