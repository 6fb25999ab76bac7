// The driver manager of the software-only profile: it answers IKzqKernelDriverManager
// without kernel drivers. Slot 2 (the miscellaneous device) serves the synchronisation
// objects of AV contents in process, with named events of its own in place of the
// driver's; slot 9 accepts every request without effect; every other slot reports that
// the device is absent.
#pragma once

#include <IKzqKernelDriverManager.h>
#include <KzUnknown.h>

#include "drivermanagers/KzqSynchroObjectTable.h"

interface IKzQuorEngine;

class CKzqSoftwareDriverManager : public CKzLightUnknown, public IKzqKernelDriverManager
{
public:
    CKzqSoftwareDriverManager();
    ~CKzqSoftwareDriverManager() override;

    KZ_DECLARE_IUNKNOWN
    // IID_IUnknown and IID_IKzqKernelDriverManager.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP IoControl(ULONG deviceIndex, ULONG controlCode, LPVOID input, ULONG inputSize, LPVOID output,
                           ULONG outputSize) override;
    // S_OK without output on the reserved profile (34), else KZ_E_INVALID_PARAMETER.
    STDMETHODIMP GetDeviceDescription(REFGUID interfaceClass, ULONG deviceNumber,
                                      SKzqDeviceDescription* description) override;
    STDMETHODIMP GetDeviceCount(REFGUID interfaceClass, ULONG* count) override;

    // Reads the engine's profile information, whose profile type decides the two device
    // queries above; KZ_E_FAIL when the engine gives none.
    HRESULT Initialize(IKzQuorEngine* engine);

    CKzqSynchroObjectTable* GetSynchroObjectTable() { return &m_oSynchroObjects; }

private:
    HRESULT MiscellaneousControl(ULONG controlCode, LPVOID input, ULONG inputSize, LPVOID output, ULONG outputSize);

    CKzqSynchroObjectTable m_oSynchroObjects;
    ULONG m_ulProfileType;
};
