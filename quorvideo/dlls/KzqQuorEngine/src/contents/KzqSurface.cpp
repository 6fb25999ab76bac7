/*
 * Implements a surface as a thin layer over two parts: m_oContent, which holds the kind, the lock,
 * the reference and the synchro record, and m_oMemory, which holds the description and the buffer.
 * The kind decides when the memory appears: at construction for described and on-board stream
 * surfaces, at the first assignment for user buffers and aliases. Later calls work under the
 * content's lock and mostly forward to the memory. Flush undoes an assignment so that another can
 * follow. Client data and records belong to the surface itself, while the status calls read and
 * write the synchro record.
 */
#include "contents/KzqContentLogValues.h"
#include "contents/KzqSurface.h"

#include <cstdint>
#include <cstring>
#include <new>

#include <IKzAVContentPoolManager.h>
#include <IKzHostBufferEngine.h>
#include <IKzQuor3DDevice.h>
#include <IKzQuorEngine.h>
#include <KzLog.h>
#include <KzResultCodes.h>

#include "contents/KzqSurfaceMemoryBuffer.h"

namespace {

constexpr DWORD kLogModule = 3005;
constexpr DWORD kLogArea = 1;
constexpr DWORD kLogCategory = 16;
constexpr DWORD kLogCategoryAssert = 4;
constexpr DWORD kLogLevel = KZ_LOG_LEVEL_NORMAL;
constexpr LPCSTR kLogSource = "CKzqSurface";


// 0 lies outside the range, which lets AssignAlias use it for an alias assigned without a scan
// mode.
bool IsScanMode(ULONG scanMode) { return scanMode >= 1 && scanMode <= 5; }
bool IsPolarity(ULONG polarity) { return polarity >= 1 && polarity <= 5; }

// The status value is valid while bits 0 and 2 of the record's flags are set.
constexpr LONG kStatusValueValid = 0x5;

} // namespace

// --- construction and destruction ---

CKzqSurface::CKzqSurface(ULONG kind, const SKzCreateSurfaceDescription* description, IKzQuorEngine* engine,
                         IKzQuorEngineExtension* extension, ULONG scanMode, HRESULT* result, LONG explicitBufferSize)
    : CKzLightUnknown(u"Surface", nullptr, result)
    , m_oContent(engine, kind, result)
    , m_pHostBufferEngine(nullptr)
    , m_p3DDevice(nullptr)
    , m_ulScanMode(scanMode)
    , m_oExtension(extension)
    , m_pEngine(engine)
    , m_ui64ClientData(0)
    , m_ulClientDataLength(0)
{
    // The base class and m_oContent have already reported through result, which must not be null;
    // the engine is asked only if both succeeded.
    if (SUCCEEDED(*result) && engine != nullptr) {
        // Both are kept without a reference: the engine outlives its surfaces. An engine
        // without one of them leaves it absent.
        IKzQuor3DDevice* device = nullptr;
        if (SUCCEEDED(engine->Get3DDevice(&device)) && device != nullptr) {
            m_p3DDevice = device;
            device->Release();
        }
        IKzHostBufferEngine* hostBufferEngine = nullptr;
        if (SUCCEEDED(engine->GetHostBufferEngine(&hostBufferEngine)) && hostBufferEngine != nullptr) {
            m_pHostBufferEngine = hostBufferEngine;
            hostBufferEngine->Release();
        }
        // Only the success of this call matters, as the profile itself is not used. An engine that
        // cannot report one makes the construction fail, and Construct then returns at its first
        // test.
        SKzHardwareProfileInformation profile{};
        profile.dwSize = sizeof(profile);
        const HRESULT hr = engine->GetProfileInfo(&profile);
        if (FAILED(hr))
            *result = hr;
    }
    Construct(description, explicitBufferSize, result);
}

// Builds a surface without an engine: the services are passed in directly, m_pEngine stays null,
// and the extension is therefore notified with a null engine.
CKzqSurface::CKzqSurface(ULONG kind, const SKzCreateSurfaceDescription* description,
                         const SKzqSurfaceServices& services, IKzQuorEngineExtension* extension, ULONG scanMode,
                         HRESULT* result, LONG explicitBufferSize)
    : CKzLightUnknown(u"Surface", nullptr, result)
    , m_oContent(services.pDriverManager, kind, result)
    , m_pHostBufferEngine(services.pHostBufferEngine)
    , m_p3DDevice(services.p3DDevice)
    , m_ulScanMode(scanMode)
    , m_oExtension(extension)
    , m_pEngine(nullptr)
    , m_ui64ClientData(0)
    , m_ulClientDataLength(0)
{
    Construct(description, explicitBufferSize, result);
}

// The shared second half of both constructors. It checks the arguments, gives the surface the
// memory its kind needs and announces it to the extension; *result carries the outcome in and out.
void CKzqSurface::Construct(const SKzCreateSurfaceDescription* description, LONG explicitBufferSize, HRESULT* result)
{
    if (FAILED(*result))
        return;
    // The size is signed, so a negative value is refused here before it is cast to ULONG below.
    if (!IsScanMode(m_ulScanMode) || explicitBufferSize < 0) {
        *result = KZ_E_INVALID_PARAMETER;
        return;
    }
    switch (m_oContent.GetKind()) {
    case keKzAVContentDescribed:
        if (description == nullptr) {
            *result = KZ_E_INVALID_PARAMETER;
            return;
        }
        if (description->dwSize != sizeof(SKzCreateSurfaceDescription)) {
            *result = KZ_E_INVALID_STRUCTURE_SIZE;
            return;
        }
        // The polarity is checked here because CreateMemory passes the description on to a memory
        // class as it is.
        if (!IsPolarity(description->ulPolarity)) {
            *result = KZ_E_INVALID_POLARITY;
            return;
        }
        *result = CreateMemory(description->ulMemoryLocation, description, static_cast<ULONG>(explicitBufferSize),
                               false);
        break;
    // These two kinds get their memory from a later assignment, so there is nothing yet that an
    // explicit size could apply to.
    case keKzAVContentUserBuffer:
    case keKzAVContentAlias:
        if (explicitBufferSize != 0)
            *result = KZ_E_NOT_SUPPORTED;
        break;
    case keKzAVContentOnBoardStream:
        *result = explicitBufferSize != 0 ? KZ_E_NOT_SUPPORTED : PrepareOnBoardWait();
        break;
    default:
        *result = KZ_E_INVALID_PARAMETER;
        break;
    }
    // Only a fully constructed surface is announced; after any failure the extension is not told
    // of a creation.
    if (*result == S_OK)
        m_oExtension.NotifySurfaceCreated(static_cast<IKzSurface*>(this), m_pEngine);
}

// Prepares a surface whose buffer the board will supply later. It creates user memory, gives it an
// empty placeholder and then rewrites the description so that it reads as on-board memory without
// a handle.
HRESULT CKzqSurface::PrepareOnBoardWait()
{
    HRESULT hr = CreateMemory(keKzMemoryUser, nullptr, 0, false);
    if (FAILED(hr))
        return hr;
    // A placeholder user buffer, then the description of a board buffer that does not exist
    // yet: the surface waits for another component to describe the real one.
    SKzUserSurfaceDescription placeholder{};
    // The placeholder's address stays 0, so the memory does not regard it as an assigned block.
    placeholder.dwSize = sizeof(placeholder);
    placeholder.ulSurfaceFormat = keKzqFormatOnBoardStream;
    // This calls the memory directly, because the surface's own AssignUserBuffer refuses a null
    // address and any kind other than a user buffer.
    hr = m_oMemory->AssignUserBuffer(&placeholder);
    if (FAILED(hr))
        return hr;
    // The description is read back first so that only the handle, the size and the location
    // change.
    SKzSurfaceBufferDescription waiting{};
    waiting.dwSize = sizeof(waiting);
    hr = m_oMemory->GetBufferDescription(&waiting);
    if (FAILED(hr))
        return hr;
    waiting.ulOnBoardHandle = KZ_NO_ON_BOARD_HANDLE;
    // The memory's check refuses a buffer size of 0, so 1 stands in until the real size is known.
    waiting.sDescription.ulBufferSize = 1;
    waiting.sDescription.ulMemoryLocation = keKzMemoryOnBoard;
    return m_oMemory->SetBufferDescription(&waiting);
}

CKzqSurface::~CKzqSurface()
{
    if (m_oContent.GetOwnerPool() != nullptr)
        KzLogText(kLogModule, kLogArea, kLogCategoryAssert, kLogLevel, kLogSource, __LINE__,
                  "CKzqSurface::~CKzqSurface",
                  "The IKzSurface object about to be destroyed still belongs to an AV content pool");
    // The destruction cannot fail: the broken invariant is reported and the surface is
    // still taken apart, so that nothing it holds is lost.
    m_oExtension.NotifySurfaceDestroyed(static_cast<IKzSurface*>(this), m_pEngine, 0);
    // The memory is given up only after the extension has been notified, so it is still in place
    // during that call.
    m_oMemory = nullptr;
    m_p3DDevice = nullptr;
    m_pHostBufferEngine = nullptr;
    m_oClientRecords.clear();
}

// Built anew for each memory, so the memory gets the scan mode valid at that moment, which
// SetScanMode or an alias assignment may have changed.
SKzqSurfaceMemoryContext CKzqSurface::MemoryContext()
{
    return SKzqSurfaceMemoryContext{static_cast<IKzSurface*>(this), m_ulScanMode, m_oContent.GetIdentifier(),
                                    m_pHostBufferEngine, m_oContent.GetDriverManager(), m_p3DDevice};
}

HRESULT CKzqSurface::CreateMemory(ULONG memoryLocation, const SKzCreateSurfaceDescription* description,
                                  ULONG explicitSize, bool noAllocation)
{
    CKzqSurfaceMemory* memory = nullptr;
    const HRESULT hr =
        KzqCreateSurfaceMemory(memoryLocation, description, explicitSize, noAllocation, MemoryContext(), &memory);
    if (FAILED(hr))
        return hr;
    // Success without an object is treated as a failure, so after S_OK callers can rely on
    // m_oMemory being set.
    if (memory == nullptr)
        return KZ_E_FAIL;
    // The old memory is dropped only now that the new one exists; a failed creation leaves the
    // surface with the memory it had.
    m_oMemory = nullptr;
    *&m_oMemory = memory;  // the creation reference becomes the surface's
    return S_OK;
}

// --- identity and references ---

STDMETHODIMP CKzqSurface::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    // A request for the content interface is answered with the surface interface pointer, the same
    // one that is given to the extension and the pool.
    if (IsEqualIID(riid, IID_IKzSurface) || IsEqualIID(riid, IID_IKzAVContent))
        return KzGetInterface(static_cast<IKzSurface*>(this), ppv);
    if (IsEqualIID(riid, IID_IKzSurfaceAccess))
        return KzGetInterface(static_cast<IKzSurfaceAccess*>(this), ppv);
    if (IsEqualIID(riid, IID_IKzAVContentPrivate))
        return KzGetInterface(static_cast<IKzAVContentPrivate*>(this), ppv);
    // These two interfaces are answered by the memory object, not by the surface, so they are
    // available only while there is a memory.
    const bool memoryInterface = IsEqualIID(riid, IID_IKzSurfaceMemoryPrivate);
    if (memoryInterface || IsEqualIID(riid, IID_IKzSurfaceMemoryBuffer)) {
        // Under the lock: an alias assignment may replace the memory or its buffer.
        CKzAutoLock lock(m_oContent.GetLock());
        *ppv = nullptr;
        CKzqSurfaceMemory* const memory = m_oMemory;
        if (memory == nullptr)
            return KZ_E_REFERENCE_NOT_ASSIGNED;
        if (memoryInterface)
            return KzGetInterface(static_cast<IKzSurfaceMemoryPrivate*>(memory), ppv);
        return memory->NonDelegatingQueryInterface(riid, ppv);
    }
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CKzqSurface::NonDelegatingRelease()
{
    const ULONG remaining = CKzLightUnknown::NonDelegatingRelease();
    // Only a drop to exactly 1 goes on. At 2 or more somebody still uses the surface, and at 0 the
    // object may already be destroyed, so no member is touched on that path.
    if (remaining != 1)
        return remaining;
    // Only the pool's reference is left (or the creator's, for a content in no pool).
    m_oContent.ReturnToOwnerPool(static_cast<IKzSurface*>(this), this, kLogSource,
                                 "CKzqSurface::NonDelegatingRelease", __LINE__);
    return remaining;
}

// --- IKzAVContent ---

STDMETHODIMP CKzqSurface::Flush()
{
    // Returns the surface to its unassigned state in a fixed order: first the memory's buffer
    // state and an alias's borrowed buffer, then the content's own flush, and last what a user
    // buffer or on-board stream has stored.
    CKzAutoLock lock(m_oContent.GetLock());
    const ULONG kind = m_oContent.GetKind();
    if (m_oMemory) {
        // A buffer without a state to drop answers that it has none; nothing waits then.
        (void)m_oMemory->SetBufferState(KZ_SURFACE_BUFFER_STATE_FIRST);
        // The alias lets go of the borrowed buffer but keeps its memory object, which AssignAlias
        // reuses when the next reference has the same memory location.
        if (kind == keKzAVContentAlias)
            m_oMemory->AttachBuffer(nullptr, 0);
    }
    HRESULT hr = m_oContent.Flush();
    // If the content cannot be flushed, the caller's block stays recorded as assigned.
    if (FAILED(hr))
        return hr;
    if (!m_oMemory)
        return hr;
    // Clears the stored address; without this the next AssignUserBuffer would answer
    // KZ_E_AVCONTENT_NOT_FLUSHED.
    if (kind == keKzAVContentUserBuffer)
        return m_oMemory->SetUserBuffer(0);
    if (kind == keKzAVContentOnBoardStream) {
        SKzSurfaceBufferDescription released{};
        released.dwSize = sizeof(released);
        hr = m_oMemory->GetBufferDescription(&released);
        if (SUCCEEDED(hr)) {
            released.ulOnBoardHandle = KZ_NO_ON_BOARD_HANDLE;
            released.sDescription.ulBufferSize = 0;
            // Refused by the memory's check (a buffer size of 0): the description the
            // board gave stays in place until it describes another buffer.
            (void)m_oMemory->SetBufferDescription(&released);
        }
    }
    return hr;
}

STDMETHODIMP CKzqSurface::SetName(LPCWSTR name)
{
    CKzAutoLock lock(m_oContent.GetLock());
    return m_oContent.SetName(name);
}

STDMETHODIMP CKzqSurface::GetName(LPWSTR buffer, ULONG size)
{
    CKzAutoLock lock(m_oContent.GetLock());
    return m_oContent.GetName(buffer, size);
}

// --- alias assignment ---

void CKzqSurface::LogAssignment(int line, const char* format, ULONGLONG referenceId, ULONG aliasType) const
{
    const SKzSynchroObjectRecord* record = m_oContent.GetRecord();
    KzLogText(kLogModule, kLogArea, kLogCategory, kLogLevel, kLogSource, line, "CKzqSurface::AssignAliasReference",
              format, KzqLow32(m_oContent.GetIdentifier()), KzqLow32(this), KzqLow32(referenceId),
              KzqReadRecordCount(record, &SKzSynchroObjectRecord::lReadCount),
              KzqReadRecordCount(record, &SKzSynchroObjectRecord::lWriteCount), static_cast<int>(aliasType));
}

// Copies on a best-effort basis, with no result to the caller. If the reference cannot report its
// data, the alias keeps what it had.
void CKzqSurface::CopyClientData(IKzSurface* reference)
{
    ULONGLONG value = 0;
    ULONG length = 0;
    // The length sizes the record array below, so it is held to the record limit before anything
    // is stored.
    if (FAILED(reference->GetClientData(&value, &length)) || length > KZ_MAX_SURFACE_CLIENT_RECORDS)
        return;
    m_ui64ClientData = value;
    m_ulClientDataLength = length;
    try {
        // The records start zeroed, so they hold defined values even if the reference then refuses
        // to hand over its own.
        m_oClientRecords.assign(length, SKzSurfaceClientRecord{});
    } catch (const std::bad_alloc&) {
        // With too little memory the alias goes without records, but the value and length stored
        // above stay.
        m_oClientRecords.clear();
        return;
    }
    if (length != 0)
        (void)reference->GetClientRecords(m_oClientRecords.data(), length);
}

STDMETHODIMP CKzqSurface::AssignAliasReference(IKzSurface* reference, ULONG aliasType)
{
    return AssignAlias(reference, aliasType, 0);
}

STDMETHODIMP CKzqSurface::AssignAliasReference(IKzSurface* reference, ULONG aliasType, ULONG scanMode)
{
    // A caller cannot pass 0 here; 0 reaches AssignAlias only from the overload without a scan
    // mode.
    if (!IsScanMode(scanMode))
        return KZ_E_INVALID_PARAMETER;
    return AssignAlias(reference, aliasType, scanMode);
}

// Makes this surface show another surface's buffer. The steps are: check both sides, get a memory
// of the reference's location, attach its buffer, take the content's holds on the reference, then
// copy client data, write state and last error. A failure after the attach detaches the buffer
// again.
HRESULT CKzqSurface::AssignAlias(IKzSurface* reference, ULONG aliasType, ULONG scanMode)
{
    CKzAutoLock lock(m_oContent.GetLock());
    // A surface cannot be its own reference.
    if (reference == nullptr || reference == static_cast<IKzSurface*>(this))
        return KZ_E_INVALID_PARAMETER;
    {
        // Lock and at once unlock the reference's buffer: a holder of its pixels ends first.
        TKzSmartPtr<IKzSurfaceMemoryBuffer> buffer;
        reference->QueryInterface(IID_IKzSurfaceMemoryBuffer, reinterpret_cast<void**>(&buffer));
        CKzSurfaceMemoryBufferAutolock wait(buffer);
    }
    if (m_oContent.GetKind() != keKzAVContentAlias)
        return KZ_E_NOT_SUPPORTED;
    if (aliasType != keKzAliasReadWrite && aliasType != keKzAliasReadOnly)
        return KZ_E_INVALID_PARAMETER;
    // An alias has at most one reference; Flush has to drop the old one before another is
    // accepted.
    if (m_oContent.GetReference() != nullptr)
        return KZ_E_AVCONTENT_NOT_FLUSHED;

    TKzSmartPtr<IKzSurfaceMemoryPrivate> referenceMemory;
    if (FAILED(reference->QueryInterface(IID_IKzSurfaceMemoryPrivate, reinterpret_cast<void**>(&referenceMemory))) ||
        !referenceMemory)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    SKzSurfaceBufferDescription borrowed{};
    borrowed.dwSize = sizeof(borrowed);
    HRESULT hr = referenceMemory->GetBufferDescription(&borrowed);
    if (FAILED(hr))
        return hr;
    const SKzSurfaceDescription& b = borrowed.sDescription;
    // Without a location there is nothing by which to choose the alias's memory class.
    if (b.ulMemoryLocation == 0)
        return KZ_E_NOT_SUPPORTED;
    TKzSmartPtr<IKzAVContent> content;
    if (FAILED(reference->QueryInterface(IID_IKzAVContent, reinterpret_cast<void**>(&content))) || !content)
        return KZ_E_INVALID_PARAMETER;

    // The class of the memory depends on the location, so a memory from an earlier assignment is
    // reused only if the location matches. After a host reference at location 1, a Direct3D one at
    // location 8 needs a new memory.
    if (m_oMemory && m_oMemory->GetMemoryLocation() != b.ulMemoryLocation)
        m_oMemory = nullptr;
    if (!m_oMemory) {
        // Only what describes the picture is carried over. Pitch and buffer sizes are left out,
        // since they belong to the buffer that AttachBuffer brings.
        SKzCreateSurfaceDescription created{};
        created.dwSize = sizeof(created);
        created.ulWidth = b.ulWidth;
        created.ulHeight = b.ulHeight;
        created.ulDepth = b.ulDepth;
        created.ulComponentBitCount = b.ulComponentBitCount;
        created.ulSampleWord = b.ulSampleWord;
        created.ulSurfaceFormat = b.ulSurfaceFormat;
        created.ulSurfaceType = b.ulSurfaceType;
        created.ulMemoryLocation = b.ulMemoryLocation;
        created.ulPolarity = b.ulPolarity;
        created.ulImageOrigin = b.ulImageOrigin;
        created.ulAttributeWord = b.ulAttributeWord;
        created.fOriginX = b.fOriginX;
        created.fOriginY = b.fOriginY;
        created.bAttributeFlag = b.bAttributeFlag;
        created.bShapedVideo = b.bShapedVideo;
        // The last argument asks for a memory without a buffer, because the next step attaches the
        // reference's.
        hr = CreateMemory(b.ulMemoryLocation, &created, 0, true);
        if (FAILED(hr)) {
            m_oContent.SetLastError(hr);
            return hr;
        }
    }
    hr = m_oMemory->AttachBuffer(reference, scanMode);
    if (FAILED(hr)) {
        // A failed attach may have got part of the way, so it is undone before the error is
        // recorded.
        m_oMemory->AttachBuffer(nullptr, 0);
        m_oContent.SetLastError(hr);
        return hr;
    }
    // The surface takes over the scan mode the memory has after the attach, so that the two agree.
    m_ulScanMode = m_oMemory->GetCurrentScanMode();

    const ULONGLONG referenceId = borrowed.ui64SynchroObjectId;
    LogAssignment(__LINE__,
                  "AVContent AssignAliasReference Begin: Alias %08X / %08X Ref %08X, ReadCount:%d, WriteCount:%d, "
                  "AliasType:%d",
                  referenceId, aliasType);

    // The holds on the reference and the driver side's alias; a failure has given back every
    // hold and left the alias unassigned, and is then recorded on the alias alone (the
    // reference is no longer its to forward to).
    hr = m_oContent.AssignAlias(content, referenceId, aliasType);
    // Only the borrowed buffer has to be undone here; the empty memory stays for the next attempt.
    if (FAILED(hr)) {
        if (m_oMemory)
            m_oMemory->AttachBuffer(nullptr, 0);
        m_oContent.SetLastError(hr);
        return hr;
    }

    CopyClientData(reference);
    // The reference may have been written completely before the alias existed. The alias's own
    // event is then set by hand, so that nobody waits on it for a write that is already over.
    if (aliasType == keKzAliasReadOnly && content->IsWriteCompleted())
        if (CKzSystemEvent* writeDone = m_oContent.GetWriteDoneEvent())
            writeDone->Set();

    // An error already recorded on the reference is recorded on the alias too, so that it shows on
    // both.
    HRESULT referenceError = S_OK;
    hr = content->GetLastError(&referenceError);
    if (SUCCEEDED(hr) && referenceError != 0)
        hr = m_oContent.SetLastError(referenceError);
    LogAssignment(__LINE__,
                  "AVContent AssignAliasReference End: Alias %08X / %08X Ref %08X , ReadCount:%d, WriteCount:%d, "
                  "AliasType:%d",
                  referenceId, aliasType);
    return hr;
}

// --- user buffers ---

STDMETHODIMP CKzqSurface::AssignUserBuffer(const SKzUserSurfaceDescription* description)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (m_oContent.GetKind() != keKzAVContentUserBuffer)
        return KZ_E_NOT_SUPPORTED;
    if (description->dwSize != sizeof(SKzUserSurfaceDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    // A null address is refused at this level; the memory class itself accepts one, which
    // PrepareOnBoardWait needs for its placeholder.
    if (description->ui64BufferAddress == 0)
        return KZ_E_INVALID_PARAMETER;
    if (!IsPolarity(description->ulPolarity))
        return KZ_E_INVALID_POLARITY;
    // The memory is created on the first assignment and survives Flush, so later assignments find
    // it here.
    if (!m_oMemory) {
        const HRESULT hr = CreateMemory(keKzMemoryUser, nullptr, 0, false);
        if (FAILED(hr))
            return hr;
        if (!m_oMemory)
            return KZ_E_FAIL;
    }
    return m_oMemory->AssignUserBuffer(description);
}

STDMETHODIMP CKzqSurface::SetUserBufferSize(ULONG bytes)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (!m_oMemory)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    // An alias borrows its reference's memory: the size of the caller's block is the owner's
    // to tell.
    if (m_oContent.GetKind() == keKzAVContentAlias)
        return KZ_E_NOT_SUPPORTED;
    SKzSurfaceDescription description{};
    description.dwSize = sizeof(description);
    const HRESULT hr = m_oMemory->GetSurfaceDescription(&description);
    if (FAILED(hr))
        return hr;
    // The location decides, not the kind: an on-board stream surface lives in a user memory but is
    // described as on-board, so it is refused.
    if (description.ulMemoryLocation != keKzMemoryUser)
        return KZ_E_NOT_SUPPORTED;
    return m_oMemory->SetUserBufferSize(bytes);
}

// --- memory operations ---

STDMETHODIMP CKzqSurface::Clear(ULONG value, double level, ULONG flags)
{
    return WithMemory([&] { return m_oMemory->Clear(value, level, flags); });
}

STDMETHODIMP CKzqSurface::SetAttributeFlag(BYTE flag)
{
    return WithMemory([&] { return m_oMemory->SetAttributeFlag(flag); });
}

STDMETHODIMP CKzqSurface::SetAttributeWord(ULONG word)
{
    return WithMemory([&] { return m_oMemory->SetAttributeWord(word); });
}

STDMETHODIMP CKzqSurface::SetOrigin(const FLOAT* origin)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (!m_oMemory)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    if (origin == nullptr)
        return KZ_E_INVALID_PARAMETER;
    // The caller must supply two floats, x first and then y.
    return m_oMemory->SetOrigin(origin[0], origin[1]);
}

STDMETHODIMP CKzqSurface::SetSurfaceFormat(ULONG surfaceFormat)
{
    return WithMemory([&] { return m_oMemory->SetSurfaceFormat(surfaceFormat); });
}

STDMETHODIMP CKzqSurface::SetPolarity(ULONG polarity)
{
    return WithMemory([&] { return m_oMemory->SetPolarity(polarity); });
}

STDMETHODIMP CKzqSurface::SetTransportStreamBufferSize(ULONG bytes)
{
    CKzAutoLock lock(m_oContent.GetLock());
    // An alias only borrows its buffer, so it may not change that buffer's size.
    if (m_oContent.GetKind() == keKzAVContentAlias)
        return KZ_E_NOT_SUPPORTED;
    if (!m_oMemory)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    // Tested here whatever the memory class; the allocated host memory and the on-board memory
    // test it once more themselves.
    if (m_oMemory->GetSurfaceFormat() != keKzqFormatTransportStream)
        return KZ_E_NOT_SUPPORTED;
    return m_oMemory->SetTransportStreamBufferSize(bytes);
}

STDMETHODIMP CKzqSurface::SetShapedVideo(BYTE shaped)
{
    return WithMemory([&] { return m_oMemory->SetShapedVideo(shaped); });
}

STDMETHODIMP CKzqSurface::Redescribe(const SKzCreateSurfaceDescription* description)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (!m_oMemory)
        return KZ_E_FAIL;
    return m_oMemory->Redescribe(description);
}

STDMETHODIMP CKzqSurface::GetTransferMethod(IKzSurface* source, ULONG* transferMethod)
{
    return WithMemory([&] { return m_oMemory->GetTransferMethod(source, transferMethod); });
}

STDMETHODIMP CKzqSurface::GetSurfaceDescription(SKzSurfaceDescription* description)
{
    CKzAutoLock lock(m_oContent.GetLock());
    // An alias keeps its memory object after Flush, so the presence of a memory does not show that
    // it is assigned; the reference has to be checked as well.
    if (!m_oMemory || (m_oContent.GetKind() == keKzAVContentAlias && m_oContent.GetReference() == nullptr))
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_oMemory->GetSurfaceDescription(description);
}

STDMETHODIMP CKzqSurface::GetBufferInfo(ULONG fieldSelection, ULONG plane, SKzSurfaceBufferInfo* info)
{
    return WithMemory([&] { return m_oMemory->GetBufferInfo(fieldSelection, plane, info); });
}

STDMETHODIMP CKzqSurface::ReleaseBufferInfo(ULONG fieldSelection, ULONG plane)
{
    return WithMemory([&] { return m_oMemory->ReleaseBufferInfo(fieldSelection, plane); });
}

STDMETHODIMP CKzqSurface::SetAuxiliaryValues(const ULONG* values)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (m_oContent.GetKind() == keKzAVContentAlias)
        return KZ_E_NOT_SUPPORTED;
    if (!m_oMemory)
        return KZ_E_FAIL;
    return m_oMemory->SetAuxiliaryValues(values);
}

STDMETHODIMP CKzqSurface::SetScanMode(ULONG scanMode)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (!m_oMemory) {
        const ULONG kind = m_oContent.GetKind();
        // User-buffer and alias surfaces have no memory simply because nothing is assigned yet, so
        // they get a different answer from the other kinds.
        return kind == keKzAVContentUserBuffer || kind == keKzAVContentAlias ? KZ_E_REFERENCE_NOT_ASSIGNED
                                                                              : KZ_E_UNSUPPORTED_MEMORY_LOCATION;
    }
    if (!IsScanMode(scanMode))
        return KZ_E_INVALID_PARAMETER;
    // Kept on the surface as well as in the memory, because a memory created later takes its scan
    // mode from here through MemoryContext.
    m_ulScanMode = scanMode;
    return m_oMemory->SetScanMode(scanMode);
}

STDMETHODIMP CKzqSurface::SetAliasRegion(LONG originX, LONG originY, ULONG width, ULONG height)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (m_oContent.GetKind() != keKzAVContentAlias)
        return KZ_E_NOT_SUPPORTED;
    if (m_oContent.GetReference() == nullptr)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    // Refusing negative origins here also keeps the casts to ULONGLONG below correct, since a
    // negative value would turn into a huge one.
    if (originX < 0 || originY < 0)
        return KZ_E_INVALID_PARAMETER;
    if (!m_oMemory)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    SKzSurfaceBufferInfo info{};
    info.dwSize = sizeof(info);
    const HRESULT hr = m_oMemory->ReadBufferInfo(&info);
    if (FAILED(hr))
        return hr;
    // On-board windows span whole rows: a horizontal offset is the first thing refused.
    if (m_oMemory->GetMemoryLocation() == keKzMemoryOnBoard) {
        if (originX != 0)
            return KZ_E_NONZERO_HORIZONTAL_OFFSET_NOT_SUPPORTED_FOR_IO;
        // The window must be exactly as wide as the buffer; on the board only the rows can be
        // chosen.
        if (width != info.ulWidth)
            return KZ_E_INCOMPATIBLE_WIDTH;
    }
    // The sum is formed in 64 bits. In 32 bits an origin of 16 with a width of 0xFFFFFFF8 would
    // wrap to 8 and pass. With a buffer 1920 wide and an origin of 1000, a width of 920 fits and
    // 921 is refused.
    if (static_cast<ULONGLONG>(info.ulWidth) < static_cast<ULONGLONG>(originX) + width)
        return KZ_E_INCOMPATIBLE_WIDTH;
    if (static_cast<ULONGLONG>(info.ulHeight) < static_cast<ULONGLONG>(originY) + height)
        return KZ_E_INCOMPATIBLE_HEIGHT;
    return m_oMemory->SetRegion(originX, originY, width, height);
}

// --- status ---

STDMETHODIMP CKzqSurface::GetStatusWord(ULONG* word)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (word == nullptr)
        return KZ_E_INVALID_PARAMETER;
    // The word is read with a compare-exchange of 0 for 0, which leaves it unchanged and returns
    // it in one atomic step.
    SKzSynchroObjectRecord* record = m_oContent.GetRecord();
    if (record == nullptr)
        return KZ_E_FAIL;
    *word = static_cast<ULONG>(InterlockedCompareExchange(&record->lStatusWord, 0, 0));
    return S_OK;
}

STDMETHODIMP CKzqSurface::GetStatusValue(ULONGLONG* value)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (value == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *value = 0;
    SKzSynchroObjectRecord* record = m_oContent.GetRecord();
    if (record == nullptr)
        return KZ_E_FAIL;
    // Both bits are required: flags of 0x7 pass, while 0x4 or 0x1 alone give KZ_E_INVALID_DATA.
    // The caller's value has been set to 0 by then.
    if ((InterlockedCompareExchange(&record->lStatusFlags, 0, 0) & kStatusValueValid) != kStatusValueValid)
        return KZ_E_INVALID_DATA;
    *value = record->ui64StatusValue;
    return S_OK;
}

STDMETHODIMP CKzqSurface::SetStatusValue(ULONGLONG value)
{
    CKzAutoLock lock(m_oContent.GetLock());
    SKzSynchroObjectRecord* record = m_oContent.GetRecord();
    if (record == nullptr)
        return KZ_E_FAIL;
    // Only the value is written; the flags that GetStatusValue checks are left as they are.
    record->ui64StatusValue = value;
    return S_OK;
}

STDMETHODIMP CKzqSurface::GetStatusBlock(SKzSynchroStatusBlock* block)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (block == nullptr)
        return KZ_E_INVALID_PARAMETER;
    // The copy below writes a whole block, so a caller whose structure has another size is refused
    // first.
    if (block->dwSize != sizeof(SKzSynchroStatusBlock))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    SKzSynchroObjectRecord* record = m_oContent.GetRecord();
    if (record == nullptr)
        return KZ_E_FAIL;
    std::memcpy(block, &record->sStatusBlock, sizeof(*block));
    return S_OK;
}

STDMETHODIMP CKzqSurface::SetStatusBlock(const SKzSynchroStatusBlock* block)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (block == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (block->dwSize != sizeof(SKzSynchroStatusBlock))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    SKzSynchroObjectRecord* record = m_oContent.GetRecord();
    if (record == nullptr)
        return KZ_E_FAIL;
    // The caller's size field is copied into the record with the rest, having just been checked.
    std::memcpy(&record->sStatusBlock, block, sizeof(*block));
    return S_OK;
}

// --- client data ---

STDMETHODIMP CKzqSurface::SetClientData(ULONGLONG value, ULONG length)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (length > KZ_MAX_SURFACE_CLIENT_DATA)
        return KZ_E_INVALID_PARAMETER;
    // The value is stored as a plain number and never followed as a pointer here; the length is
    // only checked against its limit.
    m_ui64ClientData = value;
    m_ulClientDataLength = length;
    return S_OK;
}

STDMETHODIMP CKzqSurface::SetClientRecords(const SKzSurfaceClientRecord* records, ULONG count)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (records == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (records[0].dwSize != sizeof(SKzSurfaceClientRecord))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    if (count < 1 || count > KZ_MAX_SURFACE_CLIENT_RECORDS)
        return KZ_E_INVALID_PARAMETER;
    // The new records replace the old ones. When memory runs out, the exception is turned into a
    // result code and the surface is left with no records.
    try {
        m_oClientRecords.assign(records, records + count);
    } catch (const std::bad_alloc&) {
        m_oClientRecords.clear();
        return KZ_E_OUT_OF_MEMORY;
    }
    return S_OK;
}

STDMETHODIMP CKzqSurface::GetClientData(ULONGLONG* value, ULONG* length)
{
    CKzAutoLock lock(m_oContent.GetLock());
    if (value == nullptr || length == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *value = m_ui64ClientData;
    *length = m_ulClientDataLength;
    return S_OK;
}

STDMETHODIMP CKzqSurface::GetClientRecords(SKzSurfaceClientRecord* records, ULONG count)
{
    CKzAutoLock lock(m_oContent.GetLock());
    // Asking for fewer records than are stored is allowed and returns the first ones; asking for
    // more is refused and copies nothing.
    if (count > m_oClientRecords.size())
        return KZ_E_PARAMETER_ARRAY_TOO_BIG;
    // A count of 0 succeeds even with a null pointer, because this test comes before the pointer
    // check.
    if (count == 0)
        return S_OK;
    if (records == nullptr)
        return KZ_E_INVALID_PARAMETER;
    std::memcpy(records, m_oClientRecords.data(), count * sizeof(SKzSurfaceClientRecord));
    return S_OK;
}

// --- IKzSurfaceAccess ---

HRESULT CKzqSurface::QueryDirect3DAccess(IUnknown** access)
{
    *access = nullptr;
    // Both callers hold the content's lock, so no alias assignment can replace the memory or its
    // buffer during the lookup.
    CKzqSurfaceMemory* const memory = m_oMemory;
    if (memory == nullptr)
        return KZ_E_FAIL;
    TKzSmartPtr<IKzSurfaceMemoryBuffer> buffer;
    if (FAILED(memory->NonDelegatingQueryInterface(IID_IKzSurfaceMemoryBuffer, reinterpret_cast<void**>(&buffer))) ||
        !buffer)
        return KZ_E_FAIL;
    const HRESULT hr = buffer->QueryInterface(IID_IKzDirect3DSurfaceAccessPrivate, reinterpret_cast<void**>(access));
    // A buffer without this interface is simply not a Direct3D one and gets its own answer; every
    // other failure becomes KZ_E_FAIL.
    if (hr == E_NOINTERFACE)
        return KZ_E_NOT_SUPPORTED;
    if (FAILED(hr) || *access == nullptr)
        return KZ_E_FAIL;
    return S_OK;
}

STDMETHODIMP CKzqSurface::LockDirect3DSurface(ULONG value)
{
    CKzAutoLock lock(m_oContent.GetLock());
    TKzSmartPtr<IKzDirect3DSurfaceAccessPrivate> access;
    const HRESULT found = QueryDirect3DAccess(reinterpret_cast<IUnknown**>(&access));
    if (FAILED(found))
        return found;
    const HRESULT hr = access->LockSurface(0, 1, value);
    // Only a successful lock adds a reference. It keeps the count above 1, the point at which
    // NonDelegatingRelease would return the surface to its pool while it is still locked.
    if (SUCCEEDED(hr)) {
        access->OnSurfaceLocked();
        // Held until the matching unlock.
        NonDelegatingAddRef();
    }
    return hr;
}

STDMETHODIMP CKzqSurface::UnlockDirect3DSurface()
{
    // Declared outside the block so that the outcome is still known once the content's lock has
    // been given up.
    bool unlocked = false;
    {
        CKzAutoLock lock(m_oContent.GetLock());
        TKzSmartPtr<IKzDirect3DSurfaceAccessPrivate> access;
        const HRESULT found = QueryDirect3DAccess(reinterpret_cast<IUnknown**>(&access));
        if (FAILED(found))
            return found;
        unlocked = access->UnlockSurface();
    }
    // Without a lock to end there is no reference to give back; releasing anyway would take one
    // that belongs to another holder.
    if (!unlocked)
        return KZ_E_INVALID_REQUEST;
    // The lock's reference, given back outside the lock: it may return the surface to its pool.
    NonDelegatingRelease();
    return S_OK;
}
