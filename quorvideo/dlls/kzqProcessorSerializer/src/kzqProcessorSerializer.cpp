// The processor serializer module's class table: the two serializer factories.
#include <IKzProcessorSerializer.h>

#include "KzFactoryTemplate.h"
#include "KzqProcessorSerializerFactory.h"

// Each row must pair a class id with the same factory's CreateInstance; a mix-up would still
// compile, since both functions share one signature.
SKzFactoryTemplate g_KzFactoryTemplates[] = {
    {u"OrluneVideo Quor Processor Serializer Factory", &CLSID_KzqProcessorSerializerFactory,
     CKzqProcessorSerializerFactory::CreateInstance, nullptr, nullptr},
    {u"OrluneVideo Quor Processor Serializer Base Factory", &CLSID_KzqProcessorSerializerBaseFactory,
     CKzqProcessorSerializerBaseFactory::CreateInstance, nullptr, nullptr},
};
// Follows the array's size: two rows give 2.
INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
