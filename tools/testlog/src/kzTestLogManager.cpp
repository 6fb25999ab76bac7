// The capturing log manager module's class table: one class, the log manager class.
#include "KzFactoryTemplate.h"
#include "TestLogManager.h"

SKzFactoryTemplate g_KzFactoryTemplates[] = {
    {u"Kz Test Log Manager", &CLSID_KzLogManager, CKzTestLogManager::CreateInstance, nullptr, nullptr},
};
INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
