// Small classes for the observer-mechanism tests: conditions that count their
// comparisons, observers that record what reached them, and views of the private
// tables of subjects and event waiters.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "KzEventWaiter.h"
#include "KzObservationCondition.h"
#include "KzObserver.h"
#include "KzSubject.h"
#include "KzSubjectContext.h"

// Equal to the conditions of its own class with the same value; counts the comparisons
// it makes (as the left side) and tells a flag when destroyed.
class CKzTestCondition : public CKzObservationCondition
{
public:
    explicit CKzTestCondition(int value, bool* destroyed = nullptr) : m_iValue(value), m_pbDestroyed(destroyed) {}
    ~CKzTestCondition() override
    {
        if (m_pbDestroyed)
            *m_pbDestroyed = true;
    }

    bool operator==(const IKzObservationCondition& other) const override
    {
        ++m_iComparisons;
        const CKzTestCondition* same = dynamic_cast<const CKzTestCondition*>(&other);
        return same && same->m_iValue == m_iValue;
    }

    LONG References() const { return m_cRef; }
    int Comparisons() const { return m_iComparisons; }
    int Value() const { return m_iValue; }

private:
    int m_iValue;
    bool* m_pbDestroyed;
    mutable int m_iComparisons = 0;
};

// Equal to every condition: shows which side of a comparison decides.
class CKzWildcardCondition : public CKzObservationCondition
{
public:
    bool operator==(const IKzObservationCondition&) const override { return true; }
    LONG References() const { return m_cRef; }
};

class CKzTestContext : public CKzSubjectContext
{
public:
    explicit CKzTestContext(int value) : m_iValue(value) {}
    int m_iValue;
};

// One reaction of a recording observer.
struct SKzReaction
{
    std::string observer;
    const IKzObservationCondition* condition;
    const CKzSubjectContext* context;
};

// An observer of the base class: appends each reaction to a shared log and runs an
// optional action inside it.
class CKzRecordingObserver : public CKzObserver
{
public:
    CKzRecordingObserver(std::string name, std::vector<SKzReaction>* log,
                         ESyncMemoryAccessUsage usage = keKzSyncMemoryAccessSingle)
        : CKzObserver(usage)
        , m_strName(std::move(name))
        , m_pLog(log)
    {
    }

    std::function<void(const IKzObservationCondition*)> m_fnAction;

protected:
    void SubNotify(const IKzObservationCondition* condition, const CKzSubjectContext* context) override
    {
        m_pLog->push_back({m_strName, condition, context});
        if (m_fnAction)
            m_fnAction(condition);
    }

private:
    std::string m_strName;
    std::vector<SKzReaction>* m_pLog;
};

// A bare observer: appends its name to a shared trace at each call, answers a fixed
// delivered value (or leaves the flag alone), runs a one-shot action, and may be
// unready.
class CKzPlainObserver : public IKzObserver
{
public:
    enum EAnswer { keDelivered, keNotDelivered, keUntouched };

    CKzPlainObserver(char name, std::string* trace, EAnswer answer = keDelivered, bool ready = true)
        : m_cName(name)
        , m_pTrace(trace)
        , m_eAnswer(answer)
        , m_bReady(ready)
    {
    }
    virtual ~CKzPlainObserver() = default;

    void Notify(const IKzObservationCondition*, const CKzSubjectContext*, bool* delivered) override
    {
        m_pTrace->push_back(m_cName);
        if (m_eAnswer != keUntouched)
            *delivered = m_eAnswer == keDelivered;
        if (m_fnOnce) {
            auto action = std::move(m_fnOnce);
            m_fnOnce = nullptr;
            action();
        }
    }
    bool IsReady() override { return m_bReady; }

    std::function<void()> m_fnOnce;

private:
    char m_cName;
    std::string* m_pTrace;
    EAnswer m_eAnswer;
    bool m_bReady;
};

class CKzSubjectTestAccess
{
public:
    static size_t Cursors(CKzSubject& subject) { return subject.m_dqCursors.size(); }
    static size_t CursorsInUse(CKzSubject& subject)
    {
        size_t inUse = 0;
        for (const auto& cursor : subject.m_dqCursors)
            inUse += cursor.m_bInUse ? 1 : 0;
        return inUse;
    }
};

class CKzEventWaiterTestAccess
{
public:
    static ULONG Count(const CKzEventWaiter& waiter) { return waiter.m_ulCount; }
    static ULONG Capacity(const CKzEventWaiter& waiter) { return waiter.m_ulCapacity; }
    static CKzHandleSyncObject* Entry(const CKzEventWaiter& waiter, ULONG index) { return waiter.m_ppEvents[index]; }
};
