// The other processes of the cross-process channel tests: a participant that reacts to
// the codes of KzIPCPeerCodes.h. Arguments: channel name, peer name. Exit code 0 when
// every sequence it received was in order, 1 otherwise, 2 for bad arguments.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "KzIPCPeerCodes.h"
#include "KzIPCTestParticipant.h"

namespace {

class CKzIPCPeer
{
public:
    CKzIPCPeer(const char* channel, const std::string& name)
        : m_strName(name)
        , m_hHandled(CreateSemaphoreA(nullptr, 0, 1000, (name + "-handled").c_str()))
        , m_hOrdered(CreateSemaphoreA(nullptr, 0, 1000, (name + "-ordered").c_str()))
        , m_hHolding(CreateEventA(nullptr, TRUE, FALSE, (name + "-holding").c_str()))
        , m_oParticipant(channel, [this](const SKzIPCRecord& record) { React(record); })
    {
    }
    ~CKzIPCPeer()
    {
        CloseHandle(m_hHandled);
        CloseHandle(m_hOrdered);
        CloseHandle(m_hHolding);
    }

    int Run()
    {
        HANDLE exit = CreateEventA(nullptr, TRUE, FALSE, (m_strName + "-exit").c_str());
        m_oParticipant.InitializeParticipant();
        PostToOthers(kKzIPCPeerHello, GetCurrentProcessId());
        WaitForSingleObject(exit, INFINITE);
        CloseHandle(exit);
        if (m_oPoster.joinable())
            m_oPoster.join();
        m_oParticipant.UninitializeParticipant();
        return m_bOutOfOrder ? 1 : 0;
    }

private:
    // A post that finds the ring full is tried again once the receivers had time to
    // drain it.
    void PostToOthers(ULONG code, ULONGLONG parameter)
    {
        while (!m_oParticipant.PostIPMessage(0, nullptr, code, parameter))
            Sleep(1);
    }

    [[noreturn]] void Hold()
    {
        SetEvent(m_hHolding);
        for (;;)
            Sleep(INFINITE);
    }

    void React(const SKzIPCRecord& record)
    {
        const bool mine = record.parameter == GetCurrentProcessId();
        switch (record.kind) {
        case SKzIPCRecord::Quit:
            PostToOthers(kKzIPCPeerQuitSeen, record.id);
            return;
        case SKzIPCRecord::Sync:
            if (record.code == kKzIPCPeerHoldInSync && mine)
                Hold();
            if (record.code == kKzIPCPeerHandled || record.code == kKzIPCPeerHoldInSync)
                ReleaseSemaphore(m_hHandled, 1, nullptr);
            if (record.code == kKzIPCPeerReportOrder && InOrder(record.parameter))
                ReleaseSemaphore(m_hOrdered, 1, nullptr);
            return;
        case SKzIPCRecord::Async:
            if (record.code == kKzIPCPeerSequence) {
                ULONGLONG& next = m_oNextSequence[record.id];
                if (record.parameter != next)
                    m_bOutOfOrder = true;
                next = record.parameter + 1;
            } else if (record.code == kKzIPCPeerPostSequence && !m_oPoster.joinable()) {
                // From another thread: a receive thread that waits for ring space takes
                // nothing meanwhile, and peers doing so together would wait for ever.
                const ULONGLONG count = record.parameter;
                m_oPoster = std::thread([this, count] {
                    for (ULONGLONG i = 0; i < count; ++i)
                        PostToOthers(kKzIPCPeerSequence, i);
                });
            } else if (record.code == kKzIPCPeerBlock && mine) {
                Hold();
            }
            return;
        default:
            return;
        }
    }

    bool InOrder(ULONGLONG expected)
    {
        if (m_bOutOfOrder || m_oNextSequence.size() != (expected >> 32))
            return false;
        for (const auto& sender : m_oNextSequence)
            if (sender.second != (expected & 0xFFFFFFFFu))
                return false;
        return true;
    }

    std::string m_strName;
    HANDLE m_hHandled;
    HANDLE m_hOrdered;
    HANDLE m_hHolding;
    // Used on the receive thread only.
    std::map<ULONG, ULONGLONG> m_oNextSequence;
    std::atomic<bool> m_bOutOfOrder{false};
    std::thread m_oPoster;
    CKzIPCTestParticipant m_oParticipant;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    static std::string channel = argv[1];
    CKzIPCPeer peer(channel.c_str(), argv[2]);
    return peer.Run();
}
