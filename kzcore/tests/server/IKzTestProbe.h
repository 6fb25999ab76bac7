// The interface of the common library's test module.
#pragma once

#include <unknwn.h>

// {F658D218-4EF5-4B5D-AFFB-9A6103EC7B14}
KZ_DEFINE_GUID(IID_IKzTestProbe, 0xF658D218, 0x4EF5, 0x4B5D, 0xAF, 0xFB, 0x9A, 0x61, 0x03, 0xEC, 0x7B, 0x14);
// The test module's one class. {CA3448FB-0206-46EB-A6AB-703797838EEB}
KZ_DEFINE_GUID(CLSID_KzTestProbe, 0xCA3448FB, 0x0206, 0x46EB, 0xA6, 0xAB, 0x70, 0x37, 0x97, 0x83, 0x8E, 0xEB);

// The value GetValue answers.
constexpr LONG kKzTestProbeValue = 0x4B5A;
// The environment variable in which the test module's class init routine records the
// last entry-point call it saw: "attached" or "detached".
#define KZ_TEST_SERVER_STATE_VARIABLE "KZCORE_TEST_SERVER_STATE"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzTestProbe : public IUnknown
{
    STDMETHOD(GetValue)(LONG* value) PURE;
    // The module's own live-object count.
    STDMETHOD(GetLiveObjectCount)(LONG* count) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
