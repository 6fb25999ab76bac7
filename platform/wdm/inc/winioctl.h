// Control codes as user mode builds them: CTL_CODE, the transfer methods and the access
// a code requires, and the device types the system's codes use. DeviceIoControl itself
// comes with the Windows core (windows.h).
#pragma once

#include "windows.h"

#include "kzwdm/ctl_code.h"
