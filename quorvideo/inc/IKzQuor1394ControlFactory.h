// The IEEE 1394 control factory that every engine holds; the engine asks it for the
// object behind one of its queries.
#pragma once

#include <unknwn.h>

// {E0112E21-75A7-4E46-B1AA-9F1B69141921}
KZ_DEFINE_GUID(CLSID_KzQuor1394ControlFactory, 0xE0112E21, 0x75A7, 0x4E46, 0xB1, 0xAA, 0x9F, 0x1B, 0x69, 0x14, 0x19,
               0x21);
// {B39233AE-0ACE-46AA-8FB9-385AFDBEF7DA}
KZ_DEFINE_GUID(IID_IKzQuor1394ControlFactory, 0xB39233AE, 0x0ACE, 0x46AA, 0x8F, 0xB9, 0x38, 0x5A, 0xFD, 0xBE, 0xF7,
               0xDA);
// The engine's query that the factory answers.
// {0064322F-2024-43F3-B8DC-AED1A8423810}
KZ_DEFINE_GUID(IID_IKzQuor1394ControlObject, 0x0064322F, 0x2024, 0x43F3, 0xB8, 0xDC, 0xAE, 0xD1, 0xA8, 0x42, 0x38,
               0x10);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzQuor1394ControlFactory : public IUnknown
{
    // Operations the engine does not call.
    STDMETHOD(Reserved3)() PURE;
    STDMETHOD(Reserved4)() PURE;
    // The object the engine's query hands out, with a reference.
    STDMETHOD(GetControlObject)(IUnknown** object) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
