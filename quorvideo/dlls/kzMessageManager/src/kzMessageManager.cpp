// The message-manager library's class table: one class.
#include "KzFactoryTemplate.h"
#include "MessageManager.h"

SKzFactoryTemplate g_KzFactoryTemplates[] = {
    {u"OrluneVideo Message Manager", &CLSID_KzMessageManager, CMessageManager::CreateInstance, nullptr, nullptr},
};
INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
