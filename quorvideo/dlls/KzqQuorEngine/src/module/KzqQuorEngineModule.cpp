// The engine module's class table: the engine creator, the class every client of the
// engine creates first.
#include <IKzQuorEngineCreator.h>

#include "KzFactoryTemplate.h"
#include "creator/KzqHardwareProfileManagerShell.h"

SKzFactoryTemplate g_KzFactoryTemplates[] = {
    {u"OrluneVideo Quor Engine Creator", &CLSID_KzQuorEngineCreator, CHardwareProfileManagerShell::CreateInstance,
     nullptr, nullptr},
};
INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
