// The buffers that hold audio sample data: host memory that the engine allocates, on-board
// memory that the memory-manager driver allocates, and a caller's own memory. Each keeps
// the address, size and valid length of its data and a lock for the clients that read or
// write the samples. A buffer may outlive the memory that made it (an alias memory holds
// it too), so it keeps what it needs to free its data itself.
#pragma once

#include <IKzAudioSamples.h>
#include <IKzqKernelDriverManager.h>
#include <KzSmartPtr.h>
#include <KzSync.h>
#include <KzUnknown.h>
#include <atomic>

class CKzqAudioSamplesMemoryBuffer : public IKzAudioSamplesMemoryBuffer, public CKzLightUnknown
{
public:
    KZ_DECLARE_IUNKNOWN
    // IID_IUnknown and IID_IKzAudioSamplesMemoryBuffer.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP SetBuffer(const SKzAudioSamplesBufferDescription* description) override;
    STDMETHODIMP Lock() override;
    STDMETHODIMP Unlock() override;
    STDMETHODIMP GetBuffer(BYTE** buffer, ULONG* validLength) override;
    STDMETHODIMP GetSize(ULONG* size) override;
    // A length above the buffer size gives KZ_E_BUFFER_SIZE_MISMATCH and keeps the old one.
    STDMETHODIMP SetLength(ULONG length) override;

protected:
    explicit CKzqAudioSamplesMemoryBuffer(HRESULT* result);
    ~CKzqAudioSamplesMemoryBuffer() override = default;

    // The three values change together only through SetBuffer; each is read on its own by
    // clients on other threads.
    std::atomic<ULONG> m_ulBufferSize;
    std::atomic<ULONG> m_ulValidLength;
    std::atomic<BYTE*> m_pBuffer;
    CKzCriticalSection m_oLock;
};

// Host memory allocated with 128-byte alignment for the buffer size of the description;
// stores the address in the description (offset 88) and 0 at offset 112.
class CKzqHostAudioSamplesMemoryBuffer : public CKzqAudioSamplesMemoryBuffer
{
public:
    // *result KZ_E_OUT_OF_MEMORY when the block cannot be allocated.
    CKzqHostAudioSamplesMemoryBuffer(SKzAudioSamplesBufferDescription* description, HRESULT* result);
    ~CKzqHostAudioSamplesMemoryBuffer() override;
};

// On-board memory from the memory-manager driver (allocate 0x90062408, free 0x9006240C).
class CKzqIOAudioSamplesMemoryBuffer : public CKzqAudioSamplesMemoryBuffer
{
public:
    // Sends the description to the driver, which fills in the address among others; the
    // driver's failure is *result.
    CKzqIOAudioSamplesMemoryBuffer(SKzAudioSamplesBufferDescription* description,
                                   IKzqKernelDriverManager* driverManager, HRESULT* result);
    // Frees the on-board memory with the description the driver returned (result ignored).
    ~CKzqIOAudioSamplesMemoryBuffer() override;

private:
    TKzSmartPtr<IKzqKernelDriverManager> m_spDriverManager;
    SKzAudioSamplesBufferDescription m_sAllocated;
    bool m_bAllocated;
};

// A caller's memory: empty until SetBuffer hands it a description.
class CKzqUserAudioSamplesMemoryBuffer : public CKzqAudioSamplesMemoryBuffer
{
public:
    explicit CKzqUserAudioSamplesMemoryBuffer(HRESULT* result);

    // Size (offset 8), valid length (offset 4) and address (offset 88). A null record gives
    // KZ_E_INVALID_PARAMETER; a valid length above the size KZ_E_BUFFER_SIZE_MISMATCH.
    STDMETHODIMP SetBuffer(const SKzAudioSamplesBufferDescription* description) override;
};

// Holds a buffer and its lock for its own lifetime; a null buffer is held as nothing.
class CKzAudioSamplesMemoryBufferAutolock
{
public:
    explicit CKzAudioSamplesMemoryBufferAutolock(IKzAudioSamplesMemoryBuffer* buffer);
    ~CKzAudioSamplesMemoryBufferAutolock();
    CKzAudioSamplesMemoryBufferAutolock(const CKzAudioSamplesMemoryBufferAutolock&) = delete;
    CKzAudioSamplesMemoryBufferAutolock& operator=(const CKzAudioSamplesMemoryBufferAutolock&) = delete;

private:
    TKzSmartPtr<IKzAudioSamplesMemoryBuffer> m_spBuffer;
};
