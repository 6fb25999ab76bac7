// A participant for the tests: it records every callback (with the thread it ran on),
// runs an optional reaction after recording, and lets a test wait, bounded, until its
// records show something.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "KzIPCParticipant.h"

// Every wait of the tests for another participant or process is bounded by this; a
// fault fails the test instead of hanging it.
constexpr DWORD kKzIPCTestWaitMs = 20000;

struct SKzIPCRecord
{
    enum EKind { Join, Quit, Sync, Async };
    EKind kind;
    ULONG thread;
    ULONG id; // the participant joined or quit, or the sender
    bool joinedNow;
    ULONG code;
    ULONGLONG parameter;
};

class CKzIPCTestParticipant : public CkzIPCParticipant
{
public:
    using Reaction = std::function<void(const SKzIPCRecord&)>;

    explicit CKzIPCTestParticipant(LPCSTR channelName, Reaction reaction = nullptr)
        : CkzIPCParticipant(channelName)
        , m_oReaction(std::move(reaction))
    {
    }
    // The callbacks use this object's members: the receive thread ends before they go.
    ~CKzIPCTestParticipant() override { UninitializeParticipant(); }

    std::vector<SKzIPCRecord> Records()
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        return m_oRecords;
    }
    // The records of one kind (and code, when given).
    std::vector<SKzIPCRecord> Records(SKzIPCRecord::EKind kind, ULONG code = 0)
    {
        std::vector<SKzIPCRecord> selected;
        for (const SKzIPCRecord& record : Records())
            if (record.kind == kind && (code == 0 || record.code == code))
                selected.push_back(record);
        return selected;
    }
    // Waits until the records satisfy done; false after kKzIPCTestWaitMs.
    bool WaitFor(const std::function<bool(const std::vector<SKzIPCRecord>&)>& done)
    {
        std::unique_lock<std::mutex> lock(m_oMutex);
        return m_oChanged.wait_for(lock, std::chrono::milliseconds(kKzIPCTestWaitMs),
                                   [&] { return done(m_oRecords); });
    }
    // Waits until count records of the kind (and code) are there.
    bool WaitForCount(SKzIPCRecord::EKind kind, size_t count, ULONG code = 0)
    {
        return WaitFor([&](const std::vector<SKzIPCRecord>& records) {
            size_t found = 0;
            for (const SKzIPCRecord& record : records)
                if (record.kind == kind && (code == 0 || record.code == code))
                    ++found;
            return found >= count;
        });
    }

protected:
    void OnJoin(ULONG participantID, bool joinedNow) override
    {
        Record({SKzIPCRecord::Join, GetCurrentThreadId(), participantID, joinedNow, 0, 0});
    }
    void OnQuit(ULONG participantID) override
    {
        Record({SKzIPCRecord::Quit, GetCurrentThreadId(), participantID, false, 0, 0});
    }
    void OnReceiveSyncMessage(ULONG senderID, ULONG code, ULONGLONG parameter) override
    {
        Record({SKzIPCRecord::Sync, GetCurrentThreadId(), senderID, false, code, parameter});
    }
    void OnReceiveAsyncMessage(ULONG senderID, ULONG code, ULONGLONG parameter) override
    {
        Record({SKzIPCRecord::Async, GetCurrentThreadId(), senderID, false, code, parameter});
    }

private:
    void Record(const SKzIPCRecord& record)
    {
        {
            std::lock_guard<std::mutex> lock(m_oMutex);
            m_oRecords.push_back(record);
        }
        m_oChanged.notify_all();
        if (m_oReaction)
            m_oReaction(record);
        m_oChanged.notify_all();
    }

    Reaction m_oReaction;
    std::mutex m_oMutex;
    std::condition_variable m_oChanged;
    std::vector<SKzIPCRecord> m_oRecords;
};
