// The rows behind KzGetResultText, for the library's own checks: each code once, in
// increasing order of the code taken as an unsigned 32-bit value.
#pragma once

#include <cstddef>

#include <kzwin/types.h>

struct SKzResultRow
{
    HRESULT code;
    const WCHAR* text;  // "NAME: message", constant for the life of the module
};

struct SKzResultTable
{
    const SKzResultRow* rows;
    size_t count;
};

SKzResultTable KzGetResultTable();
