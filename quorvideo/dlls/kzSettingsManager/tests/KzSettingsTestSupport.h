// What the settings manager's tests share: a private registry with the settings manager
// registered (and the capturing log manager, which the process's singletons use), raw
// registry access to the settings tree, a settings object, a recording observer and a
// participant of "SettingsManagerChannel" that records what reaches it.
#pragma once

#include <gtest/gtest.h>

#include <IKzSettingsManager.h>
#include <KzIPCParticipant.h>
#include <KzSmObserver.h>
#include <KzSmSetting.h>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <winreg.h>

#include "KzTestLog.h"

const char* KzTestSettingsManagerPath();
const char* KzTestSettingsPeerPath();

// The settings root "Software\Orlune\Video\Settings\" followed by the path.
std::string KzTestSettingsKey(const std::string& path);

// One stored value as the registry holds it.
struct SKzTestStoredValue
{
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

// Raw access to the settings tree of a hive (narrow functions unless said otherwise).
bool KzTestWriteValue(HKEY hive, const std::string& path, const std::string& name, DWORD type, const void* data,
                      DWORD size);
bool KzTestWriteWideValue(HKEY hive, const std::string& path, const std::u16string& name, DWORD type,
                          const void* data, DWORD size);
std::optional<SKzTestStoredValue> KzTestReadValue(HKEY hive, const std::string& path, const std::string& name);
std::optional<SKzTestStoredValue> KzTestReadWideValue(HKEY hive, const std::string& path, const std::u16string& name);
bool KzTestKeyExists(HKEY hive, const std::string& key);
// Values and sub-keys of a settings folder; nothing when the folder is missing.
std::optional<std::pair<DWORD, DWORD>> KzTestFolderCounts(HKEY hive, const std::string& path);
bool KzTestCreateFolder(HKEY hive, const std::string& path);
// HKEY_LOCAL_MACHINE "Software\Orlune\" value "ForceKeyCreation".
bool KzTestSetForceKeyCreation(DWORD type, const void* data, DWORD size);

template <class T>
std::vector<BYTE> KzTestBytes(const T& value)
{
    const BYTE* p = reinterpret_cast<const BYTE*>(&value);
    return std::vector<BYTE>(p, p + sizeof(T));
}

// A settings object: identifier, payload text, version byte; optionally a Modify that
// succeeds (appending "+" to the payload).
class CKzTestSetting : public CKzSmSetting
{
public:
    CKzTestSetting(const GUID& id, std::string payload, UCHAR version = 0, bool modifies = false);

    STDMETHODIMP GetSettingId(GUID* id) override;
    STDMETHODIMP GetDataSize(size_t* size) override;
    STDMETHODIMP GetVersion(UCHAR* version) override;
    STDMETHODIMP Modify() override;
    STDMETHODIMP WriteData(void* destination) override;
    STDMETHODIMP ReadData(const void* data, size_t size, UCHAR version) override;

    // The blob the store writes for this object.
    std::vector<BYTE> Blob() const;

    GUID m_id;
    std::string m_payload;
    UCHAR m_version;
    bool m_modifies;
    int m_reads = 0;
    int m_modifyCalls = 0;
    UCHAR m_readVersion = 0xFF;
};

// Records every OnEntryChanged; an optional reaction runs inside it.
class CKzTestObserver : public CKzSmObserver
{
public:
    struct SCall
    {
        std::string path;
        std::string name;
        unsigned char local;
        DWORD thread;
    };

    std::vector<SCall> Calls();
    // Waits (bounded) until at least count calls were recorded.
    bool WaitForCalls(size_t count, int timeoutMs = 20000);

    std::function<void()> m_reaction;

protected:
    void OnEntryChanged(const char* path, const char* name, unsigned char local) override;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<SCall> m_calls;
};

// An observer attached to a settings interface for the life of the object.
template <class TInterface>
class CKzTestAttachment
{
public:
    CKzTestAttachment(TInterface* settings, IKzObserver* observer) : m_pSettings(settings), m_pObserver(observer)
    {
        EXPECT_EQ(m_pSettings->AttachObserver(m_pObserver), S_OK);
    }
    ~CKzTestAttachment() { m_pSettings->DetachObserver(m_pObserver); }
    CKzTestAttachment(const CKzTestAttachment&) = delete;
    CKzTestAttachment& operator=(const CKzTestAttachment&) = delete;

private:
    TInterface* m_pSettings;
    IKzObserver* m_pObserver;
};

// A participant of "SettingsManagerChannel" that records the messages sent to it, with
// the change record each code-1 message names read at that moment.
class CKzTestParticipant : public CkzIPCParticipant
{
public:
    struct SMessage
    {
        ULONG sender;
        ULONG code;
        ULONGLONG parameter;
        bool recordFound;
        std::string path;
        std::string name;
    };

    CKzTestParticipant();
    ~CKzTestParticipant() override;

    std::vector<SMessage> Messages();
    bool WaitForMessages(size_t count, int timeoutMs = 20000);
    // The participants reported through OnJoin, in order.
    std::vector<ULONG> Joined();

protected:
    void OnJoin(ULONG participantID, bool joinedNow) override;
    void OnQuit(ULONG participantID) override;
    void OnReceiveSyncMessage(ULONG senderID, ULONG code, ULONGLONG parameter) override;
    void OnReceiveAsyncMessage(ULONG senderID, ULONG code, ULONGLONG parameter) override;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<SMessage> m_messages;
    std::vector<ULONG> m_vJoined;
};

// A test on a private registry with the settings manager registered; the manager is
// created at the first Manager() call, so a test may prepare the registry first.
class CKzSettingsTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    const CKzTestLogRegistry& Registry() const { return m_registry; }
    // The process's settings manager (created through COM at the first call).
    IKzSettingsManager2* Manager();
    // Another interface of it; the fixture keeps the reference.
    template <class T>
    T* Face(REFIID iid)
    {
        T* face = nullptr;
        EXPECT_EQ(Manager()->QueryInterface(iid, reinterpret_cast<void**>(&face)), S_OK);
        if (face)
            m_vReferences.push_back(face);
        return face;
    }
    // Initialize through IKzManagerInitializer.
    HRESULT Initialize();

private:
    CKzTestLogRegistry m_registry;
    std::unique_ptr<CKzTestLogCapture> m_pCapture;
    IKzSettingsManager2* m_pManager = nullptr;
    std::vector<IUnknown*> m_vReferences;
};
