// The hardware abstraction as drivers meet it: mappings of a device's memory resources
// (I/O space), the register accessors, cache and ordering barriers, and DMA adapters with
// their common buffers and scatter-gather lists.
//
// I/O space: MmMapIoSpace maps a range of a board window (kzwdm/hardware.h). A memory
// window's mapping reaches its memory; a register window's mapping is an address range
// that faults when touched directly, and READ_REGISTER_* and WRITE_REGISTER_* on it
// become the window's Read and Write (the buffer forms one access per element). On any
// other address (pool, a memory window's mapping) the accessors are plain memory accesses.
#pragma once

#include "kzwdm/base.h"
#include "kzwdm/ke.h"
#include "kzwdm/io.h"
#include "kzwdm/mm.h"

// ---- I/O space ----------------------------------------------------------------------------
// A system-space address for [PhysicalAddress, PhysicalAddress + NumberOfBytes), which
// must lie inside one claimed window; null otherwise (host memory included) or for a
// length of 0. Below DISPATCH_LEVEL. The cache type is recorded only.
PVOID NTAPI MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE CacheType);
// NumberOfBytes must be the mapped length; an address that is no I/O-space mapping stops
// the machine.
void NTAPI MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes);

// ---- Register accessors -------------------------------------------------------------------
UCHAR NTAPI READ_REGISTER_UCHAR(volatile UCHAR* Register);
USHORT NTAPI READ_REGISTER_USHORT(volatile USHORT* Register);
ULONG NTAPI READ_REGISTER_ULONG(volatile ULONG* Register);
ULONG64 NTAPI READ_REGISTER_ULONG64(volatile ULONG64* Register);
void NTAPI WRITE_REGISTER_UCHAR(volatile UCHAR* Register, UCHAR Value);
void NTAPI WRITE_REGISTER_USHORT(volatile USHORT* Register, USHORT Value);
void NTAPI WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value);
void NTAPI WRITE_REGISTER_ULONG64(volatile ULONG64* Register, ULONG64 Value);
// Count accesses, all at the same register (a FIFO port), each element in turn.
void NTAPI READ_REGISTER_BUFFER_UCHAR(volatile UCHAR* Register, PUCHAR Buffer, ULONG Count);
void NTAPI READ_REGISTER_BUFFER_USHORT(volatile USHORT* Register, PUSHORT Buffer, ULONG Count);
void NTAPI READ_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count);
void NTAPI READ_REGISTER_BUFFER_ULONG64(volatile ULONG64* Register, PULONG64 Buffer, ULONG Count);
void NTAPI WRITE_REGISTER_BUFFER_UCHAR(volatile UCHAR* Register, PUCHAR Buffer, ULONG Count);
void NTAPI WRITE_REGISTER_BUFFER_USHORT(volatile USHORT* Register, PUSHORT Buffer, ULONG Count);
void NTAPI WRITE_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count);
void NTAPI WRITE_REGISTER_BUFFER_ULONG64(volatile ULONG64* Register, PULONG64 Buffer, ULONG Count);

// Makes the processor's writes to the MDL's buffer visible to a DMA transfer (a full
// barrier here: the emulated caches are coherent).
void NTAPI KeFlushIoBuffers(PMDL Mdl, BOOLEAN ReadOperation, BOOLEAN DmaOperation);

// ---- DMA adapters -------------------------------------------------------------------------
typedef enum _DMA_WIDTH { Width8Bits, Width16Bits, Width32Bits, Width64Bits, WidthNoWrap, MaximumDmaWidth } DMA_WIDTH;
typedef enum _DMA_SPEED { Compatible, TypeA, TypeB, TypeC, TypeF, MaximumDmaSpeed } DMA_SPEED;

#define DEVICE_DESCRIPTION_VERSION 0
#define DEVICE_DESCRIPTION_VERSION1 1
#define DEVICE_DESCRIPTION_VERSION2 2

typedef struct _DEVICE_DESCRIPTION {
    ULONG Version;
    BOOLEAN Master;
    BOOLEAN ScatterGather;
    BOOLEAN DemandMode;
    BOOLEAN AutoInitialize;
    BOOLEAN Dma32BitAddresses;
    BOOLEAN IgnoreCount;
    BOOLEAN Reserved1;
    BOOLEAN Dma64BitAddresses;
    ULONG BusNumber;
    ULONG DmaChannel;
    INTERFACE_TYPE InterfaceType;
    DMA_WIDTH DmaWidth;
    DMA_SPEED DmaSpeed;
    ULONG MaximumLength;
    ULONG DmaPort;
} DEVICE_DESCRIPTION, *PDEVICE_DESCRIPTION;

typedef struct _SCATTER_GATHER_ELEMENT {
    PHYSICAL_ADDRESS Address;
    ULONG Length;
    ULONG_PTR Reserved;
} SCATTER_GATHER_ELEMENT, *PSCATTER_GATHER_ELEMENT;

// NumberOfElements elements follow the header (the array is declared with one).
typedef struct _SCATTER_GATHER_LIST {
    ULONG NumberOfElements;
    ULONG_PTR Reserved;
    SCATTER_GATHER_ELEMENT Elements[1];
} SCATTER_GATHER_LIST, *PSCATTER_GATHER_LIST;
#define KZ_SCATTER_GATHER_LIST_SIZE(elements) \
    (FIELD_OFFSET(SCATTER_GATHER_LIST, Elements) + static_cast<ULONG>(elements) * sizeof(SCATTER_GATHER_ELEMENT))

typedef enum _IO_ALLOCATION_ACTION {
    KeepObject = 1,
    DeallocateObject = 2,
    DeallocateObjectKeepRegisters = 3
} IO_ALLOCATION_ACTION, *PIO_ALLOCATION_ACTION;

typedef IO_ALLOCATION_ACTION (*PDRIVER_CONTROL)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID MapRegisterBase,
                                                PVOID Context);
typedef IO_ALLOCATION_ACTION DRIVER_CONTROL(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID MapRegisterBase,
                                            PVOID Context);
// The execution routine of a scatter-gather request: runs at DISPATCH_LEVEL with the list,
// which stays valid until PutScatterGatherList.
typedef void (*PDRIVER_LIST_CONTROL)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PSCATTER_GATHER_LIST ScatterGather,
                                     PVOID Context);
typedef void DRIVER_LIST_CONTROL(PDEVICE_OBJECT DeviceObject, PIRP Irp, PSCATTER_GATHER_LIST ScatterGather,
                                 PVOID Context);

struct _DMA_OPERATIONS;
typedef struct _DMA_ADAPTER {
    USHORT Version;
    USHORT Size;
    struct _DMA_OPERATIONS* DmaOperations;
} DMA_ADAPTER, *PDMA_ADAPTER;

typedef void (*PPUT_DMA_ADAPTER)(PDMA_ADAPTER DmaAdapter);
typedef PVOID (*PALLOCATE_COMMON_BUFFER)(PDMA_ADAPTER DmaAdapter, ULONG Length, PPHYSICAL_ADDRESS LogicalAddress,
                                         BOOLEAN CacheEnabled);
typedef void (*PFREE_COMMON_BUFFER)(PDMA_ADAPTER DmaAdapter, ULONG Length, PHYSICAL_ADDRESS LogicalAddress,
                                    PVOID VirtualAddress, BOOLEAN CacheEnabled);
typedef NTSTATUS (*PALLOCATE_ADAPTER_CHANNEL)(PDMA_ADAPTER DmaAdapter, PDEVICE_OBJECT DeviceObject,
                                              ULONG NumberOfMapRegisters, PDRIVER_CONTROL ExecutionRoutine,
                                              PVOID Context);
typedef BOOLEAN (*PFLUSH_ADAPTER_BUFFERS)(PDMA_ADAPTER DmaAdapter, PMDL Mdl, PVOID MapRegisterBase, PVOID CurrentVa,
                                          ULONG Length, BOOLEAN WriteToDevice);
typedef void (*PFREE_ADAPTER_CHANNEL)(PDMA_ADAPTER DmaAdapter);
typedef void (*PFREE_MAP_REGISTERS)(PDMA_ADAPTER DmaAdapter, PVOID MapRegisterBase, ULONG NumberOfMapRegisters);
typedef PHYSICAL_ADDRESS (*PMAP_TRANSFER)(PDMA_ADAPTER DmaAdapter, PMDL Mdl, PVOID MapRegisterBase, PVOID CurrentVa,
                                          PULONG Length, BOOLEAN WriteToDevice);
typedef ULONG (*PGET_DMA_ALIGNMENT)(PDMA_ADAPTER DmaAdapter);
typedef ULONG (*PREAD_DMA_COUNTER)(PDMA_ADAPTER DmaAdapter);
typedef NTSTATUS (*PGET_SCATTER_GATHER_LIST)(PDMA_ADAPTER DmaAdapter, PDEVICE_OBJECT DeviceObject, PMDL Mdl,
                                             PVOID CurrentVa, ULONG Length, PDRIVER_LIST_CONTROL ExecutionRoutine,
                                             PVOID Context, BOOLEAN WriteToDevice);
typedef void (*PPUT_SCATTER_GATHER_LIST)(PDMA_ADAPTER DmaAdapter, PSCATTER_GATHER_LIST ScatterGather,
                                         BOOLEAN WriteToDevice);
typedef NTSTATUS (*PCALCULATE_SCATTER_GATHER_LIST_SIZE)(PDMA_ADAPTER DmaAdapter, PMDL Mdl, PVOID CurrentVa,
                                                        ULONG Length, PULONG ScatterGatherListSize,
                                                        PULONG NumberOfMapRegisters);
typedef NTSTATUS (*PBUILD_SCATTER_GATHER_LIST)(PDMA_ADAPTER DmaAdapter, PDEVICE_OBJECT DeviceObject, PMDL Mdl,
                                               PVOID CurrentVa, ULONG Length, PDRIVER_LIST_CONTROL ExecutionRoutine,
                                               PVOID Context, BOOLEAN WriteToDevice, PVOID ScatterGatherBuffer,
                                               ULONG ScatterGatherLength);
typedef NTSTATUS (*PBUILD_MDL_FROM_SCATTER_GATHER_LIST)(PDMA_ADAPTER DmaAdapter, PSCATTER_GATHER_LIST ScatterGather,
                                                        PMDL OriginalMdl, PMDL* TargetMdl);

// The adapter's routines. A bus-master adapter serves:
// - PutDmaAdapter: gives the adapter back (PASSIVE_LEVEL); lists and common buffers still
//   out stop the machine.
// - AllocateCommonBuffer / FreeCommonBuffer: contiguous memory, addressable by the device
//   (below 4 GiB), zeroed; the logical address is its physical address (PASSIVE_LEVEL).
// - GetScatterGatherList (at DISPATCH_LEVEL): the MDL's pages from CurrentVa for Length
//   bytes (inside the MDL's buffer, pages locked or built; chained MDLs are not followed;
//   the IRP given to the routine is the device's CurrentIrp) as physical elements, one per
//   run of physically contiguous pages, cut at the adapter's maximum length; calls the
//   execution routine at once (DISPATCH_LEVEL) and returns its STATUS_SUCCESS, or fails
//   without calling it: STATUS_INSUFFICIENT_RESOURCES when the transfer needs more map
//   registers than the adapter has, STATUS_INVALID_PARAMETER for a range outside the
//   MDL, STATUS_BUFFER_TOO_SMALL (BuildScatterGatherList) for a too small list buffer.
//   An adapter without 64-bit addresses bounces pages above 4 GiB through buffers below
//   it: copied in before the routine runs for writes to the device, copied out by
//   PutScatterGatherList for reads from it.
// - PutScatterGatherList (at DISPATCH_LEVEL): ends the list and frees it (a list not
//   made by this adapter, or put twice, stops the machine).
// - CalculateScatterGatherList: the size of the list buffer for the range, and the map
//   registers it takes.
// - BuildScatterGatherList: GetScatterGatherList into the caller's buffer.
// - GetDmaAlignment: 1.
// The packet-based routines (AllocateAdapterChannel, MapTransfer, FlushAdapterBuffers,
// FreeAdapterChannel, FreeMapRegisters), ReadDmaCounter and
// BuildMdlFromScatterGatherList are not emulated: they fail (STATUS_NOT_SUPPORTED, FALSE,
// a zero address or count) or do nothing.
typedef struct _DMA_OPERATIONS {
    ULONG Size;
    PPUT_DMA_ADAPTER PutDmaAdapter;
    PALLOCATE_COMMON_BUFFER AllocateCommonBuffer;
    PFREE_COMMON_BUFFER FreeCommonBuffer;
    PALLOCATE_ADAPTER_CHANNEL AllocateAdapterChannel;
    PFLUSH_ADAPTER_BUFFERS FlushAdapterBuffers;
    PFREE_ADAPTER_CHANNEL FreeAdapterChannel;
    PFREE_MAP_REGISTERS FreeMapRegisters;
    PMAP_TRANSFER MapTransfer;
    PGET_DMA_ALIGNMENT GetDmaAlignment;
    PREAD_DMA_COUNTER ReadDmaCounter;
    PGET_SCATTER_GATHER_LIST GetScatterGatherList;
    PPUT_SCATTER_GATHER_LIST PutScatterGatherList;
    PCALCULATE_SCATTER_GATHER_LIST_SIZE CalculateScatterGatherList;
    PBUILD_SCATTER_GATHER_LIST BuildScatterGatherList;
    PBUILD_MDL_FROM_SCATTER_GATHER_LIST BuildMdlFromScatterGatherList;
} DMA_OPERATIONS, *PDMA_OPERATIONS;

// A bus-master adapter for the device (its stack's physical device object; null for a null
// device or description, a description that is not a bus master, a version above 2, or a
// maximum length of 0).
// NumberOfMapRegisters receives the pages of the maximum length plus one, at most 4096:
// the most pages one list may span. PASSIVE_LEVEL.
PDMA_ADAPTER NTAPI IoGetDmaAdapter(PDEVICE_OBJECT PhysicalDeviceObject, PDEVICE_DESCRIPTION DeviceDescription,
                                   PULONG NumberOfMapRegisters);

// Lists and common buffers the adapter has out now (for tests that look for leaks).
typedef struct _KZ_WDM_DMA_USAGE {
    ULONG ScatterGatherLists;
    ULONG CommonBuffers;
} KZ_WDM_DMA_USAGE, *PKZ_WDM_DMA_USAGE;
void KzWdmQueryDmaAdapter(PDMA_ADAPTER adapter, PKZ_WDM_DMA_USAGE usage);
