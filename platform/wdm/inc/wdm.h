// The kernel's programming interface as the system's drivers meet it, served by the
// user-mode emulation of the driver model (kzwdm). Drivers include this header (or
// ntddk.h, which is the same) and nothing of the Win32 core.
#pragma once

// Base types, status codes, lists, counted strings, IRQL.
#include "kzwdm/base.h"
// Run-time library: strings, memory, bit operations.
#include "kzwdm/rtl.h"
// Dispatcher objects and their waits, spin locks, DPCs, timers, the virtual clock, threads.
#include "kzwdm/ke.h"
// Pool memory, callback objects, named events, fast mutexes, system threads.
#include "kzwdm/ex.h"
// The registry as drivers reach it.
#include "kzwdm/zw.h"
// The I/O manager: driver and device objects, IRPs, remove locks, work items, error log.
#include "kzwdm/io.h"
// The memory manager: MDLs, locked and mapped pages, physical addresses, probes, processes.
#include "kzwdm/mm.h"
// I/O space, register accessors, DMA adapters and scatter-gather lists.
#include "kzwdm/hal.h"
// The PnP and power managers, device interfaces and their notifications.
#include "kzwdm/pnp.h"
// Interrupt connection.
#include "kzwdm/interrupt.h"
// PCI configuration space and the standard bus interface.
#include "kzwdm/pci.h"
