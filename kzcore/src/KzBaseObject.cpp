#include "KzBaseObject.h"

namespace {
// One per module: the common library is compiled into each module with hidden symbols.
volatile LONG s_lLiveObjects = 0;
}

CKzBaseObject::CKzBaseObject(const WCHAR* /*objectName*/, bool /*flag*/)
    : m_dwReserved(0)
{
    InterlockedIncrement(&s_lLiveObjects);
}

CKzBaseObject::~CKzBaseObject()
{
    InterlockedDecrement(&s_lLiveObjects);
}

LONG KzGetLiveObjectCount()
{
    return InterlockedCompareExchange(&s_lLiveObjects, 0, 0);
}
