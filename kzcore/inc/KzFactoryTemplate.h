// One entry of a module's factory-template table: a class that the module serves.
#pragma once

#include "KzUnknown.h"

// Creates an object of the class: the outer IUnknown (null when not aggregated) and the
// result, which starts as S_OK and receives a failure code when construction failed.
// Returns the new object's non-delegating interface with a reference count of 0, or null.
typedef INonDelegatingUnknown* (*PKzCreateInstanceRoutine)(IUnknown* outer, HRESULT* result);
// Called with true when the module is loaded and false when it is unloaded.
typedef void (*PKzClassInitRoutine)(bool loading, const CLSID* clsid);
// Called with true before the class is registered and false before it is unregistered.
typedef HRESULT (*PKzClassRegisterRoutine)(bool registering, const CLSID* clsid);

struct SKzFactoryTemplate
{
    const WCHAR* pszName;                   // default value of the class's registry key
    const CLSID* pClsid;
    PKzCreateInstanceRoutine pfnCreate;
    PKzClassInitRoutine pfnInit;            // optional
    PKzClassRegisterRoutine pfnRegister;    // optional
};

static_assert(sizeof(SKzFactoryTemplate) == 40);
static_assert(offsetof(SKzFactoryTemplate, pClsid) == 8 && offsetof(SKzFactoryTemplate, pfnCreate) == 16 &&
              offsetof(SKzFactoryTemplate, pfnInit) == 24 && offsetof(SKzFactoryTemplate, pfnRegister) == 32);

// The table of the classes a module serves and its entry count, both defined by the
// module (one definition each, in one of its sources):
//     SKzFactoryTemplate g_KzFactoryTemplates[] = { { u"Name", &CLSID_X, CreateX, nullptr, nullptr } };
//     INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
extern SKzFactoryTemplate g_KzFactoryTemplates[];
extern INT g_cKzFactoryTemplates;
