#pragma once

#include "kzwin/types.h"
#include "winerror.h"
