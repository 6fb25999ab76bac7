// The process-wide access points to the managers, exported by the central-manager
// library that every user-mode deliverable links by import.
//
// Logging: call CKzInternalManagerSingleton::GetInstance, then read s_IKzLogManager.
// Settings: a settings getter on the instance (null means: use your own defaults).
// Every pointer handed out is borrowed: not released by the caller and not kept beyond
// the singletons' destruction. A program destroys the singletons with
// CKzManagerSingletonDestroyer::UnRegisterDestruction before it uninitialises COM.
#pragma once

#include "IKzLogManager.h"
#include "IKzMessageManager.h"
#include "IKzSettingsManager.h"

#define KZCENTRALMANAGER_API __attribute__((visibility("default")))

class KZCENTRALMANAGER_API CKzInternalManagerSingleton
{
public:
    // The instance, built at the first call (with the log and message managers); null
    // when it cannot be allocated.
    static CKzInternalManagerSingleton* GetInstance();

    IKzLogManager* GetIKzLogManager();
    IKzMessageManagerInternal* GetIKzMessageManagerInternal();
    // The settings manager's faces; each creates the settings manager when it is missing.
    IKzSettingsManager* GetIKzSettingsManager();
    IKzSettingsManager2* GetIKzSettingsManager2();
    IKzReadOnlySettingsManager* GetIKzReadOnlySettingsManager();
    IKzPerUserSettingsManager* GetIKzPerUserSettingsManager();

    CKzInternalManagerSingleton& operator=(const CKzInternalManagerSingleton& other);

    // The log manager for call sites: owns no reference; null while the process has none.
    static IKzLogManager* s_IKzLogManager;

protected:
    friend class CKzManagerSingletonDestroyer;

    CKzInternalManagerSingleton();
    ~CKzInternalManagerSingleton();
    CKzInternalManagerSingleton(const CKzInternalManagerSingleton&) = delete;

    static void DestroySingleton();

private:
    void CreateSettingsManager();

    IKzMessageManagerInternal* m_pIKzMessageManagerInternal;
    IKzLogManager* m_pIKzLogManager;
    IKzPerUserSettingsManager* m_pIKzPerUserSettingsManager;
    IKzSettingsManager* m_pIKzSettingsManager;
    IKzReadOnlySettingsManager* m_pIKzReadOnlySettingsManager;
    IKzSettingsManager2* m_pIKzSettingsManager2;

    static CKzInternalManagerSingleton* m_poCentralManagerInstance;
};

class KZCENTRALMANAGER_API CKzManagerSingleton
{
public:
    static CKzManagerSingleton* GetInstance();

    // The public message manager or null; no reference added.
    IKzMessageManager* GetIKzMessageManager();

protected:
    friend class CKzManagerSingletonDestroyer;

    CKzManagerSingleton();
    ~CKzManagerSingleton();
    CKzManagerSingleton(const CKzManagerSingleton&) = delete;
    CKzManagerSingleton& operator=(const CKzManagerSingleton&) = delete;

    static void DestroySingleton();

private:
    IKzMessageManager* m_pIKzMessageManager;

    static CKzManagerSingleton* m_poCentralManagerInstance;
};

class KZCENTRALMANAGER_API CKzManagerSingletonDestroyer
{
public:
    // Destroys the singletons at process exit (once, however often it is called).
    static void RegisterDestruction();
    // Destroys the singletons now; a later destruction finds nothing to do.
    static void UnRegisterDestruction();

    ~CKzManagerSingletonDestroyer();
};

extern "C" {
KZCENTRALMANAGER_API CKzInternalManagerSingleton* GetInternalManagerSingleton();
KZCENTRALMANAGER_API CKzManagerSingleton* GetManagerSingleton();
}
