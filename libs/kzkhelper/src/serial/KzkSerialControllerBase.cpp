// What the I2C and SPI controllers share: the reference count, the serial register
// interface with its queue wait, and the single queued accesses.
#include "KzkSerialController.h"

#include "KzkTime.h"

// Holds one reference on the register interface from here to the destructor, so the pointer stays
// usable for the controller's life. A null interface is accepted: WaitForQueue then returns false,
// and a derived access must stop there, because WriteControl, WriteData and ReadData use the
// pointer unchecked.
CKzkSerialControllerBase::CKzkSerialControllerBase(CKzkDebugManager* manager, const char* name,
                                                   IKzkSriController* sri, ULONG controlRegister,
                                                   ULONG dataRegister)
    : m_debug(manager, name), m_controlRegister(controlRegister), m_dataRegister(dataRegister), m_sri(sri),
      m_lock(keKzkLockSpin)
{
    m_debug.m_levelMask = 7;
    if (m_sri != nullptr)
        m_sri->AddRef();
}

CKzkSerialControllerBase::~CKzkSerialControllerBase()
{
    if (m_sri != nullptr)
        m_sri->Release();
    m_sri = nullptr;
}

// The count lives in a local, so the return after "delete this" touches no member.
LONG CKzkSerialControllerBase::ReleaseReference()
{
    // Never below 0, also when two releases race at a count of 1: only the one that takes
    // the count to 0 deletes the object.
    LONG count = m_refCount;
    while (count > 0) {
        LONG seen = InterlockedCompareExchange(&m_refCount, count - 1, count);
        if (seen == count) {
            if (count == 1)
                delete this;
            return count - 1;
        }
        // The failed exchange returned the current count, so the next try starts from it without
        // another read.
        count = seen;
    }
    return 0;
}

NTSTATUS CKzkSerialControllerBase::QueryOwnInterface(REFGUID iid, REFGUID own, IKzkInterface* self,
                                                     IKzkInterface** object)
{
    if (object == nullptr)
        return STATUS_INVALID_PARAMETER;
    // A match hands out a reference that the caller has to release.
    if (iid == own || iid == kKzkIidUnknown) {
        *object = self;
        AddReference();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Polls until the level reaches the needed number of entries, giving up after kKzkSerialQueueTries
// waits. The level is read once more after the last wait.
bool CKzkSerialControllerBase::WaitForQueue(ULONG needed, ULONG sleepMicroseconds)
{
    if (m_sri == nullptr)
        return false;
    ULONG level = m_sri->GetFifoLevel();
    for (ULONG attempt = 0; level < needed; ++attempt) {
        if (attempt == kKzkSerialQueueTries)
            return false;
        // A thread must not sleep at DISPATCH_LEVEL or above, so a short stall takes the place of
        // the delay there.
        if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
            KzkStall(1);
        } else {
            LARGE_INTEGER interval;
            // A negative interval is relative and counts 100 ns units: 611 microseconds become
            // -6110.
            interval.QuadPart = -static_cast<LONGLONG>(sleepMicroseconds) * 10;
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
        }
        level = m_sri->GetFifoLevel();
    }
    return true;
}

void CKzkSerialControllerBase::WriteControl(ULONG value)
{
    m_sri->Write(keKzkSriQueued, m_controlRegister, value);
}

void CKzkSerialControllerBase::WriteData(ULONG value)
{
    m_sri->Write(keKzkSriQueued, m_dataRegister, value);
}

UCHAR CKzkSerialControllerBase::ReadData()
{
    ULONG value = 0;
    // A failed read gives 0, which the caller cannot tell from a data byte of 0.
    if (!NT_SUCCESS(m_sri->Read(keKzkSriQueued, m_dataRegister, &value)))
        return 0;
    return static_cast<UCHAR>(value & 0xFF);
}
