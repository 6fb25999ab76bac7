// The central manager class: the process-wide managers through COM interfaces. At most
// one instance per process; its getters cache borrowed pointers from the singletons.
#pragma once

#include <IKzCentralManager.h>

#include "KzUnknown.h"

class CCentralManager : public IKzCentralManagerInternal, public IKzCentralManager, public CKzUnknown
{
public:
    // The class-table create routine: the first request builds the object, every later one
    // returns the same object.
    static INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP GetMessageManagerInternal(IKzMessageManagerInternal** messageManager) override;
    STDMETHODIMP GetLogManager(IKzLogManager** logManager) override;
    STDMETHODIMP GetPerUserSettingsManager(IKzPerUserSettingsManager** settingsManager) override;
    STDMETHODIMP GetSettingsManager(IKzSettingsManager** settingsManager) override;
    STDMETHODIMP GetSettingsManager2(IKzSettingsManager2** settingsManager) override;
    STDMETHODIMP GetMessageManager(IKzMessageManager** messageManager) override;

    // Clears the instance's cached pointers; the singletons call it when they release
    // their managers, so that no getter hands out a released one.
    static void ForgetManagers();

private:
    CCentralManager(IUnknown* outer, HRESULT* result);
    ~CCentralManager() override;

    void FillMessageManagers();

    IKzMessageManagerInternal* m_pMessageManagerInternal;
    IKzMessageManager* m_pMessageManager;
    IKzLogManager* m_pLogManager;
    IKzPerUserSettingsManager* m_pPerUserSettingsManager;
    IKzSettingsManager* m_pSettingsManager;
    IKzSettingsManager2* m_pSettingsManager2;

    static CCentralManager* s_pInstance;
};
