/*
 * Stores the address, size and valid length of audio sample data as atomics in a shared base
 * class, whose getters read them. The host and on-board constructors set address and size once and
 * leave the address in the caller's description; user memory takes all three values through
 * SetBuffer. The valid length starts at 0 and changes through SetLength or SetBuffer. The getters
 * and setters do not take the lock, so it orders access to the sample bytes only among clients
 * that call Lock and Unlock or use the autolock.
 */
#include "contents/KzqAudioSamplesMemoryBuffer.h"

#include <KzResultCodes.h>
#include <cstdint>
#include <new>

namespace {

constexpr std::align_val_t kHostBufferAlignment{128};

// The block size for a buffer of size bytes: whole 128-byte lines, computed in 64 bits so
// that no 32-bit size wraps to a smaller block.
size_t HostBlockSize(ULONG size)
{
    const ULONGLONG alignment = static_cast<ULONGLONG>(kHostBufferAlignment);
    // Rounds up to whole lines: 129 bytes give (129 + 127) / 128 = 2 lines, so 256 bytes. Size 0
    // gives 0 lines and is raised to one, so an empty buffer still gets a block with an address.
    const ULONGLONG lines = (static_cast<ULONGLONG>(size) + alignment - 1) / alignment;
    return static_cast<size_t>((lines == 0 ? 1 : lines) * alignment);
}

BYTE* AddressOf(ULONGLONG address) { return reinterpret_cast<BYTE*>(static_cast<uintptr_t>(address)); }

} // namespace

// --- the common part ---

CKzqAudioSamplesMemoryBuffer::CKzqAudioSamplesMemoryBuffer(HRESULT* result)
    : CKzLightUnknown(u"AudioSamplesMemoryBuffer", nullptr, result)
    , m_ulBufferSize(0)
    , m_ulValidLength(0)
    , m_pBuffer(nullptr)
{
}

STDMETHODIMP CKzqAudioSamplesMemoryBuffer::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv != nullptr && IsEqualIID(riid, IID_IKzAudioSamplesMemoryBuffer))
        return KzGetInterface(static_cast<IKzAudioSamplesMemoryBuffer*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Host and on-board buffers inherit this refusal, so the address set at construction stays the one
// their memory was allocated at; the host destructor frees by that address.
STDMETHODIMP CKzqAudioSamplesMemoryBuffer::SetBuffer(const SKzAudioSamplesBufferDescription*)
{
    return KZ_E_NOT_IMPLEMENTED;
}

STDMETHODIMP CKzqAudioSamplesMemoryBuffer::Lock()
{
    m_oLock.Wait(INFINITE);
    return S_OK;
}

STDMETHODIMP CKzqAudioSamplesMemoryBuffer::Unlock()
{
    m_oLock.Release();
    return S_OK;
}

STDMETHODIMP CKzqAudioSamplesMemoryBuffer::GetBuffer(BYTE** buffer, ULONG* validLength)
{
    if (buffer == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *buffer = m_pBuffer.load();
    // The length is optional. Before any memory is assigned the call still succeeds, with a null
    // address.
    if (validLength != nullptr)
        *validLength = m_ulValidLength.load();
    return S_OK;
}

STDMETHODIMP CKzqAudioSamplesMemoryBuffer::GetSize(ULONG* size)
{
    if (size == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *size = m_ulBufferSize.load();
    return S_OK;
}

STDMETHODIMP CKzqAudioSamplesMemoryBuffer::SetLength(ULONG length)
{
    // Consumers read as many bytes as the valid length says: never more than the buffer.
    if (length > m_ulBufferSize.load())
        return KZ_E_BUFFER_SIZE_MISMATCH;
    m_ulValidLength.store(length);
    return S_OK;
}

// --- host memory ---

CKzqHostAudioSamplesMemoryBuffer::CKzqHostAudioSamplesMemoryBuffer(SKzAudioSamplesBufferDescription* description,
                                                                   HRESULT* result)
    : CKzqAudioSamplesMemoryBuffer(result)
{
    void* block = ::operator new(HostBlockSize(description->ulBufferSize), kHostBufferAlignment, std::nothrow);
    if (block == nullptr) {
        *result = KZ_E_OUT_OF_MEMORY;
        return;
    }
    m_pBuffer.store(static_cast<BYTE*>(block));
    // The requested size is kept, not the rounded block size, so SetLength refuses lengths that
    // reach into the padding: for 129 bytes the limit is 129, not 256.
    m_ulBufferSize.store(description->ulBufferSize);
    description->ui64BufferAddress = reinterpret_cast<uintptr_t>(block);
    description->ui64Value = 0;
}

CKzqHostAudioSamplesMemoryBuffer::~CKzqHostAudioSamplesMemoryBuffer()
{
    // The address is null when the allocation failed. The delete must name the same alignment as
    // the aligned new.
    if (BYTE* block = m_pBuffer.load())
        ::operator delete(block, kHostBufferAlignment);
}

// --- on-board memory ---

CKzqIOAudioSamplesMemoryBuffer::CKzqIOAudioSamplesMemoryBuffer(SKzAudioSamplesBufferDescription* description,
                                                               IKzqKernelDriverManager* driverManager,
                                                               HRESULT* result)
    : CKzqAudioSamplesMemoryBuffer(result)
    , m_sAllocated{}
    , m_bAllocated(false)
{
    if (driverManager == nullptr) {
        *result = KZ_E_DEVICE_NOT_PRESENT;
        return;
    }
    m_spDriverManager = driverManager;
    // The description is both input and output of the request, so the address is read from it only
    // after success.
    const HRESULT hr = driverManager->IoControl(keKzqDriverMemoryManager, KZ_IOCTL_MEM_ALLOCATE_AUDIO, description,
                                                sizeof(*description), description, sizeof(*description));
    if (FAILED(hr)) {
        *result = hr;
        return;
    }
    description->ui64Value = 0;
    // The destructor frees with this private copy, because the caller's description may change or
    // be gone by then.
    m_sAllocated = *description;
    m_bAllocated = true;
    m_pBuffer.store(AddressOf(description->ui64BufferAddress));
    m_ulBufferSize.store(description->ulBufferSize);
}

CKzqIOAudioSamplesMemoryBuffer::~CKzqIOAudioSamplesMemoryBuffer()
{
    // Stays false when the driver manager was null or the allocation failed, so nothing is sent to
    // the driver then.
    if (m_bAllocated)
        m_spDriverManager->IoControl(keKzqDriverMemoryManager, KZ_IOCTL_MEM_FREE_AUDIO, &m_sAllocated,
                                     sizeof(m_sAllocated), nullptr, 0);
}

// --- user memory ---

CKzqUserAudioSamplesMemoryBuffer::CKzqUserAudioSamplesMemoryBuffer(HRESULT* result)
    : CKzqAudioSamplesMemoryBuffer(result)
{
}

STDMETHODIMP CKzqUserAudioSamplesMemoryBuffer::SetBuffer(const SKzAudioSamplesBufferDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (description->ulValidLength > description->ulBufferSize)
        return KZ_E_BUFFER_SIZE_MISMATCH;
    // The address is stored last: a reader in GetBuffer that already sees the new address then
    // also reads the new valid length.
    m_ulBufferSize.store(description->ulBufferSize);
    m_ulValidLength.store(description->ulValidLength);
    m_pBuffer.store(AddressOf(description->ui64BufferAddress));
    return S_OK;
}

// --- the scoped lock ---

CKzAudioSamplesMemoryBufferAutolock::CKzAudioSamplesMemoryBufferAutolock(IKzAudioSamplesMemoryBuffer* buffer)
{
    m_spBuffer = buffer;
    if (buffer != nullptr)
        buffer->Lock();
}

CKzAudioSamplesMemoryBufferAutolock::~CKzAudioSamplesMemoryBufferAutolock()
{
    // Unlock runs before the member pointer gives up its reference, so the buffer still exists
    // while its lock is released.
    if (!!m_spBuffer)
        m_spBuffer->Unlock();
}
