// The async event manager library's class table: one class.
#include "AsyncEventManager.h"
#include "KzFactoryTemplate.h"

SKzFactoryTemplate g_KzFactoryTemplates[] = {
    {u"OrluneVideo Async Event Manager", &CLSID_KzAsyncEventManager, CAsyncEventManager::CreateInstance, nullptr,
     nullptr},
};
INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
