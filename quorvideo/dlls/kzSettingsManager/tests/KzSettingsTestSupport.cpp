/*
 * Gives the settings manager's tests direct access to what the manager reads, writes and
 * announces. Registry helpers write and read raw values under the settings root without going
 * through the manager, so a test can prepare a state or check a result independently. Test doubles
 * stand in for a setting object, an observer and a second participant on the settings channel; the
 * last two store what arrives under a lock and wake waiting test threads. The fixture registers
 * the library first, creates the manager on first use and releases everything in TearDown.
 */
#include "KzSettingsTestSupport.h"

#include <IKzManagerInitializer.h>
#include <KzSharedMemory.h>
#include <chrono>
#include <cstring>
#include <objbase.h>

namespace {

// Ends in a backslash because KzTestSettingsKey appends the folder path directly.
constexpr char kSettingsRoot[] = "Software\\Orlune\\Video\\Settings\\";

// A key opened for one helper call.
class CKey
{
public:
    ~CKey()
    {
        if (m_hKey)
            RegCloseKey(m_hKey);
    }
    // Creates missing parent keys too, and opens the key if it already exists. Use one CKey for
    // one Create or Open, since the destructor closes just the handle held last.
    bool Create(HKEY hive, const std::string& path)
    {
        return RegCreateKeyExA(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_hKey, nullptr) ==
               ERROR_SUCCESS;
    }
    // Never creates anything, so the reading helpers cannot bring the key they look for into
    // being.
    bool Open(HKEY hive, const std::string& path)
    {
        return RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, &m_hKey) == ERROR_SUCCESS;
    }
    HKEY Get() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

// Asks twice, as the registry functions expect: first without a buffer to learn the type and size,
// then with a buffer of that size. An absent value gives nullopt, while a present but empty one
// gives its type and no bytes.
template <class Query>
std::optional<SKzTestStoredValue> ReadWith(Query query)
{
    SKzTestStoredValue value;
    DWORD size = 0;
    if (query(&value.type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.bytes.resize(size);
    if (size && query(&value.type, value.bytes.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The second query reports the size it really copied. If the value shrank from 8 to 4 bytes
    // between the calls, the 4 stale bytes are cut off here.
    value.bytes.resize(size);
    return value;
}

} // namespace

const char* KzTestSettingsManagerPath()
{
    return KZ_SETTINGS_MANAGER_PATH;
}

const char* KzTestSettingsPeerPath()
{
    return KZ_SETTINGS_PEER_PATH;
}

std::string KzTestSettingsKey(const std::string& path)
{
    return kSettingsRoot + path;
}

bool KzTestWriteValue(HKEY hive, const std::string& path, const std::string& name, DWORD type, const void* data,
                      DWORD size)
{
    CKey key;
    // The && order matters: the handle exists only after Create has succeeded. The size is in
    // bytes and, for string types, should include the terminating zero, which the registry does
    // not add.
    return key.Create(hive, KzTestSettingsKey(path)) &&
           RegSetValueExA(key.Get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool KzTestWriteWideValue(HKEY hive, const std::string& path, const std::u16string& name, DWORD type,
                          const void* data, DWORD size)
{
    CKey key;
    // Only the value name and its data go through the wide function; the folder path stays narrow.
    return key.Create(hive, KzTestSettingsKey(path)) &&
           RegSetValueExW(key.Get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

std::optional<SKzTestStoredValue> KzTestReadValue(HKEY hive, const std::string& path, const std::string& name)
{
    CKey key;
    if (!key.Open(hive, KzTestSettingsKey(path)))
        return std::nullopt;
    return ReadWith([&](LPDWORD type, LPBYTE data, LPDWORD size) {
        return RegQueryValueExA(key.Get(), name.c_str(), nullptr, type, data, size);
    });
}

std::optional<SKzTestStoredValue> KzTestReadWideValue(HKEY hive, const std::string& path, const std::u16string& name)
{
    CKey key;
    if (!key.Open(hive, KzTestSettingsKey(path)))
        return std::nullopt;
    return ReadWith([&](LPDWORD type, LPBYTE data, LPDWORD size) {
        return RegQueryValueExW(key.Get(), name.c_str(), nullptr, type, data, size);
    });
}

// Takes the full key path and does not prepend the settings root, unlike the helpers that take a
// folder path.
bool KzTestKeyExists(HKEY hive, const std::string& key)
{
    CKey opened;
    return opened.Open(hive, key);
}

std::optional<std::pair<DWORD, DWORD>> KzTestFolderCounts(HKEY hive, const std::string& path)
{
    CKey key;
    if (!key.Open(hive, KzTestSettingsKey(path)))
        return std::nullopt;
    DWORD subKeys = 0;
    DWORD values = 0;
    if (RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return std::nullopt;
    // The pair is values first and subkeys second, the reverse of the order in which
    // RegQueryInfoKeyA returns them.
    return std::make_pair(values, subKeys);
}

bool KzTestCreateFolder(HKEY hive, const std::string& path)
{
    CKey key;
    return key.Create(hive, KzTestSettingsKey(path));
}

// Writes to the machine hive above the settings root. Type and data are free, so a test can also
// store a value of an unexpected type. Nothing here removes it afterwards.
bool KzTestSetForceKeyCreation(DWORD type, const void* data, DWORD size)
{
    CKey key;
    return key.Create(HKEY_LOCAL_MACHINE, "Software\\Orlune\\") &&
           RegSetValueExA(key.Get(), "ForceKeyCreation", 0, type, static_cast<const BYTE*>(data), size) ==
               ERROR_SUCCESS;
}

// --- CKzTestSetting ---

CKzTestSetting::CKzTestSetting(const GUID& id, std::string payload, UCHAR version, bool modifies)
    : m_id(id), m_payload(std::move(payload)), m_version(version), m_modifies(modifies)
{
}

STDMETHODIMP CKzTestSetting::GetSettingId(GUID* id)
{
    *id = m_id;
    return S_OK;
}

STDMETHODIMP CKzTestSetting::GetDataSize(size_t* size)
{
    *size = m_payload.size();
    return S_OK;
}

STDMETHODIMP CKzTestSetting::GetVersion(UCHAR* version)
{
    // A version of 0 is the switch for leaving the answer to the base class.
    if (m_version == 0)
        return CKzSmSetting::GetVersion(version);
    *version = m_version;
    return S_OK;
}

STDMETHODIMP CKzTestSetting::Modify()
{
    // Counted before the decision, so a test also sees calls that are passed to the base class.
    // When the object does modify, "ab" becomes "ab+" and GetDataSize grows from 2 to 3.
    ++m_modifyCalls;
    if (!m_modifies)
        return CKzSmSetting::Modify();
    m_payload += "+";
    return S_OK;
}

STDMETHODIMP CKzTestSetting::WriteData(void* destination)
{
    // The destination must hold GetDataSize() bytes; no terminator is written. With an empty
    // payload it is not touched at all.
    if (!m_payload.empty())
        std::memcpy(destination, m_payload.data(), m_payload.size());
    return S_OK;
}

STDMETHODIMP CKzTestSetting::ReadData(const void* data, size_t size, UCHAR version)
{
    m_payload.assign(static_cast<const char*>(data), size);
    // Kept apart from m_version, so a test can compare the version handed in with the object's
    // own.
    m_readVersion = version;
    ++m_reads;
    return S_OK;
}

std::vector<BYTE> CKzTestSetting::Blob() const
{
    // Builds the bytes a test expects for this setting: id, one version byte, then the payload
    // without a terminator. The version is the constructor's, so 0 appears as 0 even though
    // GetVersion asks the base class in that case.
    std::vector<BYTE> blob = KzTestBytes(m_id);
    blob.push_back(m_version);
    blob.insert(blob.end(), m_payload.begin(), m_payload.end());
    return blob;
}

// --- CKzTestObserver ---

std::vector<CKzTestObserver::SCall> CKzTestObserver::Calls()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
}

bool CKzTestObserver::WaitForCalls(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Calls that arrived before the wait count as well, so a notification cannot be missed. The
    // result is false if the count is not reached in time.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_calls.size() >= count; });
}

void CKzTestObserver::OnEntryChanged(const char* path, const char* name, unsigned char local)
{
    // Runs before the lock is taken, so the reaction may call Calls() or trigger another
    // notification on this thread without blocking itself. A nested call is therefore recorded
    // before the outer one, and once a call is visible its reaction has finished.
    if (m_reaction)
        m_reaction();
    std::lock_guard<std::mutex> lock(m_lock);
    // The thread id lets a test tell on which thread the notification was delivered.
    m_calls.push_back({path, name, local, GetCurrentThreadId()});
    m_changed.notify_all();
}

// --- CKzTestParticipant ---

CKzTestParticipant::CKzTestParticipant() : CkzIPCParticipant("SettingsManagerChannel") {}

CKzTestParticipant::~CKzTestParticipant()
{
    // Done in this destructor because the overrides, the lock and the lists still exist here; they
    // are gone by the time the base destructor runs.
    UninitializeParticipant();
}

std::vector<CKzTestParticipant::SMessage> CKzTestParticipant::Messages()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages;
}

bool CKzTestParticipant::WaitForMessages(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_messages.size() >= count; });
}

std::vector<ULONG> CKzTestParticipant::Joined()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_vJoined;
}

void CKzTestParticipant::OnJoin(ULONG participantID, bool /*joinedNow*/)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_vJoined.push_back(participantID);
}

void CKzTestParticipant::OnQuit(ULONG /*participantID*/) {}

void CKzTestParticipant::OnReceiveSyncMessage(ULONG senderID, ULONG code, ULONGLONG parameter)
{
    // Starts with recordFound false and empty texts, which is what a test sees for other codes or
    // when the shared memory cannot be opened.
    SMessage message{senderID, code, parameter, false, {}, {}};
    if (code == 1) {
        char name[64];
        // Only the low 32 bits of the parameter form the change number: 0x100000003 gives
        // 00000003.
        std::snprintf(name, sizeof name, "TKzInterProcessArray%08lx%08lx", static_cast<unsigned long>(senderID),
                      static_cast<unsigned long>(parameter & 0xFFFFFFFF));
        try {
            bool created = false;
            // 260 bytes are the 4 leading bytes plus 256 of text. The record is read inside the
            // callback because the writer keeps it open only until the announcement is
            // acknowledged.
            CKzSharedMemory record(260, name, &created);
            // Opening creates a missing record, so a newly created one means that the sender had
            // none in place.
            message.recordFound = !created;
            const char* text = static_cast<const char*>(record.GetData()) + 4;
            message.path.assign(text, strnlen(text, 256));
            const size_t rest = 256 - message.path.size() - 1;
            // Without a zero byte in the text the path takes all 256 bytes and the unsigned rest
            // wraps around; this test keeps it from being used. A path of 10 bytes leaves 245 for
            // the name.
            if (message.path.size() < 256)
                message.name.assign(text + message.path.size() + 1, strnlen(text + message.path.size() + 1, rest));
        } catch (const CKzBaseException&) {
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_messages.push_back(std::move(message));
    m_changed.notify_all();
}

// Asynchronous messages are dropped, so Messages() and WaitForMessages() cover synchronous ones
// only.
void CKzTestParticipant::OnReceiveAsyncMessage(ULONG, ULONG, ULONGLONG) {}

// --- CKzSettingsTest ---

void CKzSettingsTest::SetUp()
{
    // A failed registration ends SetUp here, before the log capture is created.
    ASSERT_EQ(m_registry.Register(KzTestSettingsManagerPath()), S_OK);
    m_pCapture = std::make_unique<CKzTestLogCapture>(m_registry);
}

void CKzSettingsTest::TearDown()
{
    // The collected references go first, then the manager, and the log capture last, so it is
    // still in place while the objects are released.
    for (IUnknown* reference : m_vReferences)
        reference->Release();
    m_vReferences.clear();
    if (m_pManager)
        m_pManager->Release();
    m_pManager = nullptr;
    m_pCapture.reset();
}

IKzSettingsManager2* CKzSettingsTest::Manager()
{
    if (!m_pManager) {
        // A failure is reported but does not stop the test, and the pointer stays null, so a later
        // call tries again. The fixture keeps the reference and releases it in TearDown; callers
        // must not.
        EXPECT_EQ(CoCreateInstance(CLSID_KzSettingsManager, nullptr, CLSCTX_INPROC_SERVER, IID_IKzSettingsManager2,
                                   reinterpret_cast<void**>(&m_pManager)),
                  S_OK);
    }
    return m_pManager;
}

HRESULT CKzSettingsTest::Initialize()
{
    IKzManagerInitializer* initializer = Face<IKzManagerInitializer>(IID_IKzManagerInitializer);
    // A manager without this interface shows up as a failed HRESULT instead of a call through
    // null.
    return initializer ? initializer->Initialize() : E_NOINTERFACE;
}
