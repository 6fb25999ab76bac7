// The factory of the queued operations that the serializer assistant makes for itself: it
// hands out a super operation or its closing marker, taken from the pools the factory made
// when it was created.
#pragma once

#include <unknwn.h>

#include "IKzProcessorSerializer.h"

// "Quor Codec Abstractor FactoryEx" {4D296DA8-A8C4-4ACD-909A-EF305EC54DBD}
KZ_DEFINE_GUID(CLSID_KzqCodecAbstractorFactoryEx, 0x4D296DA8, 0xA8C4, 0x4ACD, 0x90, 0x9A, 0xEF, 0x30, 0x5E, 0xC5, 0x4D,
               0xBD);
// {A401A87A-D6DD-47D9-801E-3F163261E917}
KZ_DEFINE_GUID(IID_IKzOperationsFactory, 0xA401A87A, 0xD6DD, 0x47D9, 0x80, 0x1E, 0x3F, 0x16, 0x32, 0x61, 0xE9, 0x17);

// The type codes CreateOperation takes.
constexpr ULONG KZ_OPERATIONS_FACTORY_SUPER_OPERATION = 10;
constexpr ULONG KZ_OPERATIONS_FACTORY_SUPER_OPERATION_CLOSE = 11;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzOperationsFactory : public IUnknown
{
    // An operation of the type with one reference; KZ_E_NOT_SUPPORTED for any other type.
    STDMETHOD(CreateOperation)(ULONG type, IKzSerializedOperation2** operation) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
