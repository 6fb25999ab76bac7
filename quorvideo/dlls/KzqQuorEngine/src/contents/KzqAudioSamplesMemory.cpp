/*
 * Provides the memory objects that hold the format, lengths and buffer of audio samples. Create
 * picks a class by location; host and on-board memories make their buffer during construction
 * unless told to skip it, and user memory takes the caller's buffer at AssignUserBuffer. The
 * record m_sBufferDescription stands beside the buffer object m_spBuffer, which AttachBuffer may
 * share between memories. The shared length is therefore read back into the record before it is
 * counted or handed on, except for a read-only alias. No method here takes a lock;
 * CKzqAudioSamples holds its own around its audio operations.
 */
#include "contents/KzqAudioSamplesMemory.h"

#include <KzResultCodes.h>
#include <cstdint>
#include <cstring>
#include <new>

#include "contents/KzqAudioSamplesMemoryBuffer.h"

namespace {

// Own is set as soon as a description is recorded, even when allocation is skipped, so the state
// does not prove that a buffer exists; m_spBuffer is what the methods test. Borrowed is set by
// AttachBuffer alone.
constexpr ULONG kBufferStateNone = 0;
constexpr ULONG kBufferStateOwn = 1;
constexpr ULONG kBufferStateBorrowed = 2;

constexpr ULONG kMaxChannels = 16;

bool IsFixedCount(const SKzAudioSamplesFormat& format)
{
    return format.ulDataType == KZ_AUDIO_DATA_TYPE_FIXED_1024;
}

// Makes one memory; a construction that reports a failure is released.
template <class TMemory, class... TArgs>
HRESULT Make(CKzqAudioSamplesMemory** memory, TArgs... args)
{
    HRESULT hr = S_OK;
    TMemory* made = nullptr;
    try {
        // The nothrow form turns a failed allocation into a null pointer, but an exception from
        // the constructor still comes through, hence the catch. A constructor cannot return a
        // code, so it reports through hr, passed as the last argument.
        made = new (std::nothrow) TMemory(args..., &hr);
    } catch (...) {
        return KZ_E_FAIL;
    }
    if (made == nullptr)
        return KZ_E_FAIL;
    if (FAILED(hr)) {
        made->NonDelegatingRelease();
        return hr;
    }
    *memory = made;
    return S_OK;
}

} // namespace

// --- creation ---

HRESULT CKzqAudioSamplesMemory::Create(const SKzCreateAudioSamplesDescription* description,
                                       ULONGLONG synchroObjectId, bool skipAllocation,
                                       IKzqKernelDriverManager* driverManager, CKzqAudioSamplesMemory** memory)
{
    if (memory == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *memory = nullptr;
    // No description means user memory, which starts without a buffer and gets its details from
    // AssignUserBuffer.
    if (description == nullptr)
        return Make<CKzqUserAudioSamplesMemory>(memory, synchroObjectId);
    switch (description->ulMemoryLocation) {
    case keKzMemoryHost:
        if (description->dwSize != sizeof(SKzCreateAudioSamplesDescription))
            return KZ_E_INVALID_STRUCTURE_SIZE;
        return Make<CKzqAllocatedHostAudioSamplesMemory>(memory, description, synchroObjectId, skipAllocation);
    case keKzMemoryOnBoard:
        if (description->dwSize != sizeof(SKzCreateAudioSamplesDescription))
            return KZ_E_INVALID_STRUCTURE_SIZE;
        return Make<CKzqAllocatedIOAudioSamplesMemory>(memory, description, synchroObjectId, skipAllocation,
                                                       driverManager);
    case keKzMemoryUser:
        return Make<CKzqUserAudioSamplesMemory>(memory, synchroObjectId);
    default:
        return KZ_E_INVALID_PARAMETER;
    }
}

// Takes the container bits first, then the valid bits. Each refused pair claims more valid bits
// than its container has: 24 with 32, 16 with 24 and 16 with 32. Other pairs pass, such as 32 with
// 24 or 16 with 16.
bool CKzqAudioSamplesMemory::AreBitsIncompatible(ULONG bitsPerSample, ULONG validBitsPerSample)
{
    return (bitsPerSample == 24 && validBitsPerSample == 32)
        || (bitsPerSample == 16 && (validBitsPerSample == 24 || validBitsPerSample == 32));
}

// --- the common part ---

CKzqAudioSamplesMemory::CKzqAudioSamplesMemory(const SKzCreateAudioSamplesDescription* description,
                                               ULONGLONG synchroObjectId, HRESULT* result)
    : CKzLightUnknown(u"AudioSamplesMemory", nullptr, result)
    , m_sBufferDescription{}
    , m_ulAliasType(0)
    , m_bLengthKept(false)
{
    SKzAudioSamplesBufferDescription& record = m_sBufferDescription;
    record.dwSize = sizeof(SKzAudioSamplesBufferDescription);
    record.sDescription.dwSize = sizeof(SKzAudioSamplesDescription);
    record.sDescription.sFormat.dwSize = sizeof(SKzAudioSamplesFormat);
    record.ulBufferState = kBufferStateNone;
    record.ui64SynchroObjectId = synchroObjectId;
    if (description == nullptr)
        return;
    // Tested before the description is copied: a refused format leaves the state at none, and the
    // derived constructors see the failure and allocate nothing.
    if (AreBitsIncompatible(description->sFormat.ulBitsPerSample, description->sFormat.ulValidBitsPerSample)) {
        *result = KZ_E_INCOMPATIBLE_BITS_PER_SAMPLE;
        return;
    }
    record.ulBufferSize = description->ulBufferSize;
    record.sDescription.ulPolarity = description->ulPolarity;
    record.sDescription.bAttributeFlag1 = description->bAttributeFlag1;
    record.sDescription.bAttributeFlag2 = description->bAttributeFlag2;
    record.sDescription.sFormat = description->sFormat;
    record.ulValidLength = 0;
    record.ulBufferState = kBufferStateOwn;
}

STDMETHODIMP CKzqAudioSamplesMemory::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IKzAudioSamplesMemoryPrivate))
        return KzGetInterface(static_cast<IKzAudioSamplesMemoryPrivate*>(this), ppv);
    *ppv = nullptr;
    if (!m_spBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return KzGetInterface(static_cast<IKzAudioSamplesMemoryBuffer*>(m_spBuffer), ppv);
}

// Tells whose valid length counts. A read-only alias leaves the length of the shared buffer alone
// and may keep its own in the record; other memories follow the buffer object.
bool CKzqAudioSamplesMemory::IsReadOnlyAlias() const
{
    return m_sBufferDescription.ulBufferState == kBufferStateBorrowed && m_ulAliasType == keKzAliasReadOnly;
}

// Another memory sharing the buffer may have changed its length since the record was written. If a
// read-write alias sets 1024 on a 4096-byte buffer, the owner's record learns of it here.
HRESULT CKzqAudioSamplesMemory::RefreshValidLength()
{
    if (!m_spBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    BYTE* address = nullptr;
    ULONG length = 0;
    const HRESULT hr = m_spBuffer->GetBuffer(&address, &length);
    if (FAILED(hr))
        return hr;
    m_sBufferDescription.ulValidLength = length;
    return S_OK;
}

// Detaches first, whatever comes next, so a failure on the way leaves the memory with no buffer
// instead of the earlier one. The description and the identifier survive the detach, and a null
// reference asks for the detach alone.
HRESULT CKzqAudioSamplesMemory::AttachBuffer(IUnknown* reference, ULONG aliasType)
{
    // What the previous buffer described is no longer this memory's to reach.
    m_spBuffer = nullptr;
    m_sBufferDescription.ui64BufferAddress = 0;
    m_sBufferDescription.ulValidLength = 0;
    m_sBufferDescription.ulBufferSize = 0;
    m_sBufferDescription.ulBufferState = kBufferStateNone;
    m_ulAliasType = 0;
    m_bLengthKept = false;
    if (reference == nullptr)
        return S_OK;
    TKzSmartPtr<IKzAudioSamplesMemoryBuffer> buffer;
    if (FAILED(reference->QueryInterface(IID_IKzAudioSamplesMemoryBuffer, reinterpret_cast<void**>(&buffer)))
        || !buffer)
        return KZ_E_FAIL;
    TKzSmartPtr<IKzAudioSamplesMemoryPrivate> memory;
    if (FAILED(reference->QueryInterface(IID_IKzAudioSamplesMemoryPrivate, reinterpret_cast<void**>(&memory)))
        || !memory)
        return KZ_E_FAIL;
    SKzAudioSamplesBufferDescription borrowed{};
    borrowed.dwSize = sizeof(borrowed);
    const HRESULT hr = memory->GetBufferDescription(&borrowed);
    if (FAILED(hr))
        return hr;
    // The reference's record is taken over whole, then two fields are put right: the identifier,
    // because the record must go on naming this memory's content, and the state. With own
    // identifier 7 and a reference numbered 3, the record ends with 7 and the state borrowed.
    const ULONGLONG ownIdentifier = m_sBufferDescription.ui64SynchroObjectId;
    m_sBufferDescription = borrowed;
    m_sBufferDescription.ui64SynchroObjectId = ownIdentifier;
    m_sBufferDescription.ulBufferState = kBufferStateBorrowed;
    m_ulAliasType = aliasType;
    m_spBuffer = buffer;
    return S_OK;
}

HRESULT CKzqAudioSamplesMemory::SetPolarity(ULONG) { return KZ_E_NOT_IMPLEMENTED; }

HRESULT CKzqAudioSamplesMemory::StorePolarity(ULONG polarity)
{
    SKzAudioSamplesDescription& description = m_sBufferDescription.sDescription;
    // An unchanged value succeeds before the mode is looked at. Otherwise modes 1 and 2 take only
    // polarities 1 and 2: asking for 3 in mode 1 fails, while in mode 0 it is stored. Only the
    // record changes, not the samples.
    if (description.ulPolarity == polarity)
        return S_OK;
    const ULONG mode = m_sBufferDescription.ulBufferMode;
    if ((mode == 1 || mode == 2) && polarity != 1 && polarity != 2)
        return KZ_E_NOT_SUPPORTED;
    description.ulPolarity = polarity;
    return S_OK;
}

HRESULT CKzqAudioSamplesMemory::AssignUserBuffer(const SKzUserAudioSamplesDescription*)
{
    return KZ_E_NOT_IMPLEMENTED;
}

HRESULT CKzqAudioSamplesMemory::SetFormat(const SKzAudioSamplesFormat* format)
{
    if (format == nullptr)
        return KZ_E_INVALID_PARAMETER;
    // Only the reading of the bytes changes. With 4096 valid bytes, going from 16-bit to 32-bit
    // stereo turns a count of 1024 into 512.
    m_sBufferDescription.sDescription.sFormat = *format;
    return S_OK;
}

HRESULT CKzqAudioSamplesMemory::ClearBuffer()
{
    if (!m_spBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    // The buffer object's own address and size: what it really holds.
    BYTE* address = nullptr;
    ULONG size = 0;
    HRESULT hr = m_spBuffer->GetBuffer(&address, nullptr);
    if (SUCCEEDED(hr))
        hr = m_spBuffer->GetSize(&size);
    if (FAILED(hr))
        return hr;
    if (address == nullptr)
        return KZ_E_INVALID_POINTER;
    // The whole buffer is cleared, not just its valid part, and the valid length is left as it
    // was.
    std::memset(address, 0, size);
    return S_OK;
}

HRESULT CKzqAudioSamplesMemory::GetDescription(SKzAudioSamplesDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (description->dwSize != sizeof(SKzAudioSamplesDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    *description = m_sBufferDescription.sDescription;
    return S_OK;
}

HRESULT CKzqAudioSamplesMemory::GetBuffer(BYTE** buffer, ULONG* validLength)
{
    if (!m_spBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    const HRESULT hr = m_spBuffer->GetBuffer(buffer, validLength);
    // A read-only alias that has set a length reports that one. If the buffer says 4096 and the
    // alias kept 1024, the alias answers 1024 and the owner still 4096; until a length is set, the
    // alias answers 4096 too.
    if (SUCCEEDED(hr) && validLength != nullptr && IsReadOnlyAlias() && m_bLengthKept)
        *validLength = m_sBufferDescription.ulValidLength;
    return hr;
}

HRESULT CKzqAudioSamplesMemory::GetBufferSize(ULONG* size)
{
    if (size == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (!m_spBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    *size = m_sBufferDescription.ulBufferSize;
    return S_OK;
}

// Counts frames, each with one sample per channel. In 16-bit stereo a frame is 16 / 8 * 2 = 4
// bytes, so 4096 valid bytes give 1024, and 4098 also give 1024, because a partial frame is
// dropped.
HRESULT CKzqAudioSamplesMemory::GetNumberOfSamples(ULONG* count)
{
    if (count == nullptr)
        return KZ_E_INVALID_PARAMETER;
    const SKzAudioSamplesFormat& format = m_sBufferDescription.sDescription.sFormat;
    // These limits keep the divisor below from being 0: at least one channel, and at least 8 bits,
    // since 7 / 8 would give 0 bytes.
    if (format.ulChannels < 1 || format.ulChannels > kMaxChannels || format.ulBitsPerSample < 8)
        return KZ_E_INVALID_DATA;
    if (!IsReadOnlyAlias()) {
        const HRESULT hr = RefreshValidLength();
        if (FAILED(hr))
            return hr;
    } else if (!m_spBuffer) {
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    }
    // For this type the count is a constant: the valid length plays no part, even at 0.
    if (IsFixedCount(format)) {
        *count = KZ_AUDIO_FIXED_SAMPLE_COUNT;
        return S_OK;
    }
    // In 64 bits: a wide container times 16 channels does not fit 32 bits (and would wrap,
    // even to 0).
    const ULONGLONG frameBytes = static_cast<ULONGLONG>(format.ulBitsPerSample / 8) * format.ulChannels;
    *count = static_cast<ULONG>(m_sBufferDescription.ulValidLength / frameBytes);
    return S_OK;
}

HRESULT CKzqAudioSamplesMemory::SetAttributeFlag1(bool flag)
{
    if (flag && IsFixedCount(m_sBufferDescription.sDescription.sFormat))
        return KZ_E_NOT_SUPPORTED;
    m_sBufferDescription.sDescription.bAttributeFlag1 = flag ? 1 : 0;
    return S_OK;
}

HRESULT CKzqAudioSamplesMemory::SetAttributeFlag2(bool flag)
{
    if (flag && IsFixedCount(m_sBufferDescription.sDescription.sFormat))
        return KZ_E_NOT_SUPPORTED;
    m_sBufferDescription.sDescription.bAttributeFlag2 = flag ? 1 : 0;
    return S_OK;
}

HRESULT CKzqAudioSamplesMemory::SetValidLength(ULONG length)
{
    if (!m_spBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    // Readers take the valid length as the number of bytes to read: it never passes the end.
    if (length > m_sBufferDescription.ulBufferSize)
        return KZ_E_BUFFER_SIZE_MISMATCH;
    // The owner and a read-write alias pass the length to the shared buffer, where the others can
    // pick it up; a read-only alias changes its record alone. With a size of 4096, a length of
    // 4096 gets this far and 4097 has already been refused.
    if (!IsReadOnlyAlias()) {
        const HRESULT hr = m_spBuffer->SetLength(length);
        if (FAILED(hr))
            return hr;
    }
    // Recorded only once the buffer has accepted it, so a refusal leaves the old length in force.
    m_sBufferDescription.ulValidLength = length;
    m_bLengthKept = true;
    return S_OK;
}

STDMETHODIMP CKzqAudioSamplesMemory::GetBufferDescription(SKzAudioSamplesBufferDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (description->dwSize != sizeof(SKzAudioSamplesBufferDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    if (!m_spBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    // Borrowers copy this record, so it is brought up to date first. A read-only alias hands on
    // the length in its own record instead.
    if (!IsReadOnlyAlias()) {
        const HRESULT hr = RefreshValidLength();
        if (FAILED(hr))
            return hr;
    }
    *description = m_sBufferDescription;
    return S_OK;
}

// --- host and on-board memory ---

CKzqHostAudioSamplesMemory::CKzqHostAudioSamplesMemory(const SKzCreateAudioSamplesDescription* description,
                                                       ULONGLONG synchroObjectId, HRESULT* result)
    : CKzqAudioSamplesMemory(description, synchroObjectId, result)
{
    m_sBufferDescription.sDescription.ulMemoryLocation = keKzMemoryHost;
}

HRESULT CKzqHostAudioSamplesMemory::SetPolarity(ULONG polarity) { return StorePolarity(polarity); }

CKzqIOAudioSamplesMemory::CKzqIOAudioSamplesMemory(const SKzCreateAudioSamplesDescription* description,
                                                   ULONGLONG synchroObjectId, HRESULT* result)
    : CKzqAudioSamplesMemory(description, synchroObjectId, result)
{
    m_sBufferDescription.sDescription.ulMemoryLocation = keKzMemoryOnBoard;
}

HRESULT CKzqIOAudioSamplesMemory::SetPolarity(ULONG polarity) { return StorePolarity(polarity); }

// --- allocated memory ---

namespace {

// Attaches a buffer that the memory made: it is the memory's own.
template <class TBuffer, class... TArgs>
HRESULT MakeOwnBuffer(TKzSmartPtr<IKzAudioSamplesMemoryBuffer>& target, TArgs... args)
{
    HRESULT hr = S_OK;
    TBuffer* buffer = nullptr;
    try {
        buffer = new (std::nothrow) TBuffer(args..., &hr);
    } catch (...) {
        return KZ_E_FAIL;
    }
    if (buffer == nullptr)
        return KZ_E_FAIL;
    if (SUCCEEDED(hr))
        target = static_cast<IKzAudioSamplesMemoryBuffer*>(buffer);
    // The target has taken its own reference, so giving back the creator's leaves it the single
    // owner. After a failure nobody else holds the buffer and this release destroys it, which is
    // why only hr and target are looked at afterwards.
    buffer->NonDelegatingRelease();
    if (FAILED(hr))
        return hr;
    return !target ? KZ_E_FAIL : S_OK;
}

} // namespace

CKzqAllocatedHostAudioSamplesMemory::CKzqAllocatedHostAudioSamplesMemory(
    const SKzCreateAudioSamplesDescription* description, ULONGLONG synchroObjectId, bool skipAllocation,
    HRESULT* result)
    : CKzqHostAudioSamplesMemory(description, synchroObjectId, result)
{
    if (FAILED(*result) || skipAllocation)
        return;
    *result = MakeOwnBuffer<CKzqHostAudioSamplesMemoryBuffer>(m_spBuffer, &m_sBufferDescription);
}

CKzqAllocatedIOAudioSamplesMemory::CKzqAllocatedIOAudioSamplesMemory(
    const SKzCreateAudioSamplesDescription* description, ULONGLONG synchroObjectId, bool skipAllocation,
    IKzqKernelDriverManager* driverManager, HRESULT* result)
    : CKzqIOAudioSamplesMemory(description, synchroObjectId, result)
{
    if (FAILED(*result) || skipAllocation)
        return;
    *result = MakeOwnBuffer<CKzqIOAudioSamplesMemoryBuffer>(m_spBuffer, &m_sBufferDescription, driverManager);
}

// --- user memory ---

CKzqUserAudioSamplesMemory::CKzqUserAudioSamplesMemory(ULONGLONG synchroObjectId, HRESULT* result)
    : CKzqHostAudioSamplesMemory(nullptr, synchroObjectId, result)
{
    // Replaces the host location that the base constructor wrote.
    m_sBufferDescription.sDescription.ulMemoryLocation = keKzMemoryUser;
}

// The checks come before the first change, so a description refused by them leaves an earlier
// assignment in force.
HRESULT CKzqUserAudioSamplesMemory::AssignUserBuffer(const SKzUserAudioSamplesDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    const SKzAudioSamplesFormat& format = description->sFormat;
    if (AreBitsIncompatible(format.ulBitsPerSample, format.ulValidBitsPerSample))
        return KZ_E_INCOMPATIBLE_BITS_PER_SAMPLE;
    // The caller's buffer must hold the samples it says are valid, and lie wholly inside
    // the address space (checked in 64 bits).
    if (description->ulValidLength > description->ulBufferSize)
        return KZ_E_BUFFER_SIZE_MISMATCH;
    // An empty buffer may have any address, 0 included; skipping it also keeps the size minus 1
    // below from wrapping.
    if (description->ulBufferSize != 0) {
        if (description->ui64BufferAddress == 0)
            return KZ_E_INVALID_POINTER;
        // The last byte, at address + size - 1, may not pass UINTPTR_MAX. For 4096 bytes the
        // highest address accepted is UINTPTR_MAX - 4095; one more is refused. In a 32-bit process
        // this also stops addresses that do not fit a pointer.
        if (description->ui64BufferAddress > UINTPTR_MAX - (description->ulBufferSize - 1))
            return KZ_E_INVALID_PARAMETER;
    }
    if (!m_spBuffer) {
        const HRESULT hr = MakeOwnBuffer<CKzqUserAudioSamplesMemoryBuffer>(m_spBuffer);
        if (FAILED(hr))
            return hr;
    }
    SKzAudioSamplesBufferDescription& record = m_sBufferDescription;
    record.ui64BufferAddress = description->ui64BufferAddress;
    record.ulValidLength = description->ulValidLength;
    record.ulBufferSize = description->ulBufferSize;
    record.sDescription.ulPolarity = description->ulPolarity;
    record.sDescription.bAttributeFlag1 = description->bAttributeFlag1;
    record.sDescription.bAttributeFlag2 = description->bAttributeFlag2;
    record.sDescription.sFormat = description->sFormat;
    record.ulBufferState = kBufferStateOwn;
    return m_spBuffer->SetBuffer(&record);
}

STDMETHODIMP CKzqUserAudioSamplesMemory::GetBufferDescription(SKzAudioSamplesBufferDescription* description)
{
    // The base method checks the argument and the buffer, so both can be used below without a
    // test.
    HRESULT hr = CKzqAudioSamplesMemory::GetBufferDescription(description);
    if (FAILED(hr))
        return hr;
    // Through this memory's GetBuffer: a read-only alias keeps its own valid length.
    BYTE* address = nullptr;
    hr = GetBuffer(&address, &description->ulValidLength);
    if (FAILED(hr))
        return hr;
    // Address and size are asked of the buffer object and replace the values copied from the
    // record.
    description->ui64BufferAddress = reinterpret_cast<uintptr_t>(address);
    return m_spBuffer->GetSize(&description->ulBufferSize);
}
