// The test face of the stand-in managers (module kzCentralManagerStandIns): stand-ins of
// the message manager and settings manager classes that serve the interfaces the central
// manager asks for, answer every other operation with KZ_E_NOT_IMPLEMENTED, and record
// how the central manager created and initialised them. Not the real managers.
#pragma once

#include <unknwn.h>

// {20A0E5C4-F516-4B7A-B1ED-C67033E79A9D}
KZ_DEFINE_GUID(IID_IKzTestManagerProbe, 0x20A0E5C4, 0xF516, 0x4B7A, 0xB1, 0xED, 0xC6, 0x70, 0x33, 0xE7, 0x9A, 0x9D);

// What a stand-in saw. The log manager counts are the Initialize calls that the process's
// log manager (CKzInternalManagerSingleton::s_IKzLogManager, when it is the capturing
// one) had received at that moment, or -1 when there was none.
struct SKzTestManagerTrace
{
    ULONG creation = 0;                // 1 for the first stand-in the module made, then 2 ...
    ULONG initializeCount = 0;
    LONG logInitializeCountAtCreation = -1;
    LONG logInitializeCountAtInitialize = -1;
    // Whether CKzInternalManagerSingleton::GetInstance and CKzManagerSingleton::GetInstance,
    // called from Initialize, returned an instance (at the last Initialize).
    BOOL internalSingletonInInitialize = FALSE;
    BOOL publicSingletonInInitialize = FALSE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzTestManagerProbe : public IUnknown
{
    // E_POINTER for a null trace.
    STDMETHOD(GetTrace)(SKzTestManagerTrace* trace) PURE;
    // When set, the object's destruction writes "<message|settings> manager stand-in
    // destroyed" and a line feed to the standard error.
    STDMETHOD_(void, SetReportDestruction)(BOOL report) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
