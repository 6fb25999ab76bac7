// The engine's registration in the machine-wide engine list: registers on Register and
// unregisters on destruction, only when the registration succeeded.
#pragma once

#include "enginelist/KzqEngineListManager.h"

class CKzqAutoEngineListManager
{
public:
    CKzqAutoEngineListManager();
    // Unregisters when Register succeeded.
    virtual ~CKzqAutoEngineListManager();
    CKzqAutoEngineListManager(const CKzqAutoEngineListManager&) = delete;
    CKzqAutoEngineListManager& operator=(const CKzqAutoEngineListManager&) = delete;

    // Takes the process's manager and registers the engine of the creation record; the
    // result of CKzqEngineListManager::RegisterEngine (E_POINTER for a null argument,
    // KZ_E_ENGINE_ALREADY_REGISTERED when this guard already holds a registration).
    HRESULT Register(const SKzQuorEngineCreationDescription* description, bool serializers,
                     SKzHardwareProfileInformation* information);

    // The registration's result, S_FALSE before Register.
    HRESULT GetResult() const { return m_hrRegistration; }
    ULONG GetProfileType() const { return m_ulProfileType; }
    ULONG GetBoardIndex() const { return m_ulBoardIndex; }
    bool GetSerializers() const { return m_bSerializers; }
    // The id the registration gave; 0xFFFFFFFF for profiles that register nothing.
    ULONG GetEngineId() const { return m_ulEngineId; }
    // The process's manager, null before Register.
    CKzqEngineListManager* GetManager() const { return m_oManager; }

private:
    TKzSmartPtr<CKzqEngineListManager> m_oManager;
    HRESULT m_hrRegistration;
    ULONG m_ulProfileType;
    ULONG m_ulBoardIndex;
    bool m_bSerializers;
    ULONG m_ulEngineId;
};
