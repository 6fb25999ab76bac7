// The external box control of the profiles with an external box, and the factory the
// engine makes it with. The engine opens the control, asks its private interface for the
// box's state, moves a ready box on to state 3 and closes the control again.
#pragma once

#include <unknwn.h>

#include <KzQuorEngineRecords.h>

// {DB521516-B68F-4BB5-B7C0-B9BDDD81A545}
KZ_DEFINE_GUID(CLSID_KzKavuControlFactory, 0xDB521516, 0xB68F, 0x4BB5, 0xB7, 0xC0, 0xB9, 0xBD, 0xDD, 0x81, 0xA5, 0x45);
// {B1E912D4-BE07-418A-B09B-CCA586674597}
KZ_DEFINE_GUID(IID_IKzKavuControlFactory, 0xB1E912D4, 0xBE07, 0x418A, 0xB0, 0x9B, 0xCC, 0xA5, 0x86, 0x67, 0x45, 0x97);
// {69A008F9-31CB-4236-9FD8-B39399F34326}
KZ_DEFINE_GUID(IID_IKzKavuControlPrivate, 0x69A008F9, 0x31CB, 0x4236, 0x9F, 0xD8, 0xB3, 0x93, 0x99, 0xF3, 0x43, 0x26);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzKavuControl : public IUnknown
{
    STDMETHOD(Open)() PURE;
    STDMETHOD(Close)() PURE;
};

interface IKzKavuControlPrivate : public IUnknown
{
    // Operations the engine does not call.
    STDMETHOD(Reserved3)() PURE;
    STDMETHOD(Reserved4)() PURE;
    STDMETHOD(Reserved5)() PURE;
    STDMETHOD(Reserved6)() PURE;
    STDMETHOD(Reserved7)() PURE;
    STDMETHOD(Reserved8)() PURE;
    STDMETHOD(Reserved9)() PURE;
    STDMETHOD(Reserved10)() PURE;
    STDMETHOD(Reserved11)() PURE;
    STDMETHOD(Reserved12)() PURE;
    STDMETHOD(Reserved13)() PURE;
    STDMETHOD(Reserved14)() PURE;
    STDMETHOD(Reserved15)() PURE;
    STDMETHOD(Reserved16)() PURE;
    STDMETHOD(Reserved17)() PURE;
    STDMETHOD(Reserved18)() PURE;
    STDMETHOD(Reserved19)() PURE;
    STDMETHOD(Reserved20)() PURE;
    STDMETHOD(Reserved21)() PURE;
    STDMETHOD(Reserved22)() PURE;
    STDMETHOD(Reserved23)() PURE;
    STDMETHOD(Reserved24)() PURE;
    STDMETHOD(Reserved25)() PURE;
    STDMETHOD(Reserved26)() PURE;
    STDMETHOD(Reserved27)() PURE;
    STDMETHOD(Reserved28)() PURE;
    STDMETHOD(Reserved29)() PURE;
    STDMETHOD(Reserved30)() PURE;
    STDMETHOD(Reserved31)() PURE;
    STDMETHOD(Reserved32)() PURE;
    STDMETHOD(Reserved33)() PURE;
    STDMETHOD(SetState)(ULONG state) PURE;
    STDMETHOD(GetState)(ULONG* state) PURE;
};

interface IKzKavuControlFactory : public IUnknown
{
    // Operations the engine does not call.
    STDMETHOD(Reserved3)() PURE;
    STDMETHOD(Reserved4)() PURE;
    // The control of the profile's box, with a reference.
    STDMETHOD(CreateKavuControl)(const SKzHardwareProfileHeader* profile, IKzKavuControl** control) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
