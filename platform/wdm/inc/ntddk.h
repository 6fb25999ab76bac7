// Same as wdm.h: the drivers of the system include either.
#pragma once

#include "wdm.h"
