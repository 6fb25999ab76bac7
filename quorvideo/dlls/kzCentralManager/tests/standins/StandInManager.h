// What the stand-in managers share: the initialiser that the central manager calls and
// the probe that tells the test what happened.
#pragma once

#include <IKzManagerInitializer.h>

#include "IKzTestManagerProbe.h"
#include "KzUnknown.h"

class CKzStandInManager : public IKzManagerInitializer, public IKzTestManagerProbe, public CKzUnknown
{
public:
    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Counts the call and, as a manager that logs or reaches the other managers from its
    // initialisation would, calls both singletons' GetInstance.
    STDMETHODIMP Initialize() override;

    STDMETHODIMP GetTrace(SKzTestManagerTrace* trace) override;
    STDMETHODIMP_(void) SetReportDestruction(BOOL report) override;

protected:
    CKzStandInManager(const WCHAR* objectName, const char* reportName, IUnknown* outer);
    ~CKzStandInManager() override;

private:
    const char* const m_reportName;
    SKzTestManagerTrace m_trace;
    bool m_reportDestruction = false;
};
