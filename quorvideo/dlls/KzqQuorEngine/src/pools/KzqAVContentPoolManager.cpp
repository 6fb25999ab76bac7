#include "pools/KzqAVContentPoolManager.h"

#include <KzResultCodes.h>

HRESULT KzqCreateAVContentPoolManager(ULONG, IKzAVContentCompletionObserver*, IKzQuorEngine*, IKzQuorEngineExtension*,
                                      LPCWSTR, IKzAVContentPoolManager** pool)
{
    *pool = nullptr;
    return KZ_E_NOT_IMPLEMENTED;
}
