// The stand-in managers' class table: the message manager and settings manager classes.
#include "KzFactoryTemplate.h"
#include "StandInMessageManager.h"
#include "StandInSettingsManager.h"

SKzFactoryTemplate g_KzFactoryTemplates[] = {
    {u"Kz Message Manager Stand-in", &CLSID_KzMessageManager, CKzStandInMessageManager::CreateInstance, nullptr,
     nullptr},
    {u"Kz Settings Manager Stand-in", &CLSID_KzSettingsManager, CKzStandInSettingsManager::CreateInstance, nullptr,
     nullptr},
};
INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
