// The stand-in module's class table: the message manager class.
#include "KzFactoryTemplate.h"
#include "StandInMessageManager.h"

SKzFactoryTemplate g_KzFactoryTemplates[] = {
    {u"Kz Message Manager Stand-in", &CLSID_KzMessageManager, CKzStandInMessageManager::CreateInstance, nullptr,
     nullptr},
};
INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
