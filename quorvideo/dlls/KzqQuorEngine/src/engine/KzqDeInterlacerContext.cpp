/*
 * Ties a block of on-board memory to the lifetime of a reference-counted object. The constructor
 * asks the memory-manager driver for the block, GetLocation hands out where it lies, and the
 * destructor sends the same record back to free it. m_bActive links the three: it is set only by a
 * successful reservation.
 */
#include "engine/KzqDeInterlacerContext.h"

#include <KzResultCodes.h>

namespace {

// The memory manager's refusals.
constexpr HRESULT kNoMemoryLeft = static_cast<HRESULT>(0xE313F003);
constexpr HRESULT kNoSuchMemory = static_cast<HRESULT>(0xEFAC9000);

}  // namespace

CKzqDeInterlacerContext::CKzqDeInterlacerContext(IKzqKernelDriverManager* driverManager, HRESULT* result)
    : CKzLightUnknown(u"DeInterlacerContext", nullptr)
    , m_sMemory{sizeof(SKzqDeInterlacerMemory), KZQ_DEINTERLACER_MEMORY_BYTES, 0}
    , m_bActive(false)
{
    HRESULT hr = KZ_E_INVALID_PARAMETER;
    if (driverManager != nullptr) {
        m_pDriverManager = driverManager;
        // The record is both input and output, so the driver's location lands in m_sMemory, where
        // the free request needs it.
        hr = driverManager->IoControl(keKzqDriverMemoryManager, KZ_IOCTL_MEM_ALLOCATE_DEINTERLACER, &m_sMemory,
                                      sizeof(m_sMemory), &m_sMemory, sizeof(m_sMemory));
        if (hr == kNoMemoryLeft)
            hr = KZ_E_OUT_OF_MEMORY;
        else if (hr == kNoSuchMemory)
            hr = KZ_E_NOT_SUPPORTED;
        m_bActive = SUCCEEDED(hr);
    }
    if (result)
        *result = hr;
}

CKzqDeInterlacerContext::~CKzqDeInterlacerContext()
{
    // Without a reservation there is nothing to free, and the driver manager pointer may be null.
    if (m_bActive)
        m_pDriverManager->IoControl(keKzqDriverMemoryManager, KZ_IOCTL_MEM_FREE_DEINTERLACER, &m_sMemory,
                                    sizeof(m_sMemory), nullptr, 0);
}

STDMETHODIMP CKzqDeInterlacerContext::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzqDeInterlacerContextPrivate))
        return KzGetInterface(static_cast<IKzqDeInterlacerContextPrivate*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqDeInterlacerContext::GetLocation(ULONG* location)
{
    if (location == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (!m_bActive)
        return KZ_E_OUT_OF_MEMORY;
    *location = m_sMemory.ulLocation;
    return S_OK;
}
