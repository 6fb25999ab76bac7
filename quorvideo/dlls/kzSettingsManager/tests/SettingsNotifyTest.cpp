// Change notification: observers of this process on the writing thread, the change
// record and code-1 message that other participants of "SettingsManagerChannel" receive,
// change numbers, asynchronous announcements from the receive thread, and messages from
// other participants that must not be trusted.
#include <gtest/gtest.h>

#include <KzSharedMemory.h>
#include <KzSubjectContext.h>
#include <SmCondition.h>
#include <cstring>
#include <memory>
#include <string>

#include "KzResultCodes.h"
#include "KzSettingsTestSupport.h"

namespace {

using SettingsNotify = CKzSettingsTest;

constexpr char kPath[] = "MessageManager";
constexpr char kName[] = "ui8MaxNumberOfMessages";

// A condition of another class that claims to equal every condition.
class CEverythingCondition : public CKzObservationCondition
{
public:
    bool operator==(const IKzObservationCondition&) const override { return true; }
};

class CAnyContext : public CKzSubjectContext
{
};

TEST(SettingsCondition, MatchesByteEqualPathAndNameOfItsOwnClass)
{
    const char* path = kPath;
    CSmCondition* a = new CSmCondition(path, kName);
    const std::string pathCopy = kPath;
    CSmCondition* b = new CSmCondition(pathCopy.c_str(), kName);
    CSmCondition* otherCase = new CSmCondition("messagemanager", kName);
    CSmCondition* otherName = new CSmCondition(kPath, "ui8NumberOfInitialContexts");
    CEverythingCondition* foreign = new CEverythingCondition;
    EXPECT_EQ(a->GetNotifiedEntryPath(), path) << "the text is kept, not copied";
    EXPECT_STREQ(a->GetNotifiedEntryName(), kName);
    EXPECT_TRUE(a->operator==(*b));
    EXPECT_FALSE(a->operator==(*otherCase));
    EXPECT_FALSE(a->operator==(*otherName));
    EXPECT_FALSE(a->operator==(*foreign));
    for (IKzObservationCondition* condition : std::initializer_list<IKzObservationCondition*>{a, b, otherCase,
                                                                                             otherName, foreign})
        EXPECT_EQ(condition->Release(), 0u);
}

TEST(SettingsObject, TheBaseGivesVersionZeroAndHasNothingToModify)
{
    CKzTestSetting object(GUID_NULL, "");
    UCHAR version = 9;
    EXPECT_EQ(object.CKzSmSetting::GetVersion(&version), S_OK);
    EXPECT_EQ(version, 0);
    EXPECT_EQ(object.CKzSmSetting::GetVersion(nullptr), KZ_E_FAIL);
    EXPECT_EQ(object.CKzSmSetting::Modify(), KZ_E_FAIL);
}

TEST(SettingsObserver, EntryArgumentsAreChecked)
{
    CKzTestObserver observer;
    EXPECT_EQ(observer.AddObservedEntry(nullptr, kName), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(observer.AddObservedEntry(kPath, nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(observer.RemoveObservedEntry(nullptr, kName), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(observer.RemoveObservedEntry(kPath, nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(observer.AddObservedEntry(kPath, kName), S_OK);
    EXPECT_EQ(observer.RemoveObservedEntry(kPath, kName), S_OK);
    EXPECT_EQ(observer.RemoveObservedEntry(kPath, kName), S_OK) << "nothing left to remove is no failure";
}

// Only a settings condition with a settings context reaches OnEntryChanged.
TEST(SettingsObserver, OtherNotificationsAreIgnored)
{
    CKzTestObserver observer;
    ASSERT_EQ(observer.AddObservedEntry(kPath, kName), S_OK);
    IKzObserver* face = &observer;
    CEverythingCondition* foreign = new CEverythingCondition;
    const CAnyContext otherContext;
    bool delivered = false;
    face->Notify(foreign, &otherContext, &delivered);
    face->Notify(nullptr, &otherContext, &delivered);
    CSmCondition* entry = new CSmCondition(kPath, kName);
    face->Notify(entry, &otherContext, &delivered);
    face->Notify(entry, nullptr, &delivered);
    EXPECT_TRUE(observer.Calls().empty());
    foreign->Release();
    entry->Release();
}

TEST_F(SettingsNotify, ASynchronousWriteNotifiesMatchingObserversOnTheWritingThread)
{
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    CKzTestObserver observer;
    ASSERT_EQ(observer.AddObservedEntry(kPath, kName), S_OK);
    {
        CKzTestAttachment<IKzSettingsManager> attached(settings, &observer);
        ASSERT_EQ(settings->SetUChar(kPath, kName, 8, false), S_OK);
        auto calls = observer.Calls();
        ASSERT_EQ(calls.size(), 1u) << "told before the write returned";
        EXPECT_EQ(calls[0].path, kPath);
        EXPECT_EQ(calls[0].name, kName);
        EXPECT_EQ(calls[0].local, 1);
        EXPECT_EQ(calls[0].thread, GetCurrentThreadId());
        // Case-sensitive, although the registry is not; other names are not told.
        ASSERT_EQ(settings->SetUChar("messagemanager", kName, 9, false), S_OK);
        ASSERT_EQ(settings->SetUChar(kPath, "ui8NumberOfInitialContexts", 9, false), S_OK);
        // Reading, updating and failing to write announce nothing.
        UCHAR value = 0;
        ASSERT_EQ(settings->GetUChar(kPath, kName, &value, 0), S_OK);
        CKzTestSetting object(GUID_NULL, "", 0, true);
        ASSERT_EQ(settings->UpdateSetting(kPath, kName, &object), KZ_E_FAIL);
        setenv("KZ_REGISTRY_DENY_HKLM_WRITES", "1", 1);
        EXPECT_EQ(Manager()->SetUChar(kPath, kName, 1, false, false), KZ_E_FAIL);
        unsetenv("KZ_REGISTRY_DENY_HKLM_WRITES");
        EXPECT_EQ(observer.Calls().size(), 1u);
    }
    // Detached: no longer told; attached through another interface: told again.
    ASSERT_EQ(settings->SetUChar(kPath, kName, 10, false), S_OK);
    EXPECT_EQ(observer.Calls().size(), 1u);
    IKzReadOnlySettingsManager* readOnly = Face<IKzReadOnlySettingsManager>(IID_IKzReadOnlySettingsManager);
    {
        CKzTestAttachment<IKzReadOnlySettingsManager> attached(readOnly, &observer);
        ASSERT_EQ(Manager()->SetUChar(kPath, kName, 11, false, false), S_OK);
        EXPECT_EQ(observer.Calls().size(), 2u);
        ASSERT_EQ(observer.RemoveObservedEntry(kPath, kName), S_OK);
        ASSERT_EQ(settings->SetUChar(kPath, kName, 12, false), S_OK);
        EXPECT_EQ(observer.Calls().size(), 2u);
    }
    EXPECT_EQ(settings->AttachObserver(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(settings->DetachObserver(&observer), KZ_E_FAIL) << "not attached";
}

// A process alone on the channel spends no change number: a participant that joins
// afterwards sees the next write as change 1.
TEST_F(SettingsNotify, AWriteAloneOnTheChannelCreatesNoChangeRecord)
{
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    ASSERT_EQ(Initialize(), S_OK);
    CKzTestObserver observer;
    ASSERT_EQ(observer.AddObservedEntry(kPath, kName), S_OK);
    CKzTestAttachment<IKzSettingsManager> attached(settings, &observer);
    ASSERT_EQ(settings->SetULong(kPath, kName, 1, false), S_OK);
    ASSERT_EQ(observer.Calls().size(), 1u);
    EXPECT_EQ(observer.Calls()[0].local, 1);

    CKzTestParticipant peer;
    peer.InitializeParticipant();
    ASSERT_EQ(peer.Joined().size(), 1u);
    ASSERT_EQ(settings->SetULong(kPath, kName, 2, false), S_OK);
    const auto messages = peer.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].parameter, 1u);
}

// Change numbers 1, 2, 3 in the order of the announcements; each record named from the
// writer's participant id and the number, holding the path and the name; each received
// before the write returned. Both join orders leave the manager counting the peer.
TEST_F(SettingsNotify, OtherParticipantsReceiveNumberedChangeRecords)
{
    for (bool peerFirst : {true, false}) {
        SCOPED_TRACE(peerFirst ? "peer joined first" : "manager joined first");
        CKzTestParticipant peer;
        if (peerFirst)
            peer.InitializeParticipant();
        // The first round joins the manager; in the second it is on the channel already.
        EXPECT_EQ(Initialize(), peerFirst ? S_OK : KZ_E_FAIL);
        if (!peerFirst)
            peer.InitializeParticipant();
        ASSERT_EQ(peer.Joined().size(), 1u);
        const ULONG manager = peer.Joined()[0];
        IKzSettingsManager2* settings = Manager();
        const char* names[] = {"first", "second", "third"};
        for (ULONG i = 0; i < 3; ++i) {
            ASSERT_EQ(settings->SetLong("Quor\\Video Codec", names[i], static_cast<LONG>(i), false, i == 1), S_OK);
            const auto messages = peer.Messages();
            ASSERT_EQ(messages.size(), i + 1) << "received before the write returned";
            EXPECT_EQ(messages[i].sender, manager);
            EXPECT_EQ(messages[i].code, 1u);
            EXPECT_EQ(messages[i].parameter, i + 1 + (peerFirst ? 0u : 3u));
            EXPECT_TRUE(messages[i].recordFound);
            EXPECT_EQ(messages[i].path, "Quor\\Video Codec");
            EXPECT_EQ(messages[i].name, names[i]);
        }
    }
}

// Path, name and their two zero bytes must fit the 256 bytes of the record; an entry that
// does not is told only to this process and spends no number.
TEST_F(SettingsNotify, AnEntryTooLongForTheRecordIsNotAnnounced)
{
    ASSERT_EQ(Initialize(), S_OK);
    CKzTestParticipant peer;
    peer.InitializeParticipant();
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    const std::string fitsPath(127, 'p');
    const std::string longPath(128, 'p');
    const std::string name(127, 'n');
    CKzTestObserver observer;
    ASSERT_EQ(observer.AddObservedEntry(longPath.c_str(), name.c_str()), S_OK);
    CKzTestAttachment<IKzSettingsManager> attached(settings, &observer);

    ASSERT_EQ(settings->SetULong(longPath.c_str(), name.c_str(), 1, false), S_OK);
    EXPECT_EQ(observer.Calls().size(), 1u) << "this process is still told";
    EXPECT_TRUE(peer.Messages().empty());

    ASSERT_EQ(settings->SetULong(fitsPath.c_str(), name.c_str(), 2, false), S_OK);
    const auto messages = peer.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].parameter, 1u);
    EXPECT_EQ(messages[0].path, fitsPath);
    EXPECT_EQ(messages[0].name, name);
}

// A record of another participant, made by hand: "TKzInterProcessArray" + sender + number,
// 4 unused bytes, then up to 256 bytes of text.
class CHandMadeRecord
{
public:
    CHandMadeRecord(ULONG sender, ULONG number, const std::string& text)
    {
        char name[64];
        std::snprintf(name, sizeof name, "TKzInterProcessArray%08lx%08lx", static_cast<unsigned long>(sender),
                      static_cast<unsigned long>(number));
        bool created = false;
        m_pMemory = std::make_unique<CKzSharedMemory>(260, name, &created);
        EXPECT_TRUE(created);
        std::memcpy(static_cast<char*>(m_pMemory->GetData()) + 4, text.data(), std::min<size_t>(text.size(), 256));
    }

private:
    std::unique_ptr<CKzSharedMemory> m_pMemory;
};

TEST_F(SettingsNotify, ARemoteChangeIsReadFromItsRecordAndBoundedByIt)
{
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    ASSERT_EQ(Initialize(), S_OK);
    CKzTestParticipant peer;
    peer.InitializeParticipant();
    ASSERT_EQ(peer.Joined().size(), 1u);
    ULONG manager = peer.Joined()[0];
    const ULONG self = peer.GetParticipantID();

    const std::string unterminatedName(254, 'N');
    CKzTestObserver observer;
    ASSERT_EQ(observer.AddObservedEntry("P", "Q"), S_OK);
    ASSERT_EQ(observer.AddObservedEntry("P", unterminatedName.c_str()), S_OK);
    ASSERT_EQ(observer.AddObservedEntry("", ""), S_OK);
    CKzTestAttachment<IKzSettingsManager> attached(settings, &observer);

    // A proper record: told before the send returns, on another thread, byte 0.
    {
        CHandMadeRecord record(self, 5, std::string("P\0Q\0", 4));
        ASSERT_TRUE(peer.SendIPMessage(1, &manager, 1, 5));
        const auto calls = observer.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].path, "P");
        EXPECT_EQ(calls[0].name, "Q");
        EXPECT_EQ(calls[0].local, 0);
        EXPECT_NE(calls[0].thread, GetCurrentThreadId());
    }
    // The name runs to the end of the record without its zero byte.
    {
        CHandMadeRecord record(self, 6, std::string("P\0", 2) + unterminatedName);
        ASSERT_TRUE(peer.SendIPMessage(1, &manager, 1, 6));
    }
    // No zero byte at all.
    {
        CHandMadeRecord record(self, 7, std::string(256, 'A'));
        ASSERT_TRUE(peer.SendIPMessage(1, &manager, 1, 7));
    }
    // No record of that name: nothing was written, nothing is told.
    ASSERT_TRUE(peer.SendIPMessage(1, &manager, 1, 8));
    // Other codes are not changes.
    {
        CHandMadeRecord record(self, 9, std::string("P\0Q\0", 4));
        ASSERT_TRUE(peer.SendIPMessage(1, &manager, 3, 9));
    }
    EXPECT_EQ(observer.Calls().size(), 1u);
}

// Code 2 is this process's own asynchronous change: from another participant it is
// ignored, whatever its parameter (an address or a plausible key), and nothing is freed.
TEST_F(SettingsNotify, AnAsynchronousChangeMessageFromAnotherParticipantIsIgnored)
{
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    ASSERT_EQ(Initialize(), S_OK);
    CKzTestParticipant peer;
    peer.InitializeParticipant();
    ASSERT_EQ(peer.Joined().size(), 1u);
    ULONG manager = peer.Joined()[0];
    CKzTestObserver observer;
    ASSERT_EQ(observer.AddObservedEntry(kPath, kName), S_OK);
    CKzTestAttachment<IKzSettingsManager> attached(settings, &observer);

    std::unique_ptr<char[]> block(new char[64]);
    std::memcpy(block.get(), "MessageManager\0ui8MaxNumberOfMessages\0", 38);
    ASSERT_TRUE(peer.PostIPMessage(1, &manager, 2, reinterpret_cast<ULONGLONG>(block.get())));
    for (ULONGLONG key = 0; key < 4; ++key)
        ASSERT_TRUE(peer.PostIPMessage(1, &manager, 2, key));
    // A sent message is handled after the posts before it: once it returns they are done.
    ASSERT_TRUE(peer.SendIPMessage(1, &manager, 99, 0));
    EXPECT_TRUE(observer.Calls().empty());
    EXPECT_EQ(std::memcmp(block.get(), "MessageManager", 14), 0);
    block.reset();

    // The manager's own asynchronous change still arrives, once.
    ASSERT_EQ(settings->SetULong(kPath, kName, 3, true), S_OK);
    ASSERT_TRUE(observer.WaitForCalls(1));
    ASSERT_TRUE(peer.SendIPMessage(1, &manager, 99, 0));
    EXPECT_EQ(observer.Calls().size(), 1u);
}

// An asynchronous write returns before any observer runs; the observers then run on the
// receive thread with byte 1, and the other participants are told from there.
TEST_F(SettingsNotify, AnAsynchronousWriteIsAnnouncedFromTheReceiveThread)
{
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    ASSERT_EQ(Initialize(), S_OK);
    CKzTestParticipant peer;
    peer.InitializeParticipant();
    HANDLE returned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(returned, nullptr);
    bool returnedFirst = false;
    CKzTestObserver observer;
    // Holds the receive thread until the write has returned; a write that called the
    // observer itself would find the event unset.
    observer.m_reaction = [&] { returnedFirst = WaitForSingleObject(returned, 20000) == WAIT_OBJECT_0; };
    ASSERT_EQ(observer.AddObservedEntry(kPath, kName), S_OK);
    CKzTestAttachment<IKzSettingsManager> attached(settings, &observer);

    ASSERT_EQ(settings->SetULong(kPath, kName, 4, true), S_OK);
    SetEvent(returned);
    ASSERT_TRUE(observer.WaitForCalls(1));
    const auto calls = observer.Calls();
    EXPECT_TRUE(returnedFirst);
    EXPECT_EQ(calls[0].local, 1);
    EXPECT_NE(calls[0].thread, GetCurrentThreadId());
    ASSERT_TRUE(peer.WaitForMessages(1));
    const auto messages = peer.Messages();
    EXPECT_EQ(messages[0].code, 1u);
    EXPECT_EQ(messages[0].parameter, 1u);
    EXPECT_EQ(messages[0].path, kPath);
    EXPECT_EQ(messages[0].name, kName);
    CloseHandle(returned);
}

// Before Initialize nothing receives the posted request: the announcement is lost.
TEST_F(SettingsNotify, AnAsynchronousWriteBeforeInitializeIsLost)
{
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    CKzTestObserver observer;
    ASSERT_EQ(observer.AddObservedEntry(kPath, kName), S_OK);
    CKzTestAttachment<IKzSettingsManager> attached(settings, &observer);
    ASSERT_EQ(settings->SetULong(kPath, kName, 5, true), S_OK);
    ULONG value = 0;
    ASSERT_EQ(settings->GetULong(kPath, kName, &value, 0), S_OK);
    EXPECT_EQ(value, 5u) << "the write itself happened";
    ASSERT_EQ(Initialize(), S_OK);
    // The receive thread handles the next asynchronous change; the lost one never came.
    ASSERT_EQ(settings->SetULong(kPath, kName, 6, true), S_OK);
    ASSERT_TRUE(observer.WaitForCalls(1));
    ASSERT_EQ(settings->SetULong(kPath, kName, 7, true), S_OK);
    ASSERT_TRUE(observer.WaitForCalls(2));
    EXPECT_EQ(observer.Calls().size(), 2u);
}

} // namespace
