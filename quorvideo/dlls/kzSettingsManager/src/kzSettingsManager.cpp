// The settings-manager library's class table: one class.
#include <IKzSettingsManager.h>

#include "KzFactoryTemplate.h"
#include "SettingsManager.h"

SKzFactoryTemplate g_KzFactoryTemplates[] = {
    {u"OrluneVideo Settings Manager", &CLSID_KzSettingsManager, CSettingsManager::CreateInstance, nullptr, nullptr},
};
// Derived from the array, so a new row is counted without a second edit.
INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
