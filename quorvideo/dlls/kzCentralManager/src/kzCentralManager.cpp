// The central-manager library's class table: one class.
#include "CentralManager.h"
#include "KzFactoryTemplate.h"

SKzFactoryTemplate g_KzFactoryTemplates[] = {
    {u"OrluneVideo Central Manager", &CLSID_KzCentralManager, CCentralManager::CreateInstance, nullptr, nullptr},
};
INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
