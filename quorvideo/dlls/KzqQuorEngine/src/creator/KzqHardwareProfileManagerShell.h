// The engine creator's class as clients create it: one shell per creation request. It
// holds a reference to the process's manager, forwards the creator and lock calls to it,
// and enumerates its own copy of the profile descriptions with its own cursor, so that
// clients enumerating at the same time do not disturb each other. The copy is taken from
// the manager once, by the shell's first Next, Reset or Skip.
#pragma once

#include <mutex>
#include <vector>

#include "creator/KzqHardwareProfileManager.h"

class CHardwareProfileManagerShell : public CKzUnknown,
                                     public IKzHardwareProfileEnumerator,
                                     public IKzQuorEngineCreator,
                                     public IKzResolutionLockPrivate
{
public:
    // The class table's create routine: a shell on the process's manager (created on first
    // use); E_OUTOFMEMORY when either cannot be made.
    static INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    // A shell on the given manager, whose reference the caller hands over.
    CHardwareProfileManagerShell(IUnknown* outer, CHardwareProfileManager* manager);
    ~CHardwareProfileManagerShell() override;
    CHardwareProfileManagerShell(const CHardwareProfileManagerShell&) = delete;
    CHardwareProfileManagerShell& operator=(const CHardwareProfileManagerShell&) = delete;

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // At or past the end, Next answers KZ_E_END_OF_ENUM whatever the count.
    STDMETHODIMP Next(ULONG count, SKzHardwareProfileDescription* descriptions, ULONG* fetched) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Skip(ULONG count) override;

    STDMETHODIMP CreateEngine(const SKzQuorEngineBasicCreationDescription* description,
                              IKzQuorEngine** engine) override;
    STDMETHODIMP CreateEngine(ULONG profileType, ULONG boardIndex, const SKzResolutionDescription* resolution,
                              LONG threadPriority, IKzQuorEngine** engine) override;
    STDMETHODIMP CreateEngine(ULONG profileType, ULONG boardIndex, const SKzResolutionDescription* resolution,
                              LONG threadPriority, LONG maximumProcessingThreads, ULONG processorAffinityMask,
                              IKzQuorEngine** engine) override;

    STDMETHODIMP Unlock() override;

private:
    // Takes the copy when it is empty (under m_oLock).
    HRESULT FillCopy();

    CHardwareProfileManager* m_pManager;  // one reference
    std::mutex m_oLock;
    std::vector<SKzHardwareProfileDescription> m_aCopy;
    ULONG m_ulCursor;
};
