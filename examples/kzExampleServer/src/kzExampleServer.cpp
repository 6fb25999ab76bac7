// The example COM server: its class table. The module shell of the common library
// serves it (entry point, DllGetClassObject, DllCanUnloadNow, self-registration).
#include "KzExampleGreeter.h"
#include "KzFactoryTemplate.h"

SKzFactoryTemplate g_KzFactoryTemplates[] = {
    {u"Example Greeter", &CLSID_KzExampleGreeter, CKzExampleGreeter::CreateInstance, nullptr, nullptr},
};
INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
