// The classes and interface of the hand-written test servers.
#pragma once

#include "objbase.h"

// Served by kzcom_test_server1 and kzcom_test_server2.
KZ_DEFINE_GUID(CLSID_KzComTestServer1, 0x6A1F0C3E, 0x52B4, 0x4D0A, 0x9E, 0x11, 0xC4, 0x7B, 0x2D, 0x80, 0xA5, 0x01);
KZ_DEFINE_GUID(CLSID_KzComTestServer2, 0x6A1F0C3E, 0x52B4, 0x4D0A, 0x9E, 0x11, 0xC4, 0x7B, 0x2D, 0x80, 0xA5, 0x02);
// Served by no module.
KZ_DEFINE_GUID(CLSID_KzComTestUnserved, 0x6A1F0C3E, 0x52B4, 0x4D0A, 0x9E, 0x11, 0xC4, 0x7B, 0x2D, 0x80, 0xA5, 0xFF);

KZ_DEFINE_GUID(IID_IKzComTestValue, 0x0B7E5D21, 0x9C3A, 0x4F68, 0xA2, 0x4D, 0x61, 0x0E, 0x93, 0x5C, 0x7F, 0x10);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// The test object's interface: which server made it.
interface IKzComTestValue : public IUnknown
{
    STDMETHOD_(LONG, Value)() PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
