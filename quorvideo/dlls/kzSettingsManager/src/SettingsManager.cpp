// The settings manager.
#include "SettingsManager.h"

#include "KzProcessObject.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "KzResultCodes.h"
#include "RegistryIOManager.h"
#include "RegistryKeyEnumerator.h"
#include "SmChangeRecord.h"
#include "SmCondition.h"
#include "SmContext.h"

namespace {

constexpr char kChannelName[] = "SettingsManagerChannel";

// Message codes on the channel.
constexpr ULONG kRemoteChangeCode = 1;   // a change written by another process
// The parameter differs by code: a remote change carries the change number that names a shared
// record, an asynchronous one carries a key of the pending table.
constexpr ULONG kAsyncChangeCode = 2;    // an asynchronous change of this process

} // namespace

// Construction does not join the channel; that waits for Initialize. Until then the participant
// count stays 0, so reads, writes and local notification work while AnnounceToOthers returns at
// once.
CSettingsManager::CSettingsManager(HRESULT* result)
    : CKzUnknown(u"OrluneVideo Settings Manager", nullptr, result), CKzSubject(keKzSyncMemoryAccessSingle),
      CkzIPCParticipant(kChannelName), m_pIOManager(new CRegistryIOManager), m_lChangeCounter(0),
      m_lOtherParticipants(0), m_lInitialized(0)
{
}

CSettingsManager::~CSettingsManager()
{
    // The receive thread runs this object's callbacks: it ends before anything of the
    // object goes.
    UninitializeParticipant();
    // The store goes after the receive thread has ended, so no observer called from that thread
    // can still be reading a setting through it.
    m_pIOManager.reset();
}

INonDelegatingUnknown* CSettingsManager::CreateInstance(IUnknown* outer, HRESULT* result)
{
    // Creation and the last release both go through TKzProcessObject, which must see both to keep
    // one object per process.
    return TKzProcessObject<CSettingsManager>::GetOrCreate(outer, result);
}

// Each interface is a separate base with its own method table, so the cast decides which table the
// client gets. Returning a plain this pointer would hand out the wrong one for all but one of
// them.
STDMETHODIMP CSettingsManager::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IKzSettingsManager)
        return KzGetInterface(static_cast<IKzSettingsManager*>(this), ppv);
    if (riid == IID_IKzPerUserSettingsManager)
        return KzGetInterface(static_cast<IKzPerUserSettingsManager*>(this), ppv);
    if (riid == IID_IKzReadOnlySettingsManager)
        return KzGetInterface(static_cast<IKzReadOnlySettingsManager*>(this), ppv);
    if (riid == IID_IKzSettingsManager2)
        return KzGetInterface(static_cast<IKzSettingsManager2*>(this), ppv);
    if (riid == IID_IKzManagerInitializer)
        return KzGetInterface(static_cast<IKzManagerInitializer*>(this), ppv);
    return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CSettingsManager::NonDelegatingRelease()
{
    return TKzProcessObject<CSettingsManager>::Release(this, &m_cRef);
}

// All interfaces share the one subject base, so an observer attached through one of them also
// hears of writes made through another.
HRESULT CSettingsManager::AttachObserver(IKzObserver* observer)
{
    return CKzSubject::AttachObserver(observer);
}

HRESULT CSettingsManager::DetachObserver(IKzObserver* observer)
{
    return CKzSubject::DetachObserver(observer);
}

STDMETHODIMP CSettingsManager::Initialize()
{
    // The exchange from 0 to 1 is atomic, so of two threads calling together just one joins the
    // channel. The flag is set before the join, so the other may get KZ_E_FAIL while the join is
    // still running.
    if (InterlockedCompareExchange(&m_lInitialized, 1, 0) != 0)
        return KZ_E_FAIL;
    InitializeParticipant();
    return S_OK;
}

// --- Reading and writing ---

template <class T>
HRESULT CSettingsManager::GetTyped(LPCSTR path, LPCSTR name, ESmValueType type, T* value, const T& defaultValue,
                                   bool perUser, bool writeBack, HRESULT failure)
{
    // The default is a reference and needs no null check, unlike in the text and object getters.
    if (!path || !name || !value)
        return KZ_E_INVALID_PARAMETER;
    // The caller must pair the type tag with a matching T, because the store compares the stored
    // size with sizeof(T): keSmShort goes with a 2-byte SHORT. The failure code comes from the
    // caller, which is how the plain and the read-only getters share this code.
    return m_pIOManager->GetValue(path, name, type, value, sizeof(T), &defaultValue, sizeof(T), perUser, writeBack)
               ? S_OK
               : failure;
}

HRESULT CSettingsManager::GetText(LPCSTR path, LPCSTR name, CHAR* buffer, size_t bufferBytes, LPCSTR defaultValue,
                                  bool perUser, bool writeBack, HRESULT failure)
{
    // A buffer of zero bytes is refused because the text comes back terminated and so needs room
    // for at least the null.
    if (!path || !name || !buffer || bufferBytes == 0 || !defaultValue)
        return KZ_E_INVALID_PARAMETER;
    // The default's size counts its terminator: "abc" is passed as 4 bytes.
    return m_pIOManager->GetValue(path, name, keSmString, buffer, bufferBytes, defaultValue,
                                  std::strlen(defaultValue) + 1, perUser, writeBack)
               ? S_OK
               : failure;
}

HRESULT CSettingsManager::GetWideText(LPCSTR path, LPCSTR name, WCHAR* buffer, size_t bufferChars,
                                      LPCWSTR defaultValue, bool perUser, bool writeBack, HRESULT failure)
{
    // The upper bound keeps the byte count below from wrapping. With a 32-bit size_t and 2-byte
    // WCHAR, 0x80000001 characters would come out as 2 bytes, and the store would be told a size
    // unrelated to the buffer.
    if (!path || !name || !buffer || bufferChars == 0 || bufferChars > SIZE_MAX / sizeof(WCHAR) || !defaultValue)
        return KZ_E_INVALID_PARAMETER;
    // The store counts bytes while this interface counts characters. With 2-byte WCHAR a buffer of
    // 64 becomes 128 bytes, and a default of "abc" becomes (3 + 1) * 2 = 8.
    return m_pIOManager->GetValue(path, name, keSmWideString, buffer, bufferChars * sizeof(WCHAR), defaultValue,
                                  (KzWcsLen(defaultValue) + 1) * sizeof(WCHAR), perUser, writeBack)
               ? S_OK
               : failure;
}

HRESULT CSettingsManager::GetObject(LPCSTR path, LPCSTR name, IKzSmSetting* value, IKzSmSetting* defaultValue,
                                    bool perUser, bool writeBack, HRESULT failure)
{
    if (!path || !name || !value || !defaultValue)
        return KZ_E_INVALID_PARAMETER;
    // Both sizes are 0 because an object is passed, not a flat buffer. The pointers lose their
    // type on the way, so they must be passed as IKzSmSetting pointers and not as a derived
    // class's.
    return m_pIOManager->GetValue(path, name, keSmSetting, value, 0, defaultValue, 0, perUser, writeBack) ? S_OK
                                                                                                        : failure;
}

// The setters that announce changes end here. The order matters: the value is stored first, so an
// observer that reads the setting back finds the new value, and a failed write is not announced.
HRESULT CSettingsManager::SetStored(LPCSTR path, LPCSTR name, ESmValueType type, const void* value, size_t size,
                                    bool async, bool perUser)
{
    if (!path || !name || !value)
        return KZ_E_INVALID_PARAMETER;
    if (!m_pIOManager->SetValue(path, name, type, value, size, perUser))
        return KZ_E_FAIL;
    // The result of the announcement is not reported: once the value is stored the caller gets
    // S_OK. With async false this call runs the observers and the send to other processes on the
    // caller's thread before the setter returns.
    NotifyChange(path, name, async);
    return S_OK;
}

template <class T>
HRESULT CSettingsManager::SetTyped(LPCSTR path, LPCSTR name, ESmValueType type, const T& value, bool async,
                                   bool perUser)
{
    // The address of the caller's value is enough, since the store uses it before this call
    // returns, for asynchronous sets too; async delays the announcement, not the write.
    return SetStored(path, name, type, &value, sizeof(T), async, perUser);
}

STDMETHODIMP CSettingsManager::GetValueSize(LPCSTR path, LPCSTR name, size_t* size, bool perUser)
{
    if (!path || !name || !size)
        return KZ_E_INVALID_PARAMETER;
    return m_pIOManager->GetValueSize(path, name, size, perUser) ? S_OK : KZ_E_FAIL;
}

STDMETHODIMP CSettingsManager::GetBool(LPCSTR path, LPCSTR name, bool* value, bool defaultValue, bool perUser)
{
    // The true asks the store to write the default back, so a Get can change the registry. Such a
    // write does not pass through SetStored and reaches no observer. The other Get methods do the
    // same.
    return GetTyped(path, name, keSmBool, value, defaultValue, perUser, true, KZ_E_FAIL);
}

STDMETHODIMP CSettingsManager::GetSetting(LPCSTR path, LPCSTR name, IKzSmSetting* value, IKzSmSetting* defaultValue,
                                          bool perUser)
{
    // The default is an object as well and must not be null, even when the caller expects the
    // value to exist.
    return GetObject(path, name, value, defaultValue, perUser, true, KZ_E_FAIL);
}

STDMETHODIMP CSettingsManager::GetDouble(LPCSTR path, LPCSTR name, double* value, double defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmDouble, value, defaultValue, perUser, true, KZ_E_FAIL);
}

STDMETHODIMP CSettingsManager::GetFloat(LPCSTR path, LPCSTR name, float* value, float defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmFloat, value, defaultValue, perUser, true, KZ_E_FAIL);
}

STDMETHODIMP CSettingsManager::GetGuid(LPCSTR path, LPCSTR name, GUID* value, GUID defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmGuid, value, defaultValue, perUser, true, KZ_E_FAIL);
}

STDMETHODIMP CSettingsManager::GetShort(LPCSTR path, LPCSTR name, SHORT* value, SHORT defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmShort, value, defaultValue, perUser, true, KZ_E_FAIL);
}

STDMETHODIMP CSettingsManager::GetLong(LPCSTR path, LPCSTR name, LONG* value, LONG defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmLong, value, defaultValue, perUser, true, KZ_E_FAIL);
}

STDMETHODIMP CSettingsManager::GetInt64(LPCSTR path, LPCSTR name, LONGLONG* value, LONGLONG defaultValue,
                                        bool perUser)
{
    return GetTyped(path, name, keSmInt64, value, defaultValue, perUser, true, KZ_E_FAIL);
}

STDMETHODIMP CSettingsManager::GetChar(LPCSTR path, LPCSTR name, CHAR* value, CHAR defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmChar, value, defaultValue, perUser, true, KZ_E_FAIL);
}

STDMETHODIMP CSettingsManager::GetLongDouble(LPCSTR path, LPCSTR name, long double* value, long double defaultValue,
                                             bool perUser)
{
    // The size of long double depends on the compiler, commonly 8 bytes with MSVC and 12 or 16
    // with GCC. As the store wants the exact size, a value written by a build with another size
    // does not read back here.
    return GetTyped(path, name, keSmLongDouble, value, defaultValue, perUser, true, KZ_E_FAIL);
}

STDMETHODIMP CSettingsManager::UpdateSetting(LPCSTR path, LPCSTR name, IKzSmSetting* value, bool perUser)
{
    if (!path || !name || !value)
        return KZ_E_INVALID_PARAMETER;
    // The object serves as target and default at once, so its present content is what counts when
    // nothing is stored. If the read fails, Modify is not called.
    if (!m_pIOManager->GetValue(path, name, keSmSetting, value, 0, value, 0, perUser, true))
        return KZ_E_FAIL;
    // A failing Modify means there is nothing new to store, not an error of this call, so the
    // caller still gets S_OK.
    if (FAILED(value->Modify()))
        return S_OK;
    // This goes straight to the store instead of through SetStored, which is why observers hear
    // nothing of it.
    return m_pIOManager->SetValue(path, name, keSmSetting, value, 0, perUser) ? S_OK : KZ_E_FAIL;
}

STDMETHODIMP CSettingsManager::GetString(LPCSTR path, LPCSTR name, CHAR* buffer, size_t bufferBytes,
                                         LPCSTR defaultValue, bool perUser)
{
    // The size is in bytes here but in characters in GetWideString.
    return GetText(path, name, buffer, bufferBytes, defaultValue, perUser, true, KZ_E_FAIL);
}

STDMETHODIMP CSettingsManager::GetUShort(LPCSTR path, LPCSTR name, USHORT* value, USHORT defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmUShort, value, defaultValue, perUser, true, KZ_E_FAIL);
}

STDMETHODIMP CSettingsManager::GetULong(LPCSTR path, LPCSTR name, ULONG* value, ULONG defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmULong, value, defaultValue, perUser, true, KZ_E_FAIL);
}

STDMETHODIMP CSettingsManager::GetUInt64(LPCSTR path, LPCSTR name, ULONGLONG* value, ULONGLONG defaultValue,
                                         bool perUser)
{
    return GetTyped(path, name, keSmUInt64, value, defaultValue, perUser, true, KZ_E_FAIL);
}

STDMETHODIMP CSettingsManager::GetUChar(LPCSTR path, LPCSTR name, UCHAR* value, UCHAR defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmUChar, value, defaultValue, perUser, true, KZ_E_FAIL);
}

STDMETHODIMP CSettingsManager::GetWideString(LPCSTR path, LPCSTR name, WCHAR* buffer, size_t bufferChars,
                                             LPCWSTR defaultValue, bool perUser)
{
    return GetWideText(path, name, buffer, bufferChars, defaultValue, perUser, true, KZ_E_FAIL);
}

STDMETHODIMP CSettingsManager::SetBool(LPCSTR path, LPCSTR name, bool value, bool async, bool perUser)
{
    return SetTyped(path, name, keSmBool, value, async, perUser);
}

STDMETHODIMP CSettingsManager::SetSetting(LPCSTR path, LPCSTR name, IKzSmSetting* value, bool async, bool perUser)
{
    // The size is 0 as in GetObject, and a null object is caught by SetStored.
    return SetStored(path, name, keSmSetting, value, 0, async, perUser);
}

STDMETHODIMP CSettingsManager::SetDouble(LPCSTR path, LPCSTR name, double value, bool async, bool perUser)
{
    return SetTyped(path, name, keSmDouble, value, async, perUser);
}

STDMETHODIMP CSettingsManager::SetFloat(LPCSTR path, LPCSTR name, float value, bool async, bool perUser)
{
    return SetTyped(path, name, keSmFloat, value, async, perUser);
}

STDMETHODIMP CSettingsManager::SetGuid(LPCSTR path, LPCSTR name, GUID value, bool async, bool perUser)
{
    return SetTyped(path, name, keSmGuid, value, async, perUser);
}

STDMETHODIMP CSettingsManager::SetShort(LPCSTR path, LPCSTR name, SHORT value, bool async, bool perUser)
{
    return SetTyped(path, name, keSmShort, value, async, perUser);
}

STDMETHODIMP CSettingsManager::SetLong(LPCSTR path, LPCSTR name, LONG value, bool async, bool perUser)
{
    return SetTyped(path, name, keSmLong, value, async, perUser);
}

STDMETHODIMP CSettingsManager::SetInt64(LPCSTR path, LPCSTR name, LONGLONG value, bool async, bool perUser)
{
    return SetTyped(path, name, keSmInt64, value, async, perUser);
}

STDMETHODIMP CSettingsManager::SetChar(LPCSTR path, LPCSTR name, CHAR value, bool async, bool perUser)
{
    return SetTyped(path, name, keSmChar, value, async, perUser);
}

STDMETHODIMP CSettingsManager::SetLongDouble(LPCSTR path, LPCSTR name, long double value, bool async, bool perUser)
{
    return SetTyped(path, name, keSmLongDouble, value, async, perUser);
}

STDMETHODIMP CSettingsManager::SetString(LPCSTR path, LPCSTR name, LPCSTR value, bool async, bool perUser)
{
    // The check must come before strlen, which cannot take null; the one in SetStored would be too
    // late. Path and name are left to SetStored.
    if (!value)
        return KZ_E_INVALID_PARAMETER;
    // The terminator is stored with the text, so "abc" takes 4 bytes.
    return SetStored(path, name, keSmString, value, std::strlen(value) + 1, async, perUser);
}

STDMETHODIMP CSettingsManager::SetUShort(LPCSTR path, LPCSTR name, USHORT value, bool async, bool perUser)
{
    return SetTyped(path, name, keSmUShort, value, async, perUser);
}

STDMETHODIMP CSettingsManager::SetULong(LPCSTR path, LPCSTR name, ULONG value, bool async, bool perUser)
{
    return SetTyped(path, name, keSmULong, value, async, perUser);
}

STDMETHODIMP CSettingsManager::SetUInt64(LPCSTR path, LPCSTR name, ULONGLONG value, bool async, bool perUser)
{
    return SetTyped(path, name, keSmUInt64, value, async, perUser);
}

STDMETHODIMP CSettingsManager::SetUChar(LPCSTR path, LPCSTR name, UCHAR value, bool async, bool perUser)
{
    return SetTyped(path, name, keSmUChar, value, async, perUser);
}

STDMETHODIMP CSettingsManager::SetWideString(LPCSTR path, LPCSTR name, LPCWSTR value, bool async, bool perUser)
{
    if (!value)
        return KZ_E_INVALID_PARAMETER;
    // With 2-byte WCHAR, "abc" is stored as (3 + 1) * 2 = 8 bytes, terminator included.
    return SetStored(path, name, keSmWideString, value, (KzWcsLen(value) + 1) * sizeof(WCHAR), async, perUser);
}

STDMETHODIMP CSettingsManager::GetFolderEnumerator(LPCSTR path, IKzFolderEnumerator** enumerator, bool perUser)
{
    if (!path || !enumerator)
        return KZ_E_INVALID_PARAMETER;
    *enumerator = new (std::nothrow) CRegistryKeyEnumerator(CRegistryIOManager::Hive(perUser), path);
    // S_OK does not mean that the folder could be opened. The caller learns that from the
    // enumerator, whose methods then answer KZ_E_NOT_INITIALIZED.
    return S_OK;
}

// --- The read-only getters ---

HRESULT CSettingsManager::ReadBool(LPCSTR path, LPCSTR name, bool* value, bool defaultValue, bool perUser)
{
    // The false keeps the store from writing the default back. Bad pointers still give
    // KZ_E_INVALID_PARAMETER, because GetTyped checks them before the failure code comes into
    // play.
    return GetTyped(path, name, keSmBool, value, defaultValue, perUser, false, KZ_E_NOT_FOUND);
}

HRESULT CSettingsManager::ReadChar(LPCSTR path, LPCSTR name, CHAR* value, CHAR defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmChar, value, defaultValue, perUser, false, KZ_E_NOT_FOUND);
}

HRESULT CSettingsManager::ReadUChar(LPCSTR path, LPCSTR name, UCHAR* value, UCHAR defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmUChar, value, defaultValue, perUser, false, KZ_E_NOT_FOUND);
}

HRESULT CSettingsManager::ReadShort(LPCSTR path, LPCSTR name, SHORT* value, SHORT defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmShort, value, defaultValue, perUser, false, KZ_E_NOT_FOUND);
}

HRESULT CSettingsManager::ReadUShort(LPCSTR path, LPCSTR name, USHORT* value, USHORT defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmUShort, value, defaultValue, perUser, false, KZ_E_NOT_FOUND);
}

HRESULT CSettingsManager::ReadLong(LPCSTR path, LPCSTR name, LONG* value, LONG defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmLong, value, defaultValue, perUser, false, KZ_E_NOT_FOUND);
}

HRESULT CSettingsManager::ReadULong(LPCSTR path, LPCSTR name, ULONG* value, ULONG defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmULong, value, defaultValue, perUser, false, KZ_E_NOT_FOUND);
}

HRESULT CSettingsManager::ReadInt64(LPCSTR path, LPCSTR name, LONGLONG* value, LONGLONG defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmInt64, value, defaultValue, perUser, false, KZ_E_NOT_FOUND);
}

HRESULT CSettingsManager::ReadUInt64(LPCSTR path, LPCSTR name, ULONGLONG* value, ULONGLONG defaultValue,
                                     bool perUser)
{
    return GetTyped(path, name, keSmUInt64, value, defaultValue, perUser, false, KZ_E_NOT_FOUND);
}

HRESULT CSettingsManager::ReadFloat(LPCSTR path, LPCSTR name, float* value, float defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmFloat, value, defaultValue, perUser, false, KZ_E_NOT_FOUND);
}

HRESULT CSettingsManager::ReadDouble(LPCSTR path, LPCSTR name, double* value, double defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmDouble, value, defaultValue, perUser, false, KZ_E_NOT_FOUND);
}

HRESULT CSettingsManager::ReadLongDouble(LPCSTR path, LPCSTR name, long double* value, long double defaultValue,
                                         bool perUser)
{
    return GetTyped(path, name, keSmLongDouble, value, defaultValue, perUser, false, KZ_E_NOT_FOUND);
}

HRESULT CSettingsManager::ReadGuid(LPCSTR path, LPCSTR name, GUID* value, GUID defaultValue, bool perUser)
{
    return GetTyped(path, name, keSmGuid, value, defaultValue, perUser, false, KZ_E_NOT_FOUND);
}

HRESULT CSettingsManager::ReadSetting(LPCSTR path, LPCSTR name, IKzSmSetting* value, IKzSmSetting* defaultValue,
                                      bool perUser)
{
    // Write-back is off here, so the default object is a source for the value and is not stored.
    return GetObject(path, name, value, defaultValue, perUser, false, KZ_E_NOT_FOUND);
}

HRESULT CSettingsManager::ReadString(LPCSTR path, LPCSTR name, CHAR* buffer, size_t bufferBytes, LPCSTR defaultValue,
                                     bool perUser)
{
    return GetText(path, name, buffer, bufferBytes, defaultValue, perUser, false, KZ_E_NOT_FOUND);
}

HRESULT CSettingsManager::ReadWideString(LPCSTR path, LPCSTR name, WCHAR* buffer, size_t bufferChars,
                                         LPCWSTR defaultValue, bool perUser)
{
    // As in GetWideString, the buffer size is in characters.
    return GetWideText(path, name, buffer, bufferChars, defaultValue, perUser, false, KZ_E_NOT_FOUND);
}

// --- Change notification ---

void CSettingsManager::NotifyChange(LPCSTR path, LPCSTR name, bool async)
{
    if (async) {
        // The receive thread announces it; the message carries only the table's key.
        const ULONGLONG key = m_oPendingChanges.Add(path, name);
        // Key 0 is the table's sign that the change was not recorded. The value stays stored, but
        // nobody is told.
        if (key == 0)
            return;
        // The message is addressed to this participant itself, which moves the work to the receive
        // thread, where OnReceiveAsyncMessage picks it up.
        const ULONG self = GetParticipantID();
        // If the post fails no message will come to collect the entry, so it is taken out again
        // here rather than left in the table.
        if (!PostIPMessage(1, &self, kAsyncChangeCode, key))
            m_oPendingChanges.Remove(key);
        return;
    }
    // The observers of this process are called first, before the send that may wait for other
    // processes.
    NotifyLocal(path, name, 1);
    AnnounceToOthers(path, name);
}

// Tells this process's observers which setting changed. The local flag is 1 for a change made in
// this process and 0 for one received from another.
void CSettingsManager::NotifyLocal(LPCSTR path, LPCSTR name, BYTE local)
{
    CSmCondition* condition = new (std::nothrow) CSmCondition(path, name);
    if (!condition)
        return;
    // The context lives on this stack frame, so an observer may use it during the call but must
    // not keep the pointer.
    const CSmContext context(local);
    try {
        Notify(condition, &context);
    } catch (...) {
        // An observer's failure stays with the observers: the write itself succeeded, and
        // the receive thread must go on serving the channel.
    }
    // Reached after a thrown exception as well, because the catch above ends it; this gives up the
    // reference held since the creation.
    condition->Release();
}

void CSettingsManager::AnnounceToOthers(LPCSTR path, LPCSTR name)
{
    // Exchanging 0 for 0 changes nothing and serves as an atomic read of the count. A process
    // alone on the channel thus spends no record and no wait.
    if (InterlockedCompareExchange(&m_lOtherParticipants, 0, 0) <= 0)
        return;
    // An entry too long for the record is not announced: the record is never written
    // beyond its size, and no change number is spent on it.
    if (!CSmChangeRecord::Fits(path, name))
        return;
    // The increment returns the new value, so the first change is number 1 and two threads setting
    // values together get different numbers. Together with the participant's ID the number names
    // the record, which keeps their records apart.
    const ULONG change = static_cast<ULONG>(InterlockedIncrement(&m_lChangeCounter));
    // The record must be written before the message goes out and stay open until the send returns,
    // since the receivers open it by the same ID and number. Holding it in this local does that.
    std::unique_ptr<CSmChangeRecord> record = CSmChangeRecord::Open(GetParticipantID(), change);
    if (!record || !record->Write(path, name))
        return;
    // Returns once every other participant has read the record (or after the wait bound).
    SendIPMessage(0, nullptr, kRemoteChangeCode, change);
}

void CSettingsManager::OnJoin(ULONG /*participant*/, bool /*joinedNow*/)
{
    // The count changes on the receive thread while setters read it on their own threads, hence
    // the interlocked calls here, in OnQuit and in AnnounceToOthers.
    InterlockedIncrement(&m_lOtherParticipants);
}

void CSettingsManager::OnQuit(ULONG /*participant*/)
{
    InterlockedDecrement(&m_lOtherParticipants);
}

void CSettingsManager::OnReceiveSyncMessage(ULONG sender, ULONG code, ULONGLONG parameter)
{
    if (code != kRemoteChangeCode)
        return;
    // The sender's ID and the change number are the pair AnnounceToOthers opened the record with.
    // The number started as a ULONG, so narrowing the parameter loses nothing.
    std::unique_ptr<CSmChangeRecord> record = CSmChangeRecord::Open(sender, static_cast<ULONG>(parameter));
    // A record this call had to create was never written: nothing to announce.
    if (!record || record->Created())
        return;
    std::string path;
    std::string name;
    if (!record->Read(path, name))
        return;
    // The change is passed on to local observers but not announced again; otherwise two processes
    // would send the same change back and forth without end.
    NotifyLocal(path.c_str(), name.c_str(), 0);
}

void CSettingsManager::OnReceiveAsyncMessage(ULONG sender, ULONG code, ULONGLONG parameter)
{
    // A pending key has meaning just in the table of the process that made it, so a message from
    // another participant is dropped even if its code fits.
    if (code != kAsyncChangeCode || sender != GetParticipantID())
        return;
    std::string path;
    std::string name;
    // A key the table does not hold ends here, with no observer called.
    if (!m_oPendingChanges.Take(parameter, path, name))
        return;
    // From here on the steps and their order are those of a synchronous change, except that they
    // run on the receive thread, so observers must expect calls from there.
    NotifyLocal(path.c_str(), name.c_str(), 1);
    AnnounceToOthers(path.c_str(), name.c_str());
}
