// The reference-counted base of driver-to-driver interface objects.
#include "KzkInterface.h"

NTSTATUS CKzkInterfaceBase::QueryInterface(REFGUID iid, IKzkInterface** object)
{
    if (object == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (iid == kKzkIidUnknown) {
        *object = m_self;
        m_self->AddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_DEVICE_REQUEST;
}

LONG CKzkInterfaceBase::AddRef()
{
    return InterlockedIncrement(&m_refCount);
}

LONG CKzkInterfaceBase::Release()
{
    // Never below 0, also when two releases race at a count of 1.
    LONG count = m_refCount;
    while (count > 0) {
        LONG seen = InterlockedCompareExchange(&m_refCount, count - 1, count);
        if (seen == count)
            return count - 1;
        count = seen;
    }
    return 0;
}
