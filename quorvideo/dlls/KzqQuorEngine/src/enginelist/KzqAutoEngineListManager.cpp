/*
 * Keeps one engine's registration for as long as the object lives: Register stores the profile,
 * board and id that the destructor later needs to find the same list entries again.
 */
#include "enginelist/KzqAutoEngineListManager.h"

#include <KzResultCodes.h>

#include "engine/KzqHardwareProfileInformation.h"

namespace {

constexpr ULONG kNoEngineId = 0xFFFFFFFF;

}  // namespace

CKzqAutoEngineListManager::CKzqAutoEngineListManager()
    : m_hrRegistration(S_FALSE), m_ulProfileType(0), m_ulBoardIndex(0), m_bSerializers(false), m_ulEngineId(kNoEngineId)
{
}

CKzqAutoEngineListManager::~CKzqAutoEngineListManager()
{
    // S_FALSE and failure codes skip this. A profile that lists nothing also registers with S_OK,
    // and UnregisterEngine then returns without touching the list.
    if (m_hrRegistration == S_OK && m_oManager)
        m_oManager->UnregisterEngine(m_ulProfileType, m_ulBoardIndex, m_ulEngineId);
}

HRESULT CKzqAutoEngineListManager::Register(const SKzQuorEngineCreationDescription* description, bool serializers,
                                            SKzHardwareProfileInformation* information)
{
    if (description == nullptr || information == nullptr)
        return E_POINTER;
    // Only a success blocks another call; after a failure Register may be tried again and
    // overwrites the stored values.
    if (m_hrRegistration == S_OK)
        return KZ_E_ENGINE_ALREADY_REGISTERED;
    m_ulProfileType = description->ulProfileType;
    m_ulBoardIndex = description->ulBoardIndex;
    m_bSerializers = serializers;
    m_ulEngineId = kNoEngineId;
    if (!m_oManager)
        m_oManager = CKzqEngineListManager::GetInstance();
    if (!m_oManager) {
        // No manager could be made: the engine still reports its profile.
        KzqFillHardwareProfileInformation(*description, information);
        m_hrRegistration = KZ_E_NOT_INITIALIZED;
        return m_hrRegistration;
    }
    m_hrRegistration = m_oManager->RegisterEngine(description, information, &m_ulEngineId);
    return m_hrRegistration;
}
