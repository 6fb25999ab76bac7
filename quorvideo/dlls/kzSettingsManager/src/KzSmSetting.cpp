// The base of settings objects.
#include "KzSmSetting.h"

#include "KzResultCodes.h"

CKzSmSetting::~CKzSmSetting() = default;

// Serialise puts this number into byte 16 of the blob unless a derived class overrides it.
STDMETHODIMP CKzSmSetting::GetVersion(UCHAR* version)
{
    if (!version)
        return KZ_E_FAIL;
    *version = 0;
    return S_OK;
}

STDMETHODIMP CKzSmSetting::Modify()
{
    return KZ_E_FAIL;
}
