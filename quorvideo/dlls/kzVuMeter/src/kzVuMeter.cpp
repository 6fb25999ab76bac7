// The level-meter library's class table: one class.
#include "KzFactoryTemplate.h"
#include "KzVuMeter.h"

SKzFactoryTemplate g_KzFactoryTemplates[] = {
    {u"OrluneVideo VuMeter", &CLSID_KzVuMeter, CKzVuMeter::CreateInstance, nullptr, nullptr},
};
INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
