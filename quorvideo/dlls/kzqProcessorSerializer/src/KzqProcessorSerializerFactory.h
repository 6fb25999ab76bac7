// The two factories of the module: one hands out the process's processor serializer, the
// other a new base serializer on every request.
#pragma once

#include <IKzProcessorSerializer.h>
#include <KzUnknown.h>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// The factory's creation of a serializer: a priority and the out pointer.
typedef HRESULT (*PKzqCreateSerializerRoutine)(LONG priority, IKzProcessorSerializer** serializer);

class CKzqSerializerFactoryObject : public CKzUnknown, public IKzProcessorSerializerFactory
{
public:
    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Null for a null out pointer gives KZ_E_INVALID_PARAMETER; *serializer is null on failure.
    STDMETHODIMP CreateProcessorSerializer(LONG priority, IKzProcessorSerializer** serializer) override;

protected:
    CKzqSerializerFactoryObject(const WCHAR* objectName, IUnknown* outer, PKzqCreateSerializerRoutine create);

private:
    PKzqCreateSerializerRoutine m_pfnCreate;
};

class CKzqProcessorSerializerFactory : public CKzqSerializerFactoryObject
{
public:
    static INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
    explicit CKzqProcessorSerializerFactory(IUnknown* outer);
};

class CKzqProcessorSerializerBaseFactory : public CKzqSerializerFactoryObject
{
public:
    static INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
    explicit CKzqProcessorSerializerBaseFactory(IUnknown* outer);
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
