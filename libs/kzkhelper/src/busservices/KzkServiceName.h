// The debug-section names of bus services that carry a number.
#pragma once

#include "KzkDebug.h"
#include "KzkString.h"

struct SKzkServiceName {
    char text[kKzkDebugNameLength + 1];
};

// The prefix followed by the decimal number, cut at the section name length.
inline SKzkServiceName KzkNumberedServiceName(const char* prefix, LONG number)
{
    SKzkServiceName name{};
    CKzkStringBuffer text(name.text, sizeof(name.text));
    text.Format("%s%ld", prefix, static_cast<long>(number));
    return name;
}
