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
// shared one lets several interrupts of one device synchronise together. SynchronizeIrql
// must be at least Irql, Irql above DISPATCH_LEVEL and at most HIGH_LEVEL, the mask name
// at least one active processor. STATUS_INVALID_PARAMETER for a null routine or object
// pointer or a level out of range; STATUS_INVALID_PARAMETER when a routine is connected to
// the vector already and either connection does not share it (ShareVector FALSE), or the
// modes differ. FloatingSave is accepted (the emulation keeps the floating-point state).
NTSTATUS IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine, PVOID ServiceContext,
                            PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql, KIRQL SynchronizeIrql,
                            KINTERRUPT_MODE InterruptMode, BOOLEAN ShareVector, KAFFINITY ProcessorEnableMask,
                            BOOLEAN FloatingSave);
// Disconnects and frees the interrupt object (PASSIVE_LEVEL); a service routine running
// for it on another thread finishes first.
void IoDisconnectInterrupt(PKINTERRUPT InterruptObject);
