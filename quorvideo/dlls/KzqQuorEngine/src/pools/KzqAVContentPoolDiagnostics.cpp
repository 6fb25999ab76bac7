// The pool's diagnostics (its counts, the contents out of the pool and their names, the
// state written to the log), its trace and watch lines and the critical errors it posts
// to the message manager.
#include "pools/KzqAVContentPoolManager.h"

#include <cstdarg>

#include <KzLog.h>
#include <KzManagerSingleton.h>
#include <KzMessage.h>
#include <KzResultCodes.h>

namespace {

constexpr LPCSTR kLogSource = "KzqAVContentPoolManager.cpp";
// Trace and watch lines share module and category and differ by area; move and detail lines share
// module and area and differ by category. A changed value moves the lines to another group of the
// log.
constexpr DWORD kTraceModule = 3003;
constexpr DWORD kTraceArea = 1;
constexpr DWORD kWatchArea = 2;
constexpr DWORD kTraceCategory = 4;
constexpr DWORD kCountModule = 3004;
constexpr DWORD kCountArea = 9;
constexpr DWORD kCountCategory = 16;
constexpr DWORD kDetailModule = 9002;
constexpr DWORD kDetailArea = 1;
constexpr DWORD kMoveCategory = 32;
constexpr DWORD kDetailCategory = 64;
// Includes the terminator, so a count line holds at most 255 characters.
constexpr DWORD kCountTextChars = 256;
constexpr LONG kCriticalKind = 0;
constexpr LONG kCriticalInterpretation = 2;
constexpr const char* kAsterisks = "*********************************************************";
constexpr const char* kInformationFunction = "CKzqAVContentPoolManager::LogInformation";

// The zero timeout makes this a poll that does not block; a null handle counts as not signalled.
bool IsSignalled(HANDLE event)
{
    return event && ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

}  // namespace

// --- locks with their watch lines ---

void CKzqAVContentPoolManager::WaitPoolLock(bool linkForm)
{
    // The flag chooses between two spellings of the watch line and has no effect on the locking.
    LogThreadWatch(linkForm ? "    m_oCritSectPool.Wait(); \n" : "    m_oCritSectPool.Wait() \n");
    m_oCritSectPool.Wait(INFINITE);
}

void CKzqAVContentPoolManager::ReleasePoolLock(bool linkForm)
{
    LogThreadWatch(linkForm ? "    m_oCritSectPool.Release(); \n" : "    m_oCritSectPool.Release() \n");
    m_oCritSectPool.Release();
}

// GetPoolManagerMetrics and LogInformation call this with the pool lock held, so the order is pool
// lock first, then list lock. Code that holds the list lock must not ask for the pool lock, or two
// threads could block each other.
ULONG CKzqAVContentPoolManager::CountPendingWait()
{
    LogThreadWatch("    m_oCritSectAVContentsPendingWaitList.Wait() \n");
    m_oCritSectAVContentsPendingWaitList.Wait(INFINITE);
    const ULONG count = static_cast<ULONG>(m_lstAVContentsPendingWait.size());
    LogThreadWatch("    m_oCritSectAVContentsPendingWaitList.Release() \n");
    m_oCritSectAVContentsPendingWaitList.Release();
    return count;
}

// LogOutOfPoolContents asks this for each content while it holds the pool lock, which keeps to the
// same lock order as CountPendingWait.
bool CKzqAVContentPoolManager::IsPendingWait(IKzAVContent* content)
{
    m_oCritSectAVContentsPendingWaitList.Wait(INFINITE);
    bool found = false;
    for (const SKzqPendingWait& entry : m_lstAVContentsPendingWait)
        found = found || entry.pContent == content;
    m_oCritSectAVContentsPendingWaitList.Release();
    return found;
}

// --- diagnostic operations ---

STDMETHODIMP CKzqAVContentPoolManager::GetPoolManagerMetrics(ULONG* linked, ULONG* outOfPool, ULONG* pendingWait,
                                                             ULONG* unused, ULONG* pendingReceivers)
{
    LogTrace("CKzqAVContentPoolManager::GetPoolManagerMetrics \n\n");
    // A null pointer skips that count, unlike GetPoolManagerStatus, which wants its four pointers.
    // The counts overlap: a content waiting for its reads or writes is still out of the pool. With
    // 5 linked, 2 unused and 3 outside, a pending wait of 1 is one of those 3.
    WaitPoolLock();
    if (linked)
        *linked = m_ulNumberOfLinkedAVContents;
    if (outOfPool)
        *outOfPool = m_ulNumberOfAVContentsCurrentlyOutOfPool;
    if (pendingWait)
        *pendingWait = CountPendingWait();
    if (unused)
        *unused = static_cast<ULONG>(m_deqUnusedAVContents.size());
    if (pendingReceivers)
        *pendingReceivers = static_cast<ULONG>(m_deqPendingReceiver.size());
    ReleasePoolLock();
    return S_OK;
}

STDMETHODIMP CKzqAVContentPoolManager::GetAVContentsListsState(std::list<IKzAVContent*>* outOfPool,
                                                               std::list<IKzAVContent*>* unused)
{
    LogTrace("CKzqAVContentPoolManager::GetAVContentsListsState \n\n");
    if (!outOfPool || !unused)
        return KZ_E_INVALID_PARAMETER;
    // Entries are appended to whatever the caller's lists already hold. No reference is added for
    // the pointers, so the caller must not count on them to keep a content alive.
    try {
        WaitPoolLock();
        for (const auto& entry : m_mapAVContentsOutOfPool)
            outOfPool->push_back(entry.first);
        for (IKzAVContent* content : m_deqUnusedAVContents)
            unused->push_back(content);
        ReleasePoolLock();
    } catch (const std::bad_alloc&) {
        // The allocation fails inside the loops, with the lock held, so it has to be released here
        // too. Entries appended before the failure stay in the caller's lists.
        ReleasePoolLock();
        return KZ_E_OUT_OF_MEMORY;
    }
    return S_OK;
}

STDMETHODIMP CKzqAVContentPoolManager::GetOutOfPoolAVContentNames(std::list<std::u16string>* names)
{
    if (names == nullptr)
        return KZ_E_INVALID_PARAMETER;
    try {
        WaitPoolLock();
        // These are the names noted when the contents left the pool; the contents themselves are
        // not asked, so a later change of name does not show.
        for (const auto& entry : m_mapAVContentsOutOfPool)
            names->emplace_back(entry.second.szName);
        ReleasePoolLock();
    } catch (const std::bad_alloc&) {
        ReleasePoolLock();
        return KZ_E_OUT_OF_MEMORY;
    }
    return S_OK;
}

STDMETHODIMP CKzqAVContentPoolManager::EnableDetailedLogging(bool enable)
{
    // Besides the longer report of LogInformation this switches on a line for each content that
    // leaves or re-enters the pool, written by the two counting methods.
    m_bDetailedLogging = enable;
    return S_OK;
}

STDMETHODIMP CKzqAVContentPoolManager::LogInformation()
{
    LogTrace("CKzqAVContentPoolManager::LogInformation \n\n");
    WaitPoolLock();
    // The counts are copied under the lock and written after it is released, so that logging does
    // not hold up the pool. Counts of zero get no line.
    const ULONG linked = m_ulNumberOfLinkedAVContents;
    const ULONG outside = m_ulNumberOfAVContentsCurrentlyOutOfPool;
    const ULONG unused = static_cast<ULONG>(m_deqUnusedAVContents.size());
    const ULONG receivers = static_cast<ULONG>(m_deqPendingReceiver.size());
    const ULONG pendingWait = CountPendingWait();
    ReleasePoolLock();

    // Read once, so that a switch during the report cannot leave the opening row of asterisks
    // without the closing one.
    const bool detailed = m_bDetailedLogging;
    if (detailed) {
        LogDetail("%s", kAsterisks);
        LogDetail("Pool name:[%S]", m_sPoolName.c_str());
    }
    if (linked)
        LogCount("   Number of AVContent managed by the pool: %d \n", linked);
    if (outside)
        LogCount("   Number of AVContent outside of the pool: %d \n", outside);
    if (pendingWait)
        LogCount("   Number of AVContent in PendingWait list: %d \n", pendingWait);
    if (unused)
        LogCount("   Number of AVContent in Unused list: %d \n", unused);
    if (receivers)
        LogCount("   Number of receiver in PendingReceiver list: %d \n", receivers);
    if (detailed) {
        if (linked)
            LogDetail("  Number of AVContent managed by the pool: %d", linked);
        if (outside)
            LogDetail("  Number of AVContent outside of the pool: %d", outside);
        // Takes the pool lock afresh, so the list can already differ from the counts written
        // above.
        LogOutOfPoolContents();
    }
    return S_OK;
}

void CKzqAVContentPoolManager::LogOutOfPoolContents()
{
    LogDetail("  List of AVContents out of the pool:");
    // Held over the whole loop, because another thread taking or returning a content would change
    // the map under the iteration.
    WaitPoolLock();
    for (const auto& entry : m_mapAVContentsOutOfPool) {
        IKzAVContent* content = entry.first;
        WCHAR name[256] = {};
        // The present name is asked here, not the one stored in the map entry.
        content->GetName(name, 256);
        LONG reads = 0;
        LONG writes = 0;
        HANDLE readDone = nullptr;
        HANDLE writeDone = nullptr;
        content->GetReadCount(&reads);
        content->GetWriteCount(&writes);
        content->GetReadCompletionEvent(&readDone);
        content->GetWriteCompletionEvent(&writeDone);
        // No reference count is read: the sign stands before a fixed 1, giving RefCount[=1] for a
        // content in the pending wait list and RefCount[>1] for any other. The name is padded or
        // cut to 30 characters.
        LogDetail("  Name[%30.30S](0x%p): RefCount[%s1] ReadCount[%u] WriteCount[%u] ReadCompl[%s] WriteCompl[%s]", name,
                  static_cast<void*>(content), IsPendingWait(content) ? "=" : ">", static_cast<ULONG>(reads),
                  static_cast<ULONG>(writes), IsSignalled(readDone) ? "Y" : "N", IsSignalled(writeDone) ? "Y" : "N");
    }
    ReleasePoolLock();
    LogDetail("%s", kAsterisks);
}

// --- log lines ---

void CKzqAVContentPoolManager::LogTrace(const char* message)
{
    // The message is passed as an argument and not as the format, so a percent sign in it is
    // printed as it stands.
    KzLogText(kTraceModule, kTraceArea, kTraceCategory, KZ_LOG_LEVEL_DETAILED, kLogSource, __LINE__,
              "CKzqAVContentPoolManager::LogTrace", "%S:%s", m_sPoolName.c_str(), message);
}

void CKzqAVContentPoolManager::LogThreadWatch(const char* message)
{
    KzLogText(kTraceModule, kWatchArea, kTraceCategory, KZ_LOG_LEVEL_DETAILED, kLogSource, __LINE__,
              "CKzqAVContentPoolManager::LogThreadWatch", "%S:%s", m_sPoolName.c_str(), message);
}

// The format must hold exactly one %d, since the count is its single argument.
void CKzqAVContentPoolManager::LogCount(const char* format, ULONG count)
{
    if (KzGetEnabledLogManager() == nullptr)
        return;
    char text[kCountTextChars];
    // _snprintf writes no terminator when the text fills the space, hence the limit of 255 and the
    // zero set by hand in the last place.
    _snprintf(text, kCountTextChars - 1, format, static_cast<int>(count));
    text[kCountTextChars - 1] = '\0';
    KzLogText(kCountModule, kCountArea, kCountCategory, KZ_LOG_LEVEL_NORMAL, kLogSource, __LINE__,
              kInformationFunction, "%S:%s", m_sPoolName.c_str(), text);
}

void CKzqAVContentPoolManager::LogDetail(const char* format, ...)
{
    if (KzGetEnabledLogManager() == nullptr)
        return;
    char text[KZ_LOG_TEXT_BYTES];
    va_list args;
    va_start(args, format);
    KzFormatLogTextV(text, format, args);
    va_end(args);
    // The finished text goes through %s, so percent signs that came in with a content or pool name
    // are not read as a format again.
    KzLogText(kDetailModule, kDetailArea, kDetailCategory, KZ_LOG_LEVEL_NORMAL, kLogSource, __LINE__,
              kInformationFunction, "%s", text);
}

// Called by the counting methods, whose callers hold the pool lock; the line is logged under the
// name of the counting method and not of this one.
void CKzqAVContentPoolManager::LogContentMove(IKzAVContent* content, const WCHAR* name, bool leaving)
{
    if (leaving)
        KzLogText(kDetailModule, kDetailArea, kMoveCategory, KZ_LOG_LEVEL_NORMAL, kLogSource, __LINE__,
                  "CKzqAVContentPoolManager::IncrementNumberOfAVContentsCurrentlyOutOfPool",
                  "AVContent named[%S](0x%p) exiting pool - pool named[%S]", name, static_cast<void*>(content),
                  m_sPoolName.c_str());
    else
        KzLogText(kDetailModule, kDetailArea, kMoveCategory, KZ_LOG_LEVEL_NORMAL, kLogSource, __LINE__,
                  "CKzqAVContentPoolManager::DecrementNumberOfAVContentsCurrentlyOutOfPool",
                  "AVContent named[%S](0x%p) returning to pool - pool named[%S]", name, static_cast<void*>(content),
                  m_sPoolName.c_str());
}

void CKzqAVContentPoolManager::ReportCriticalError(const char* text, int line)
{
    CKzInternalManagerSingleton* managers = CKzInternalManagerSingleton::GetInstance();
    IKzMessageManagerInternal* messages = managers ? managers->GetIKzMessageManagerInternal() : nullptr;
    // Without a message manager the error is dropped silently; callers get no result and carry on
    // with their own handling.
    if (messages == nullptr)
        return;
    CKzMessage message(kCriticalKind, kCriticalInterpretation, KZ_E_FAIL, nullptr);
    messages->ReportMessage(&message, kTraceModule, kTraceArea, text, kLogSource, line);
}
