// The engine creator's process-wide part: the list of hardware profiles derived from the
// machine's boards, the developer-mode flag, the high-definition break-out-box rule and the
// creation of engines. One manager exists per process; clients reach it through their
// shells (CHardwareProfileManagerShell), engines through the creator interface they keep.
//
// The list is built by the first operation that needs it and is fixed from then on; a
// build that found no profile is tried again at the next use. The list, the cursor and the
// build are guarded by the manager's own lock, so a build that two threads start at once
// runs once.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <IKzHardwareInformation.h>
#include <IKzHardwareProfileEnumerator.h>
#include <IKzQuorEngineCreator.h>
#include <IKzResolutionLockPrivate.h>
#include <KzSmartPtr.h>
#include <KzUnknown.h>

#include "creator/KzqBoardSource.h"
#include "enginelist/KzqEngineListManager.h"

// The domain that developer mode compares the user's DNS domain with; a build setting.
#ifndef KZQ_DEVELOPER_DNS_DOMAIN
#define KZQ_DEVELOPER_DNS_DOMAIN "dev.orlune.local"
#endif

class CHardwareProfileManager : public CKzLightUnknown,
                                public IKzHardwareProfileEnumerator,
                                public IKzQuorEngineCreator,
                                public IKzResolutionLockPrivate
{
public:
    // The process's manager with one reference for the caller: the existing one, or a new
    // one on the machine's boards (its construction evaluates developer mode). Null with
    // E_OUTOFMEMORY when it cannot be made. A manager whose last reference is going is
    // never handed out.
    static CHardwareProfileManager* GetOrCreate(HRESULT* result);
    // The process's manager, or null; no reference added.
    static CHardwareProfileManager* Instance();

    // A manager of its own on the given boards and developer mode (not the process's).
    CHardwareProfileManager(std::unique_ptr<CKzqBoardSource> boards, bool developerMode);
    CHardwareProfileManager(const CHardwareProfileManager&) = delete;
    CHardwareProfileManager& operator=(const CHardwareProfileManager&) = delete;

    // Developer mode as the user's settings and DNS domain give it now.
    static bool ReadDeveloperMode();
    // The display name of a profile type in the creator's descriptions; "Invalid" for a
    // type without one.
    static const WCHAR* GetProfileTypeName(ULONG profileType);

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IKzHardwareProfileEnumerator on the manager's list and cursor. At the end, Next
    // answers KZ_E_END_OF_ENUM for a count of 1 and S_OK with nothing fetched otherwise.
    STDMETHODIMP Next(ULONG count, SKzHardwareProfileDescription* descriptions, ULONG* fetched) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Skip(ULONG count) override;

    // IKzQuorEngineCreator.
    STDMETHODIMP CreateEngine(const SKzQuorEngineBasicCreationDescription* description,
                              IKzQuorEngine** engine) override;
    STDMETHODIMP CreateEngine(ULONG profileType, ULONG boardIndex, const SKzResolutionDescription* resolution,
                              LONG threadPriority, IKzQuorEngine** engine) override;
    STDMETHODIMP CreateEngine(ULONG profileType, ULONG boardIndex, const SKzResolutionDescription* resolution,
                              LONG threadPriority, LONG maximumProcessingThreads, ULONG processorAffinityMask,
                              IKzQuorEngine** engine) override;

    // IKzResolutionLockPrivate.
    STDMETHODIMP Unlock() override;

    bool IsDeveloperMode() const { return m_bDeveloperMode; }
    // The availability of a description as Next sets it: the engine list's answer, and no
    // break-out box on types 2 and 3 makes it unavailable.
    void SetAvailability(SKzHardwareProfileDescription* description);

private:
    // One profile: its description and the hardware information made for it.
    struct SProfileEntry
    {
        SKzHardwareProfileDescription sDescription;
        TKzSmartPtr<IKzHardwareInformation> oInformation;
    };

    ~CHardwareProfileManager() override;

    // Builds the list when it is empty (under m_oLock).
    void BuildList();
    // Fills an entry for the type and board; the header fields are set before anything can
    // fail.
    HRESULT FillEntry(ULONG profileType, ULONG boardIndex, SProfileEntry* entry);
    HRESULT CreateInformation(ULONG profileType, ULONG boardIndex, TKzSmartPtr<IKzHardwareInformation>& information);
    // Appends the pairs of base entries with a partner of the same board index; true when
    // at least one was appended.
    bool AppendPairs(const std::vector<SProfileEntry>& base, const std::vector<SProfileEntry>& partners,
                     ULONG newType, bool needsDviInput);
    // The common steps of every CreateEngine form.
    HRESULT CreateEngineFromRecord(const SKzQuorEngineCreationDescription& record, bool serializers,
                                   IKzQuorEngine** engine);
    // Whether a request of the type, board and width may go on under the break-out-box rule.
    bool PassesHdBoxRule(ULONG profileType, ULONG boardIndex, ULONG width);
    CKzqEngineListManager* EngineList();

    std::unique_ptr<CKzqBoardSource> m_pBoards;
    std::recursive_mutex m_oLock;
    std::vector<SProfileEntry> m_aProfiles;
    ULONG m_ulCursor;
    bool m_bDeveloperMode;
    bool m_bHdRuleLifted;
    ULONG m_ulSarnBoards;  // type-22 boards of the last build
    TKzSmartPtr<CKzqEngineListManager> m_oEngineList;
};

// The break-out-box scan of a profile's hardware information: the device indexes of the
// devices named "DrumaSD" and "DrumaHD" (the last one of each name), -1 when there is none.
HRESULT KzqScanBreakOutBoxes(IKzHardwareInformation* information, LONG* sdIndex, LONG* hdIndex);
