/*
 * Answers interface queries for the stub: the driver manager's id gets this object, and other ids
 * go on to CKzLightUnknown.
 */
#include "KzqStubDriverManager.h"

CKzqStubDriverManager::CKzqStubDriverManager(const WCHAR* objectName) : CKzLightUnknown(objectName, nullptr) {}

CKzqStubDriverManager::~CKzqStubDriverManager() = default;

STDMETHODIMP CKzqStubDriverManager::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzqKernelDriverManager))
        return KzGetInterface(static_cast<IKzqKernelDriverManager*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}
