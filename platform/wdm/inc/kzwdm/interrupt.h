// Interrupts as drivers meet them: connecting a service routine to the vector of the
// interrupt resource that IRP_MN_START_DEVICE handed over, and disconnecting it.
//
// Lines are level-sensitive and may be shared. While a line is asserted, the kernel calls
// the routines connected to its vector in connection order, each at its interrupt's
// synchronize level (at least its Irql) under its spin lock, until one returns TRUE (it
// claimed the interrupt); it repeats while the line stays asserted and a routine claims it.
// A line that no routine claims is left until it changes (a device that never clears its
// interrupt does not hang the kernel). A latched connection is serviced once per assertion.
// DPCs that a service routine queues run at DISPATCH_LEVEL once it returns.
#pragma once

#include "kzwdm/ke.h"

typedef enum _KINTERRUPT_MODE { LevelSensitive, Latched } KINTERRUPT_MODE;

// Connects the routine (PASSIVE_LEVEL). A null spin lock gives the interrupt its own; a
// shared one lets several interrupts of one device synchronise together. The object is the
// kernel's until IoDisconnectInterrupt. STATUS_INVALID_PARAMETER for a null routine or
// object pointer, an Irql not above DISPATCH_LEVEL or above HIGH_LEVEL, a SynchronizeIrql
// below Irql, a mask naming no active processor, or a vector in use by a connection that
// does not share it (ShareVector FALSE on either side) or has the other mode. FloatingSave
// is accepted (user-mode threads keep their floating-point state anyway).
NTSTATUS IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine, PVOID ServiceContext,
                            PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql, KIRQL SynchronizeIrql,
                            KINTERRUPT_MODE InterruptMode, BOOLEAN ShareVector, KAFFINITY ProcessorEnableMask,
                            BOOLEAN FloatingSave);
// Disconnects and frees the interrupt object (PASSIVE_LEVEL); a service routine running
// for it on another thread finishes first.
void IoDisconnectInterrupt(PKINTERRUPT InterruptObject);
