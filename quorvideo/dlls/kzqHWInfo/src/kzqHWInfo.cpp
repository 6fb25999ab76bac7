// The hardware information library's class table: one class.
#include <IKzHardwareInformation.h>

#include "HWInfo.h"
#include "KzFactoryTemplate.h"

SKzFactoryTemplate g_KzFactoryTemplates[] = {
    {u"OrluneVideo hardware information", &CLSID_KzHardwareInformation, CHWInfo::CreateInstance, nullptr, nullptr},
};
INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
