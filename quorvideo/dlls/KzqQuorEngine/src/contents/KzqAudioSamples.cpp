/*
 * Implements audio samples as a content core, m_oContent, joined to one memory object, m_pMemory.
 * The core supplies the lock, the kind, the reference and the pool link, while the memory keeps
 * the format, the lengths and the buffer. Audio calls take the core's lock and pass to the memory;
 * without one they answer KZ_E_REFERENCE_NOT_ASSIGNED, save the two assignment methods, which make
 * it. An alias has to be bound by AssignAliasReference before its data can be reached, and flushed
 * before it is bound again.
 */
#include "contents/KzqContentLogValues.h"
#include "contents/KzqAudioSamples.h"

#include <IKzAVContentPoolManager.h>
#include <KzLog.h>
#include <KzResultCodes.h>
#include <cstdint>

#include "contents/KzqAudioSamplesMemory.h"
#include "contents/KzqAudioSamplesMemoryBuffer.h"

namespace {

constexpr DWORD kLogModule = 3005;
constexpr DWORD kLogArea = 1;
constexpr DWORD kLogCategory = 16;
constexpr DWORD kLogCategoryAssert = 4;
constexpr DWORD kLogLevel = KZ_LOG_LEVEL_NORMAL;
constexpr LPCSTR kLogSource = "CKzqAudioSamples";


} // namespace

// --- construction and destruction ---

CKzqAudioSamples::CKzqAudioSamples(ULONG kind, const SKzCreateAudioSamplesDescription* description,
                                   IKzQuorEngine* engine, IKzQuorEngineExtension* extension, HRESULT* result)
    : CKzLightUnknown(u"Surface", nullptr, result)
    , m_oContent(engine, kind, result)
    , m_pMemory(nullptr)
    , m_oExtension(extension)
    , m_pEngine(engine)
{
    Construct(description, result);
}

CKzqAudioSamples::CKzqAudioSamples(ULONG kind, const SKzCreateAudioSamplesDescription* description,
                                   IKzqKernelDriverManager* driverManager, IKzQuorEngineExtension* extension,
                                   HRESULT* result)
    : CKzLightUnknown(u"Surface", nullptr, result)
    , m_oContent(driverManager, kind, result)
    , m_pMemory(nullptr)
    , m_oExtension(extension)
    , m_pEngine(nullptr)
{
    Construct(description, result);
}

void CKzqAudioSamples::Construct(const SKzCreateAudioSamplesDescription* description, HRESULT* result)
{
    if (FAILED(*result))
        return;
    // Only the described kind gets its memory now. The other two start with m_pMemory null, and
    // their first assignment makes it.
    switch (m_oContent.GetKind()) {
    case keKzAVContentDescribed:
        if (description == nullptr) {
            *result = KZ_E_INVALID_PARAMETER;
            return;
        }
        *result = CreateMemory(description, false);
        if (FAILED(*result))
            return;
        break;
    case keKzAVContentUserBuffer:
    case keKzAVContentAlias:
        break;
    default:
        *result = KZ_E_INVALID_PARAMETER;
        return;
    }
    m_oExtension.NotifyAudioSamplesCreated(static_cast<IKzAudioSamples*>(this), m_pEngine);
}

CKzqAudioSamples::~CKzqAudioSamples()
{
    if (m_oContent.GetOwnerPool() != nullptr)
        KzLogText(kLogModule, kLogArea, kLogCategoryAssert, kLogLevel, kLogSource, __LINE__,
                  "CKzqAudioSamples::~CKzqAudioSamples",
                  "The IKzAudioSamples object about to be destroyed still belongs to an AV content pool");
    // The destruction cannot fail: the broken invariant is reported and the object is
    // still taken apart, so that nothing it holds is lost.
    m_oExtension.NotifyAudioSamplesDestroyed(static_cast<IKzAudioSamples*>(this), m_pEngine);
    ReleaseMemory();
}

// The new memory is made before the old one is released, so a failure leaves m_pMemory as it was.
// With skipAllocation the host and on-board memories come without a buffer, as an alias needs
// them, since it borrows one afterwards.
HRESULT CKzqAudioSamples::CreateMemory(const SKzCreateAudioSamplesDescription* description, bool skipAllocation)
{
    CKzqAudioSamplesMemory* memory = nullptr;
    const HRESULT hr = CKzqAudioSamplesMemory::Create(description, m_oContent.GetIdentifier(), skipAllocation,
                                                      m_oContent.GetDriverManager(), &memory);
    if (FAILED(hr))
        return hr;
    if (memory == nullptr)
        return KZ_E_FAIL;
    ReleaseMemory();
    // Create hands over the reference the new object was born with, so it is stored without
    // another AddRef and ReleaseMemory gives back exactly that one.
    m_pMemory = memory;
    return S_OK;
}

void CKzqAudioSamples::ReleaseMemory()
{
    if (m_pMemory != nullptr) {
        m_pMemory->NonDelegatingRelease();
        m_pMemory = nullptr;
    }
}

// --- identity and references ---

STDMETHODIMP CKzqAudioSamples::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IKzAudioSamples) || IsEqualIID(riid, IID_IKzAVContent))
        return KzGetInterface(static_cast<IKzAudioSamples*>(this), ppv);
    if (IsEqualIID(riid, IID_IKzAVContentPrivate))
        return KzGetInterface(static_cast<IKzAVContentPrivate*>(this), ppv);
    // The memory's interfaces are reached through this object, and that is how an alias gets at
    // its reference: AssignAliasReference and AttachBuffer query both of them on the reference
    // content. The buffer interface needs more than a memory, because the memory refuses it until
    // it has a buffer.
    const bool memoryInterface = IsEqualIID(riid, IID_IKzAudioSamplesMemoryPrivate);
    if (memoryInterface || IsEqualIID(riid, IID_IKzAudioSamplesMemoryBuffer)) {
        // Under the lock: an alias assignment may replace the memory or its buffer.
        CKzAutoLock lock(m_oContent.GetLock());
        *ppv = nullptr;
        if (m_pMemory == nullptr)
            return KZ_E_REFERENCE_NOT_ASSIGNED;
        if (memoryInterface)
            return KzGetInterface(static_cast<IKzAudioSamplesMemoryPrivate*>(m_pMemory), ppv);
        return m_pMemory->NonDelegatingQueryInterface(riid, ppv);
    }
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CKzqAudioSamples::NonDelegatingRelease()
{
    const ULONG remaining = CKzLightUnknown::NonDelegatingRelease();
    // At 0 the object is already destroyed, so no member may be touched before this test.
    if (remaining != 1)
        return remaining;
    // Only the pool's reference is left (or the creator's, for a content in no pool).
    m_oContent.ReturnToOwnerPool(static_cast<IKzAudioSamples*>(this), this, kLogSource,
                                 "CKzqAudioSamples::NonDelegatingRelease", __LINE__);
    return remaining;
}

// --- IKzAVContent ---

STDMETHODIMP CKzqAudioSamples::Flush()
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (m_pMemory != nullptr) {
        // False is accepted for every format; only true can be refused, and then for the
        // fixed-count type. The flags are cleared first, so a failure returns with the buffer
        // attached and the core not flushed.
        HRESULT hr = m_pMemory->SetAttributeFlag1(false);
        if (SUCCEEDED(hr))
            hr = m_pMemory->SetAttributeFlag2(false);
        if (FAILED(hr))
            return hr;
        // Described and user-buffer contents keep their buffer through a flush. An alias drops
        // only the borrowed buffer and keeps the memory object, which the next
        // AssignAliasReference reuses if the location matches.
        if (m_oContent.GetKind() == keKzAVContentAlias)
            m_pMemory->AttachBuffer(nullptr, 0);
    }
    return m_oContent.Flush();
}

STDMETHODIMP CKzqAudioSamples::SetName(LPCWSTR name) { return m_oContent.SetName(name); }
STDMETHODIMP CKzqAudioSamples::GetName(LPWSTR buffer, ULONG size) { return m_oContent.GetName(buffer, size); }

// --- the alias ---

void CKzqAudioSamples::LogAssignment(const char* phase, ULONGLONG referenceId, ULONG aliasType) const
{
    const SKzSynchroObjectRecord* record = m_oContent.GetRecord();
    KzLogText(kLogModule, kLogArea, kLogCategory, kLogLevel, kLogSource, __LINE__,
              "CKzqAudioSamples::AssignAliasReference",
              "AVContent Audio AssignAliasReference %s: Alias %08X / %08X  Ref %08X, ReadCount:%d, WriteCount:%d, "
              "AliasType:%d",
              phase, KzqLow32(m_oContent.GetIdentifier()), KzqLow32(this), KzqLow32(referenceId),
              KzqReadRecordCount(record, &SKzSynchroObjectRecord::lReadCount),
              KzqReadRecordCount(record, &SKzSynchroObjectRecord::lWriteCount), static_cast<int>(aliasType));
}

// Binds this alias to the reference in a fixed order: check the arguments and state, fit m_pMemory
// to the reference's location, borrow the buffer, then let the core take its holds. With the core
// last, a failure in an earlier step has no hold to give back.
STDMETHODIMP CKzqAudioSamples::AssignAliasReference(IUnknown* reference, ULONG aliasType)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (reference == nullptr)
        return KZ_E_INVALID_PARAMETER;
    {
        // Lock and at once unlock the reference's buffer: an operation in progress on it
        // ends first.
        TKzSmartPtr<IKzAudioSamplesMemoryBuffer> buffer;
        // The result is left unchecked because the query only serves the wait. A reference with no
        // memory or no buffer is turned down further on, by the query for its private memory
        // interface or by GetBufferDescription.
        reference->QueryInterface(IID_IKzAudioSamplesMemoryBuffer, reinterpret_cast<void**>(&buffer));
        CKzAudioSamplesMemoryBufferAutolock wait(buffer);
    }
    if (aliasType != keKzAliasReadWrite && aliasType != keKzAliasReadOnly)
        return KZ_E_INVALID_PARAMETER;
    if (m_oContent.GetKind() != keKzAVContentAlias)
        return KZ_E_NOT_SUPPORTED;
    if (m_oContent.GetReference() != nullptr)
        return KZ_E_AVCONTENT_NOT_FLUSHED;

    TKzSmartPtr<IKzAVContent> content;
    if (FAILED(reference->QueryInterface(IID_IKzAVContent, reinterpret_cast<void**>(&content))) || !content)
        return KZ_E_INVALID_PARAMETER;
    TKzSmartPtr<IKzAudioSamplesMemoryPrivate> referenceMemory;
    if (FAILED(reference->QueryInterface(IID_IKzAudioSamplesMemoryPrivate,
                                         reinterpret_cast<void**>(&referenceMemory)))
        || !referenceMemory)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    SKzAudioSamplesBufferDescription borrowed{};
    borrowed.dwSize = sizeof(borrowed);
    HRESULT hr = referenceMemory->GetBufferDescription(&borrowed);
    if (FAILED(hr))
        return hr;
    const ULONG location = borrowed.sDescription.ulMemoryLocation;
    if (location == 0)
        return KZ_E_NOT_SUPPORTED;

    // The memory's class is chosen by location, so one left over from an earlier binding serves
    // again only for the same location. An alias that last borrowed host memory and now gets an
    // on-board reference drops the host object here and makes an on-board one below.
    if (m_pMemory != nullptr && m_pMemory->GetMemoryLocation() != location)
        ReleaseMemory();
    if (m_pMemory == nullptr) {
        SKzCreateAudioSamplesDescription description{};
        description.dwSize = sizeof(description);
        description.ulBufferSize = borrowed.ulBufferSize;
        description.ulPolarity = borrowed.sDescription.ulPolarity;
        description.ulMemoryLocation = location;
        description.bAttributeFlag1 = borrowed.sDescription.bAttributeFlag1;
        description.bAttributeFlag2 = borrowed.sDescription.bAttributeFlag2;
        description.sFormat = borrowed.sDescription.sFormat;
        hr = CreateMemory(&description, true);
        if (FAILED(hr)) {
            m_oContent.SetLastError(hr);
            return hr;
        }
    }
    hr = m_pMemory->AttachBuffer(reference, aliasType);
    if (FAILED(hr)) {
        m_oContent.SetLastError(hr);
        return hr;
    }

    // This is the identifier of the reference itself even when the reference is an alias, because
    // AttachBuffer keeps each memory's own identifier when it takes over a borrowed record.
    const ULONGLONG referenceId = borrowed.ui64SynchroObjectId;
    LogAssignment("Begin", referenceId, aliasType);

    // The holds on the reference and the driver side's alias; a failure has given back every
    // hold and left the alias unassigned, and is then recorded on the alias alone (the
    // reference is no longer its to forward to).
    hr = m_oContent.AssignAlias(content, referenceId, aliasType);
    if (FAILED(hr)) {
        // Without the core's holds the borrowed buffer must not stay reachable through this alias.
        // The memory object is kept for a later attempt.
        if (m_pMemory != nullptr)
            m_pMemory->AttachBuffer(nullptr, 0);
        m_oContent.SetLastError(hr);
        return hr;
    }

    // The reference's write has already ended, so the alias's own write-done event is set here for
    // anyone waiting on it. A read-write alias is left out, and a content may have no such event.
    if (aliasType == keKzAliasReadOnly && content->IsWriteCompleted())
        if (CKzSystemEvent* writeDone = m_oContent.GetWriteDoneEvent())
            writeDone->Set();
    LogAssignment("End", referenceId, aliasType);
    return S_OK;
}

// --- the audio operations ---

STDMETHODIMP CKzqAudioSamples::AssignUserBuffer(const SKzUserAudioSamplesDescription* description)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (description->dwSize != sizeof(SKzUserAudioSamplesDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    if (m_oContent.GetKind() != keKzAVContentUserBuffer)
        return KZ_E_NOT_SUPPORTED;
    // The same rule as in SetAttributeFlag1 and SetAttributeFlag2, applied here because the memory
    // copies both flags straight into its record.
    if (description->sFormat.ulDataType == KZ_AUDIO_DATA_TYPE_FIXED_1024
        && (description->bAttributeFlag1 != 0 || description->bAttributeFlag2 != 0))
        return KZ_E_NOT_SUPPORTED;
    // The first assignment makes the memory, the null description selecting user memory; later
    // ones reuse it with the new address. If the assignment below is refused, the memory stays.
    if (m_pMemory == nullptr) {
        const HRESULT hr = CreateMemory(nullptr, false);
        if (FAILED(hr))
            return hr;
        if (m_pMemory == nullptr)
            return KZ_E_FAIL;
    }
    return m_pMemory->AssignUserBuffer(description);
}

STDMETHODIMP CKzqAudioSamples::SetPolarity(ULONG polarity)
{
    CKzAutoLock lock(m_oContent.GetLock());
    // This is the outer range, which the memory may narrow. 0 and 6 fail here, while 3 passes and
    // is then refused with KZ_E_NOT_SUPPORTED if the buffer mode is 1 or 2 and the polarity is not
    // already 3.
    if (polarity < 1 || polarity > 5)
        return KZ_E_INVALID_PARAMETER;
    if (m_pMemory == nullptr)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_pMemory->SetPolarity(polarity);
}

STDMETHODIMP CKzqAudioSamples::SetFormat(const SKzAudioSamplesFormat* format)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (m_pMemory == nullptr)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_pMemory->SetFormat(format);
}

STDMETHODIMP CKzqAudioSamples::ClearBuffer()
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (m_pMemory == nullptr)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_pMemory->ClearBuffer();
}

STDMETHODIMP CKzqAudioSamples::GetDescription(SKzAudioSamplesDescription* description)
{
    CKzAutoLock lock(m_oContent.GetLock());
    // After a flush an alias still has its memory, and that memory still holds the last borrowed
    // format. Without this test the caller would be given the description of a reference already
    // let go.
    if (m_oContent.GetKind() == keKzAVContentAlias && m_oContent.GetReference() == nullptr)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    if (m_pMemory == nullptr)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_pMemory->GetDescription(description);
}

STDMETHODIMP CKzqAudioSamples::GetBuffer(BYTE** buffer, ULONG* validLength)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (m_pMemory == nullptr)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_pMemory->GetBuffer(buffer, validLength);
}

STDMETHODIMP CKzqAudioSamples::GetBufferSize(ULONG* size)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (m_pMemory == nullptr)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_pMemory->GetBufferSize(size);
}

STDMETHODIMP CKzqAudioSamples::GetNumberOfSamples(ULONG* count)
{
    // The lock matters although this looks like a plain read: except on a read-only alias, the
    // memory refreshes its recorded valid length while counting.
    CKzAutoLock lock(m_oContent.GetLock());
    if (m_pMemory == nullptr)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_pMemory->GetNumberOfSamples(count);
}

STDMETHODIMP CKzqAudioSamples::SetAttributeFlag1(bool flag)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (m_pMemory == nullptr)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_pMemory->SetAttributeFlag1(flag);
}

STDMETHODIMP CKzqAudioSamples::SetAttributeFlag2(bool flag)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (m_pMemory == nullptr)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_pMemory->SetAttributeFlag2(flag);
}

STDMETHODIMP CKzqAudioSamples::SetValidLength(ULONG length)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (m_pMemory == nullptr)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_pMemory->SetValidLength(length);
}
