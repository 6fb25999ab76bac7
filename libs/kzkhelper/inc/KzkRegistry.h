// Registry keys and typed registry values over the Zw registry routines.
#pragma once

#include <wdm.h>

#include "KzkPool.h"

class CKzkRegistryKey : public CKzkPoolObject {
public:
    CKzkRegistryKey() = default;
    // Closes the key when open.
    ~CKzkRegistryKey() override;
    CKzkRegistryKey(const CKzkRegistryKey&) = delete;
    CKzkRegistryKey& operator=(const CKzkRegistryKey&) = delete;

    // Each returns the open flag; false when this key is open already or the parent is
    // given but not open. The path is relative to the parent when one is given.
    virtual bool Open(PCWSTR path, CKzkRegistryKey* parent);
    virtual bool OpenRead(PCWSTR path, CKzkRegistryKey* parent);
    virtual bool Create(PCWSTR path, CKzkRegistryKey* parent);
    // Deletes the open key and closes it; false when closed or refused (it stays open).
    virtual bool Delete();

    // True only for a REG_DWORD of exactly 4 bytes; value written only then.
    bool QueryDword(PCWSTR name, ULONG* value);
    // True for a REG_SZ that fits capacity characters (its terminator included).
    bool QueryString(PCWSTR name, WCHAR* text, ULONG capacity);

    void Close();
    bool IsOpen() const { return m_open != 0; }
    HANDLE Handle() const { return m_handle; }
    // Takes over a key handle opened elsewhere (closes the one held before).
    void AttachHandle(HANDLE handle);

protected:
    bool OpenKey(PCWSTR path, CKzkRegistryKey* parent, ACCESS_MASK access, bool create);
    // Reads a value's partial information into a pool buffer (paged), asking the size
    // first; null when missing. The caller frees it with KzkFreePool.
    PKEY_VALUE_PARTIAL_INFORMATION QueryValue(PCWSTR name);

    UCHAR m_open = 0;
    HANDLE m_handle = nullptr;
};

// Typed values of a device's PnP registry key (or of a subkey of it). The path
// operations of the key are refused.
class CKzkRegistryValues : public CKzkRegistryKey {
public:
    bool Open(PCWSTR, CKzkRegistryKey*) override { return false; }
    bool OpenRead(PCWSTR, CKzkRegistryKey*) override { return false; }
    bool Create(PCWSTR, CKzkRegistryKey*) override { return false; }
    bool Delete() override { return false; }

    // Opens the device key of the physical device object, or creates subkey under it.
    virtual bool Open(PDEVICE_OBJECT device, const char* subkey);
    virtual void Close();
    // Value names are 8-bit strings of at most 255 characters.
    virtual bool ReadDword(const char* name, ULONG* value);
    virtual bool WriteDword(const char* name, ULONG value);
    // Text of at most capacity characters (at most 256); text holds capacity + 1.
    virtual bool ReadString(const char* name, char* text, ULONG capacity);
    virtual bool WriteString(const char* name, const char* text);
    // length: in, the buffer's size; out, the value's data length (0 when missing).
    virtual bool ReadBinary(const char* name, void* buffer, ULONG* length);
    virtual bool WriteBinary(const char* name, const void* data, ULONG length);
};
