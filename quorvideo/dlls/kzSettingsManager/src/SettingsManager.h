// The settings manager, "OrluneVideo Settings Manager": typed values in the registry
// (CRegistryIOManager), announced after every successful write to the observers of this
// process (the subject) and of the other processes (the participant on
// "SettingsManagerChannel"). One object per process.
#pragma once

#include <IKzManagerInitializer.h>
#include <IKzSettingsManager.h>
#include <KzIPCParticipant.h>
#include <KzSubject.h>
#include <memory>

#include "IOManager.h"
#include "KzProcessObject.h"
#include "KzUnknown.h"
#include "SettingsManagerFaces.h"
#include "SmPendingChanges.h"

class CSettingsManager;

using CKzSettingsManagerFace = TKzSettingsFace<IKzSettingsManager, CSettingsManager, false>;
using CKzPerUserSettingsManagerFace = TKzSettingsFace<IKzPerUserSettingsManager, CSettingsManager, true>;
using CKzReadOnlySettingsManagerFace = TKzReadOnlySettingsFace<CSettingsManager>;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// The interfaces share operation names with different arguments; each is reached through
// its own interface, so hiding the others' names here is intended.
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
#endif

class CSettingsManager : public CKzSettingsManagerFace,
                         public CKzPerUserSettingsManagerFace,
                         public CKzReadOnlySettingsManagerFace,
                         public IKzManagerInitializer,
                         public IKzSettingsManager2,
                         public CKzUnknown,
                         public CKzSubject,
                         public CkzIPCParticipant
{
public:
    // The class-table create routine: the first request builds the object, every later
    // one returns the same object while it lives. The object is not aggregated
    // (CLASS_E_NOAGGREGATION for an outer object): every client of the process shares it.
    static INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    KZ_DECLARE_IUNKNOWN
    // The four settings interfaces, IKzManagerInitializer and IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // The last release forgets the per-process object before destroying it, under the
    // lock of the create routine, so a creation never returns a dying object.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // Every interface's observer attachment: the subject's, which holds no reference.
    HRESULT AttachObserver(IKzObserver* observer) override;
    HRESULT DetachObserver(IKzObserver* observer) override;

    // IKzManagerInitializer: the first call joins "SettingsManagerChannel" and answers
    // S_OK, every later one KZ_E_FAIL.
    STDMETHODIMP Initialize() override;

    // IKzSettingsManager2.
    STDMETHODIMP GetValueSize(LPCSTR path, LPCSTR name, size_t* size, bool perUser) override;
    STDMETHODIMP GetBool(LPCSTR path, LPCSTR name, bool* value, bool defaultValue, bool perUser) override;
    STDMETHODIMP GetSetting(LPCSTR path, LPCSTR name, IKzSmSetting* value, IKzSmSetting* defaultValue,
                            bool perUser) override;
    STDMETHODIMP GetDouble(LPCSTR path, LPCSTR name, double* value, double defaultValue, bool perUser) override;
    STDMETHODIMP GetFloat(LPCSTR path, LPCSTR name, float* value, float defaultValue, bool perUser) override;
    STDMETHODIMP GetGuid(LPCSTR path, LPCSTR name, GUID* value, GUID defaultValue, bool perUser) override;
    STDMETHODIMP GetShort(LPCSTR path, LPCSTR name, SHORT* value, SHORT defaultValue, bool perUser) override;
    STDMETHODIMP GetLong(LPCSTR path, LPCSTR name, LONG* value, LONG defaultValue, bool perUser) override;
    STDMETHODIMP GetInt64(LPCSTR path, LPCSTR name, LONGLONG* value, LONGLONG defaultValue, bool perUser) override;
    STDMETHODIMP GetChar(LPCSTR path, LPCSTR name, CHAR* value, CHAR defaultValue, bool perUser) override;
    STDMETHODIMP GetLongDouble(LPCSTR path, LPCSTR name, long double* value, long double defaultValue,
                               bool perUser) override;
    // Reads the object (the object itself as the default), then stores it again when its
    // Modify succeeds. No change is announced.
    STDMETHODIMP UpdateSetting(LPCSTR path, LPCSTR name, IKzSmSetting* value, bool perUser) override;
    STDMETHODIMP GetString(LPCSTR path, LPCSTR name, CHAR* buffer, size_t bufferBytes, LPCSTR defaultValue,
                           bool perUser) override;
    STDMETHODIMP GetUShort(LPCSTR path, LPCSTR name, USHORT* value, USHORT defaultValue, bool perUser) override;
    STDMETHODIMP GetULong(LPCSTR path, LPCSTR name, ULONG* value, ULONG defaultValue, bool perUser) override;
    STDMETHODIMP GetUInt64(LPCSTR path, LPCSTR name, ULONGLONG* value, ULONGLONG defaultValue, bool perUser) override;
    STDMETHODIMP GetUChar(LPCSTR path, LPCSTR name, UCHAR* value, UCHAR defaultValue, bool perUser) override;
    STDMETHODIMP GetWideString(LPCSTR path, LPCSTR name, WCHAR* buffer, size_t bufferChars, LPCWSTR defaultValue,
                               bool perUser) override;
    STDMETHODIMP SetBool(LPCSTR path, LPCSTR name, bool value, bool async, bool perUser) override;
    STDMETHODIMP SetSetting(LPCSTR path, LPCSTR name, IKzSmSetting* value, bool async, bool perUser) override;
    STDMETHODIMP SetDouble(LPCSTR path, LPCSTR name, double value, bool async, bool perUser) override;
    STDMETHODIMP SetFloat(LPCSTR path, LPCSTR name, float value, bool async, bool perUser) override;
    STDMETHODIMP SetGuid(LPCSTR path, LPCSTR name, GUID value, bool async, bool perUser) override;
    STDMETHODIMP SetShort(LPCSTR path, LPCSTR name, SHORT value, bool async, bool perUser) override;
    STDMETHODIMP SetLong(LPCSTR path, LPCSTR name, LONG value, bool async, bool perUser) override;
    STDMETHODIMP SetInt64(LPCSTR path, LPCSTR name, LONGLONG value, bool async, bool perUser) override;
    STDMETHODIMP SetChar(LPCSTR path, LPCSTR name, CHAR value, bool async, bool perUser) override;
    STDMETHODIMP SetLongDouble(LPCSTR path, LPCSTR name, long double value, bool async, bool perUser) override;
    STDMETHODIMP SetString(LPCSTR path, LPCSTR name, LPCSTR value, bool async, bool perUser) override;
    STDMETHODIMP SetUShort(LPCSTR path, LPCSTR name, USHORT value, bool async, bool perUser) override;
    STDMETHODIMP SetULong(LPCSTR path, LPCSTR name, ULONG value, bool async, bool perUser) override;
    STDMETHODIMP SetUInt64(LPCSTR path, LPCSTR name, ULONGLONG value, bool async, bool perUser) override;
    STDMETHODIMP SetUChar(LPCSTR path, LPCSTR name, UCHAR value, bool async, bool perUser) override;
    STDMETHODIMP SetWideString(LPCSTR path, LPCSTR name, LPCWSTR value, bool async, bool perUser) override;
    // An enumerator of the folder's sub-folders (one reference for the caller); S_OK with
    // null when it cannot be allocated.
    STDMETHODIMP GetFolderEnumerator(LPCSTR path, IKzFolderEnumerator** enumerator, bool perUser) override;

    // The read-only getters: the store's getters without writing a default back,
    // KZ_E_NOT_FOUND when the store fails.
    virtual HRESULT ReadBool(LPCSTR path, LPCSTR name, bool* value, bool defaultValue, bool perUser);
    virtual HRESULT ReadChar(LPCSTR path, LPCSTR name, CHAR* value, CHAR defaultValue, bool perUser);
    virtual HRESULT ReadUChar(LPCSTR path, LPCSTR name, UCHAR* value, UCHAR defaultValue, bool perUser);
    virtual HRESULT ReadShort(LPCSTR path, LPCSTR name, SHORT* value, SHORT defaultValue, bool perUser);
    virtual HRESULT ReadUShort(LPCSTR path, LPCSTR name, USHORT* value, USHORT defaultValue, bool perUser);
    virtual HRESULT ReadLong(LPCSTR path, LPCSTR name, LONG* value, LONG defaultValue, bool perUser);
    virtual HRESULT ReadULong(LPCSTR path, LPCSTR name, ULONG* value, ULONG defaultValue, bool perUser);
    virtual HRESULT ReadInt64(LPCSTR path, LPCSTR name, LONGLONG* value, LONGLONG defaultValue, bool perUser);
    virtual HRESULT ReadUInt64(LPCSTR path, LPCSTR name, ULONGLONG* value, ULONGLONG defaultValue, bool perUser);
    virtual HRESULT ReadFloat(LPCSTR path, LPCSTR name, float* value, float defaultValue, bool perUser);
    virtual HRESULT ReadDouble(LPCSTR path, LPCSTR name, double* value, double defaultValue, bool perUser);
    virtual HRESULT ReadLongDouble(LPCSTR path, LPCSTR name, long double* value, long double defaultValue,
                                   bool perUser);
    virtual HRESULT ReadGuid(LPCSTR path, LPCSTR name, GUID* value, GUID defaultValue, bool perUser);
    virtual HRESULT ReadSetting(LPCSTR path, LPCSTR name, IKzSmSetting* value, IKzSmSetting* defaultValue,
                                bool perUser);
    virtual HRESULT ReadString(LPCSTR path, LPCSTR name, CHAR* buffer, size_t bufferBytes, LPCSTR defaultValue,
                               bool perUser);
    virtual HRESULT ReadWideString(LPCSTR path, LPCSTR name, WCHAR* buffer, size_t bufferChars,
                                   LPCWSTR defaultValue, bool perUser);

protected:
    // The participant's callbacks, all on the receive thread.
    void OnJoin(ULONG participant, bool joinedNow) override;
    void OnQuit(ULONG participant) override;
    // Code 1: a change written by another process, read from its change record.
    void OnReceiveSyncMessage(ULONG sender, ULONG code, ULONGLONG parameter) override;
    // Code 2: an asynchronous change of this process, accepted only from this participant
    // and only for a key of the pending table.
    void OnReceiveAsyncMessage(ULONG sender, ULONG code, ULONGLONG parameter) override;

private:
    friend class TKzProcessObject<CSettingsManager>;

    explicit CSettingsManager(HRESULT* result);
    ~CSettingsManager() override;

    template <class T>
    HRESULT GetTyped(LPCSTR path, LPCSTR name, ESmValueType type, T* value, const T& defaultValue, bool perUser,
                     bool writeBack, HRESULT failure);
    template <class T>
    HRESULT SetTyped(LPCSTR path, LPCSTR name, ESmValueType type, const T& value, bool async, bool perUser);
    HRESULT GetText(LPCSTR path, LPCSTR name, CHAR* buffer, size_t bufferBytes, LPCSTR defaultValue, bool perUser,
                    bool writeBack, HRESULT failure);
    HRESULT GetWideText(LPCSTR path, LPCSTR name, WCHAR* buffer, size_t bufferChars, LPCWSTR defaultValue,
                        bool perUser, bool writeBack, HRESULT failure);
    HRESULT GetObject(LPCSTR path, LPCSTR name, IKzSmSetting* value, IKzSmSetting* defaultValue, bool perUser,
                      bool writeBack, HRESULT failure);
    HRESULT SetStored(LPCSTR path, LPCSTR name, ESmValueType type, const void* value, size_t size, bool async,
                      bool perUser);

    // Announces a successful write: at once (or, for async, from the receive thread) to
    // the observers of this process, then to the other processes.
    void NotifyChange(LPCSTR path, LPCSTR name, bool async);
    void NotifyLocal(LPCSTR path, LPCSTR name, BYTE local);
    void AnnounceToOthers(LPCSTR path, LPCSTR name);

    std::unique_ptr<CIOManager> m_pIOManager;
    volatile LONG m_lChangeCounter;
    volatile LONG m_lOtherParticipants;
    volatile LONG m_lInitialized;
    CSmPendingChanges m_oPendingChanges;

};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
