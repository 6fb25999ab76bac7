// User mode's side of the I/O boundary: device handles opened through CreateFile become
// file objects of the emulated devices, and their control requests real IRPs.
#pragma once

#include "io/io_internal.h"

namespace kzwdm::user {

// Installs (or removes) the kernel's routine for CreateFile's device paths.
void InstallDeviceOpenRoutine(bool install);

// The Win32 error of an NT status, as user mode sees it.
ULONG Win32ErrorOf(NTSTATUS status);

} // namespace kzwdm::user
