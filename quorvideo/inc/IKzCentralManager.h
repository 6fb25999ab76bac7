// The central manager's COM class: the process-wide managers through interfaces. Every
// getter returns a borrowed pointer (no reference added), KZ_E_INVALID_POINTER for a null
// out pointer.
#pragma once

#include "IKzLogManager.h"
#include "IKzMessageManager.h"
#include "IKzSettingsManager.h"

// The central manager class, "OrluneVideo Central Manager". {C0EE9D5B-67A9-4CFF-9CEB-2325FF092FE7}
KZ_DEFINE_GUID(CLSID_KzCentralManager, 0xC0EE9D5B, 0x67A9, 0x4CFF, 0x9C, 0xEB, 0x23, 0x25, 0xFF, 0x09, 0x2F, 0xE7);
// {D52889ED-767D-4179-8531-C01A7D24BB74}
KZ_DEFINE_GUID(IID_IKzCentralManagerInternal, 0xD52889ED, 0x767D, 0x4179, 0x85, 0x31, 0xC0, 0x1A, 0x7D, 0x24, 0xBB, 0x74);
// {9C6AB2D0-5FEB-46E1-9750-4A189BBC644B}
KZ_DEFINE_GUID(IID_IKzCentralManager, 0x9C6AB2D0, 0x5FEB, 0x46E1, 0x97, 0x50, 0x4A, 0x18, 0x9B, 0xBC, 0x64, 0x4B);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzCentralManagerInternal : public IUnknown
{
    STDMETHOD(GetMessageManagerInternal)(IKzMessageManagerInternal** messageManager) PURE;
    STDMETHOD(GetLogManager)(IKzLogManager** logManager) PURE;
    STDMETHOD(GetPerUserSettingsManager)(IKzPerUserSettingsManager** settingsManager) PURE;
    STDMETHOD(GetSettingsManager)(IKzSettingsManager** settingsManager) PURE;
    STDMETHOD(GetSettingsManager2)(IKzSettingsManager2** settingsManager) PURE;
};

interface IKzCentralManager : public IUnknown
{
    STDMETHOD(GetMessageManager)(IKzMessageManager** messageManager) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
