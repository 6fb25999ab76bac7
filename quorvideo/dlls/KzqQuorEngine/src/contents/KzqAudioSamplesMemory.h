// The memory of audio samples: the audio description (polarity, memory location, two
// attribute flags, sample format) inside a 120-byte buffer description that the
// memory-manager driver and the copy engines also read, and the buffer that holds the
// sample data, which the memory owns (host, on-board and user memory) or borrows from a
// reference (alias). One class per memory location: host (1), on-board (5), user (6).
//
// The memory has no lock of its own: every call comes through its audio samples under
// their lock, or from the copy engines that hold the audio samples while they work.
#pragma once

#include <IKzAudioSamples.h>
#include <IKzqKernelDriverManager.h>
#include <KzSmartPtr.h>
#include <KzUnknown.h>

class CKzqAudioSamplesMemory : public IKzAudioSamplesMemoryPrivate, public CKzLightUnknown
{
public:
    // Makes the memory for a description: host memory (location 1) or on-board memory
    // (location 5) with its buffer unless skipAllocation, user memory (location 6, or no
    // description) without a buffer. On-board buffers are allocated through driverManager.
    // *memory receives the new memory with its one reference, null on failure.
    static HRESULT Create(const SKzCreateAudioSamplesDescription* description, ULONGLONG synchroObjectId,
                          bool skipAllocation, IKzqKernelDriverManager* driverManager,
                          CKzqAudioSamplesMemory** memory);

    KZ_DECLARE_IUNKNOWN
    // IID_IKzAudioSamplesMemoryPrivate gives this memory; any other identifier its buffer's
    // IKzAudioSamplesMemoryBuffer (KZ_E_REFERENCE_NOT_ASSIGNED and null while it has none).
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Takes the buffer of the audio samples reference and a copy of its buffer description
    // (keeping this memory's identifier); null detaches the borrowed buffer.
    virtual HRESULT AttachBuffer(IUnknown* reference, ULONG aliasType);
    virtual HRESULT SetPolarity(ULONG polarity);
    virtual HRESULT AssignUserBuffer(const SKzUserAudioSamplesDescription* description);
    virtual HRESULT SetFormat(const SKzAudioSamplesFormat* format);
    virtual HRESULT ClearBuffer();
    virtual HRESULT GetDescription(SKzAudioSamplesDescription* description);
    virtual HRESULT GetBuffer(BYTE** buffer, ULONG* validLength);
    virtual HRESULT GetBufferSize(ULONG* size);
    virtual HRESULT GetNumberOfSamples(ULONG* count);
    virtual HRESULT SetAttributeFlag1(bool flag);
    virtual HRESULT SetAttributeFlag2(bool flag);
    virtual HRESULT SetValidLength(ULONG length);

    // IKzAudioSamplesMemoryPrivate.
    STDMETHODIMP GetBufferDescription(SKzAudioSamplesBufferDescription* description) override;

    ULONG GetMemoryLocation() const { return m_sBufferDescription.sDescription.ulMemoryLocation; }
    bool HasBuffer() const { return !!m_spBuffer; }

    // Valid bits wider than the container allows: 24 bits with 32 valid, 16 with 24 or 32.
    static bool AreBitsIncompatible(ULONG bitsPerSample, ULONG validBitsPerSample);

protected:
    // description may be null (user memory): then only the sizes, the identifier and an
    // empty format are set.
    CKzqAudioSamplesMemory(const SKzCreateAudioSamplesDescription* description, ULONGLONG synchroObjectId,
                           HRESULT* result);
    ~CKzqAudioSamplesMemory() override = default;

    // Borrowed buffer (state 2) of a read-only alias: its valid length is its own.
    bool IsReadOnlyAlias() const;
    // Copies the buffer's valid length into the buffer description.
    HRESULT RefreshValidLength();
    // The polarity rule of the memories that keep one: the same value is accepted; when
    // the buffer mode is 1 or 2 only polarities 1 and 2 may be set.
    HRESULT StorePolarity(ULONG polarity);

    TKzSmartPtr<IKzAudioSamplesMemoryBuffer> m_spBuffer;
    SKzAudioSamplesBufferDescription m_sBufferDescription;
    ULONG m_ulAliasType;
    bool m_bLengthKept;
};

// Host memory (location 1).
class CKzqHostAudioSamplesMemory : public CKzqAudioSamplesMemory
{
public:
    CKzqHostAudioSamplesMemory(const SKzCreateAudioSamplesDescription* description, ULONGLONG synchroObjectId,
                               HRESULT* result);

    HRESULT SetPolarity(ULONG polarity) override;
};

// On-board memory (location 5).
class CKzqIOAudioSamplesMemory : public CKzqAudioSamplesMemory
{
public:
    CKzqIOAudioSamplesMemory(const SKzCreateAudioSamplesDescription* description, ULONGLONG synchroObjectId,
                             HRESULT* result);

    HRESULT SetPolarity(ULONG polarity) override;
};

// A caller's memory (location 6): no buffer until AssignUserBuffer; its format comes with
// the user buffer.
class CKzqUserAudioSamplesMemory : public CKzqHostAudioSamplesMemory
{
public:
    CKzqUserAudioSamplesMemory(ULONGLONG synchroObjectId, HRESULT* result);

    // The caller's buffer, its valid length, size and format. The buffer must hold its
    // valid length (KZ_E_BUFFER_SIZE_MISMATCH) and lie inside the address space with an
    // address when it has a size (KZ_E_INVALID_PARAMETER, KZ_E_INVALID_POINTER).
    HRESULT AssignUserBuffer(const SKzUserAudioSamplesDescription* description) override;
    // Also fills in the buffer's address, valid length and size.
    STDMETHODIMP GetBufferDescription(SKzAudioSamplesBufferDescription* description) override;
};

// Host memory whose buffer is allocated at creation (unless skipped, for an alias).
class CKzqAllocatedHostAudioSamplesMemory : public CKzqHostAudioSamplesMemory
{
public:
    CKzqAllocatedHostAudioSamplesMemory(const SKzCreateAudioSamplesDescription* description,
                                        ULONGLONG synchroObjectId, bool skipAllocation, HRESULT* result);
};

// On-board memory whose buffer the memory-manager driver allocates at creation (unless
// skipped, for an alias).
class CKzqAllocatedIOAudioSamplesMemory : public CKzqIOAudioSamplesMemory
{
public:
    CKzqAllocatedIOAudioSamplesMemory(const SKzCreateAudioSamplesDescription* description, ULONGLONG synchroObjectId,
                                      bool skipAllocation, IKzqKernelDriverManager* driverManager, HRESULT* result);
};
