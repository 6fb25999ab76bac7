// The service object the test board publishes on its bus and the child driver obtains
// through IRP_MN_QUERY_INTERFACE (kernel side of the shared definitions).
#pragma once

#include <wdm.h>

#include <cstring>

#include "KzkInterface.h"
#include "KzkTestBusShared.h"

class IKzkTestBusService : public IKzkInterface {
public:
    virtual ULONG Value() = 0;
};

inline GUID KzkTestBusGuid(const SKzkTestBusGuid& value)
{
    GUID guid;
    std::memcpy(&guid, &value, sizeof(guid));
    return guid;
}
