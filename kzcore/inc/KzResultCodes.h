// The system's result codes: one numbering that every deliverable shares.
// (Seed: the full table follows.)
#pragma once

#include <kzwin/types.h>

#define KZ_NOERROR ((HRESULT)0x00000000L)
#define KZ_FALSE ((HRESULT)0x00000001L)
#define KZ_E_FAIL ((HRESULT)0x89998FFFL)
#define KZ_E_INVALID_STRUCTURE_SIZE ((HRESULT)0x89998001L)
#define KZ_E_NOT_IMPLEMENTED ((HRESULT)0x89998003L)
#define KZ_E_OUT_OF_MEMORY ((HRESULT)0x89998043L)
#define KZ_E_INVALID_PARAMETER ((HRESULT)0x89998044L)
#define KZ_E_INVALID_POINTER ((HRESULT)0x89998045L)

// The constant text of a code's row ("NAME: message"), "Unknown error" for a code without
// one. Never fails, never allocates.
const WCHAR* KzGetResultText(HRESULT code);
