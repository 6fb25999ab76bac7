/*
 * Turns a request for a serializer into a call of one creation routine. The concrete factories
 * differ only in the object name and the routine their constructors hand to the shared base, which
 * keeps it in m_pfnCreate and calls it on each request. Their static CreateInstance functions,
 * which the module's class table points to, share one template.
 */
#include "KzqProcessorSerializerFactory.h"

#include <new>

#include <KzResultCodes.h>

#include "KzqProcessorSerializer.h"
#include "KzqProcessorSerializerBase.h"

namespace {

template <class TFactory>
INonDelegatingUnknown* CreateFactory(IUnknown* outer, HRESULT* result)
{
    TFactory* factory = new (std::nothrow) TFactory(outer);
    // The result pointer is optional; without it, only the null return tells of a failed
    // allocation.
    if (result)
        *result = factory ? S_OK : E_OUTOFMEMORY;
    // No reference is added here, unlike in CKzqProcessorSerializerBase::Create, which takes one
    // before handing its object out.
    return factory;
}

}  // namespace

CKzqSerializerFactoryObject::CKzqSerializerFactoryObject(const WCHAR* objectName, IUnknown* outer,
                                                         PKzqCreateSerializerRoutine create)
    : CKzUnknown(objectName, outer)
    , m_pfnCreate(create)
{
}

STDMETHODIMP CKzqSerializerFactoryObject::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzProcessorSerializerFactory))
        return KzGetInterface(static_cast<IKzProcessorSerializerFactory*>(this), ppv);
    return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqSerializerFactoryObject::CreateProcessorSerializer(LONG priority, IKzProcessorSerializer** serializer)
{
    if (!serializer)
        return KZ_E_INVALID_PARAMETER;
    *serializer = nullptr;
    // The priority passes unchecked: with 32 or -1 the base serializer is still created, and its
    // executor keeps normal priority.
    return m_pfnCreate(priority, serializer);
}

CKzqProcessorSerializerFactory::CKzqProcessorSerializerFactory(IUnknown* outer)
    : CKzqSerializerFactoryObject(u"CKzqProcessorSerializerFactory", outer, &CKzqProcessorSerializer::Create)
{
}

INonDelegatingUnknown* CKzqProcessorSerializerFactory::CreateInstance(IUnknown* outer, HRESULT* result)
{
    return CreateFactory<CKzqProcessorSerializerFactory>(outer, result);
}

CKzqProcessorSerializerBaseFactory::CKzqProcessorSerializerBaseFactory(IUnknown* outer)
    : CKzqSerializerFactoryObject(u"CKzqProcessorSerializerBaseFactory", outer, &CKzqProcessorSerializerBase::Create)
{
}

INonDelegatingUnknown* CKzqProcessorSerializerBaseFactory::CreateInstance(IUnknown* outer, HRESULT* result)
{
    return CreateFactory<CKzqProcessorSerializerBaseFactory>(outer, result);
}
