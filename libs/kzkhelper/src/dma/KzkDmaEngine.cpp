// The reference-counted DMA engine base, the processing request and the tick conversion
// the DMA drivers time their transfers with.
#include "KzkDmaEngine.h"
#include "KzkString.h"

namespace {

// Driver-wide: the number of the last engine made, and the performance-counter divisor.
volatile LONG g_engineCounter = 0;
ULONGLONG g_ticksPerMicrosecond = 0;

// Never below 0, also when two releases race at a count of 1.
LONG DecrementToZero(volatile LONG* count)
{
    LONG value = *count;
    while (value > 0) {
        LONG seen = InterlockedCompareExchange(count, value - 1, value);
        if (seen == value)
            return value - 1;
        value = seen;
    }
    return -1;
}

// "DMA" and the engine's number.
CKzkFixedString<kKzkDebugNameLength> SectionName(ULONG number)
{
    CKzkFixedString<kKzkDebugNameLength> name;
    name.Format("DMA%u", static_cast<unsigned>(number));
    return name;
}

} // namespace

ULONGLONG KzkTicksToMicroseconds(ULONGLONG ticks)
{
    LARGE_INTEGER frequency;
    KeQueryPerformanceCounter(&frequency);
    ULONGLONG divisor = static_cast<ULONGLONG>(frequency.QuadPart) / 1000000u;
    if (divisor == 0)
        divisor = 1;
    g_ticksPerMicrosecond = divisor;
    return ticks / divisor;
}

CKzkDmaEngine::CKzkDmaEngine(CKzkDebugManager* manager)
    : m_outer(this), m_number(static_cast<ULONG>(InterlockedIncrement(&g_engineCounter)) & 0xFFu),
      m_debug(manager, SectionName(m_number).GetBuffer())
{
    m_debug.m_levelMask = 7;
}

CKzkDmaEngine::~CKzkDmaEngine() = default;

NTSTATUS CKzkDmaEngine::QueryInterface(REFGUID iid, IKzkInterface** object)
{
    if (object == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (iid == kKzkIidUnknown) {
        *object = m_outer;
        m_outer->AddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_DEVICE_REQUEST;
}

LONG CKzkDmaEngine::AddRef()
{
    return InterlockedIncrement(&m_refCount);
}

LONG CKzkDmaEngine::Release()
{
    LONG count = DecrementToZero(&m_refCount);
    if (count < 0)
        return 0;
    if (count == 0) {
        OnLastRelease();
        delete this;
    }
    return count;
}

CKzkProcessRequest::CKzkProcessRequest(CKzkDebugSection* debug, bool recordOwner) : m_debug(debug)
{
    if (m_debug != nullptr)
        m_debug->m_levelMask = 7;
    if (recordOwner)
        m_ownerProcess = PsGetCurrentProcess();
}

NTSTATUS CKzkProcessRequest::QueryInterface(REFGUID iid, IKzkInterface** object)
{
    if (object == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (iid == kKzkIidUnknown) {
        *object = this;
        AddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_DEVICE_REQUEST;
}

LONG CKzkProcessRequest::AddRef()
{
    return InterlockedIncrement(&m_refCount);
}

LONG CKzkProcessRequest::Release()
{
    LONG count = DecrementToZero(&m_refCount);
    if (count < 0)
        return 0;
    if (count == 0)
        delete this;
    return count;
}

NTSTATUS CKzkProcessRequest::SetReady()
{
    if (m_manager != nullptr)
        return m_manager->MarkReady(this);
    m_ready = 1;
    return STATUS_SUCCESS;
}

void CKzkRequestQueue::Append(CKzkProcessRequest* request)
{
    InsertBefore(nullptr, request);
}

void CKzkRequestQueue::Prepend(CKzkProcessRequest* request)
{
    InsertBefore(m_head, request);
}

void CKzkRequestQueue::InsertBefore(CKzkProcessRequest* position, CKzkProcessRequest* request)
{
    if (position == nullptr) {
        request->m_queueNext = nullptr;
        request->m_queuePrevious = m_tail;
        if (m_tail != nullptr)
            m_tail->m_queueNext = request;
        else
            m_head = request;
        m_tail = request;
    } else {
        request->m_queueNext = position;
        request->m_queuePrevious = position->m_queuePrevious;
        if (position->m_queuePrevious != nullptr)
            position->m_queuePrevious->m_queueNext = request;
        else
            m_head = request;
        position->m_queuePrevious = request;
    }
    ++m_count;
}

void CKzkRequestQueue::Remove(CKzkProcessRequest* request)
{
    if (request->m_queuePrevious != nullptr)
        request->m_queuePrevious->m_queueNext = request->m_queueNext;
    else
        m_head = request->m_queueNext;
    if (request->m_queueNext != nullptr)
        request->m_queueNext->m_queuePrevious = request->m_queuePrevious;
    else
        m_tail = request->m_queuePrevious;
    request->m_queueNext = nullptr;
    request->m_queuePrevious = nullptr;
    --m_count;
}

CKzkProcessRequest* CKzkRequestQueue::PopHead()
{
    CKzkProcessRequest* request = m_head;
    if (request != nullptr)
        Remove(request);
    return request;
}
