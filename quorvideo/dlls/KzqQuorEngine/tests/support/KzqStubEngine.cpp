/*
 * Fills in the profile stub engine: it prepares a record and an answer once, then copies the
 * record to each caller unless the answer is a failure.
 */
#include "KzqStubEngine.h"

#include <KzResultCodes.h>

// Defined here so that the stub's table is emitted once, in this library.
CKzqStubEngine::CKzqStubEngine(const WCHAR* objectName) : CKzLightUnknown(objectName, nullptr) {}

CKzqStubEngine::~CKzqStubEngine() = default;

CKzqProfileStubEngine::CKzqProfileStubEngine(ULONG profileType, ULONG boardIndex, HRESULT answer)
    : CKzqStubEngine(u"ProfileEngine"), m_hrAnswer(answer)
{
    // Both size fields are set because GetProfileInfo copies the whole record, so the caller's own
    // dwSize is overwritten with this one.
    m_sProfile.dwSize = sizeof m_sProfile;
    m_sProfile.sHeader.dwSize = sizeof m_sProfile.sHeader;
    m_sProfile.sHeader.ulProfileType = profileType;
    m_sProfile.sHeader.ulBoardIndex = boardIndex;
}

CKzqProfileStubEngine::~CKzqProfileStubEngine() = default;

STDMETHODIMP CKzqProfileStubEngine::GetProfileInfo(SKzHardwareProfileInformation* information)
{
    // The preset failure comes before the argument checks, so even a null record gets it.
    if (FAILED(m_hrAnswer))
        return m_hrAnswer;
    if (information == nullptr)
        return E_POINTER;
    if (information->dwSize != sizeof *information)
        return KZ_E_INVALID_STRUCTURE_SIZE;
    *information = m_sProfile;
    return S_OK;
}
