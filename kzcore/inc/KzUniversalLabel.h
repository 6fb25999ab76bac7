// Comparison of SMPTE universal labels (MXF keys and labels) that ignores the eighth byte,
// the label's version byte.
#pragma once

#include <kzwin/types.h>

// Compares length bytes of two labels, the eighth byte (index 7) excepted: 0 when equal,
// else negative or positive by the first differing byte taken as unsigned. A null label
// orders before any other label and two null labels are equal; length 0 gives 0.
int KzCompareUniversalLabel(const BYTE* first, const BYTE* second, DWORD length);
