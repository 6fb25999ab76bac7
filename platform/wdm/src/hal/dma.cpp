// DMA adapters for bus masters: common buffers in contiguous memory and scatter-gather
// lists of the physical pages an MDL describes. Lists and common buffers are tracked per
// adapter, so a list put twice, or an adapter given back with work still out, stops the
// machine.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ke/irql.h"
#include "kzwdm/hal.h"
#include "mm/memory.h"

namespace {

using namespace kzwdm::mm;

constexpr ULONG kListTag = KZ_POOL_TAG('K', 'z', 'S', 'g');
constexpr ULONG kAdapterTag = KZ_POOL_TAG('K', 'z', 'D', 'a');
// Upper bound for the map registers of one adapter, which in turn bounds how many pages a single
// list may span.
constexpr ULONG kMaximumMapRegisters = 4096;
constexpr ULONGLONG k4GiB = 0x100000000ull;
constexpr ULONG64 kAdapterMagic = 0x4B5A444D41414450ull;

struct Adapter {
    // Must stay the first member: drivers hold a pointer to this header, and AdapterOf casts it
    // straight back to the whole record.
    DMA_ADAPTER header;
    ULONG64 magic;
    PDEVICE_OBJECT device;
    // Longest single element, not longest transfer. IoGetDmaAdapter refuses zero, which the
    // division in CalculateScatterGatherList and the splitting loops depend on.
    ULONG maximumLength;
    ULONG mapRegisters;
    bool addresses64;
};

// A list handed out: its adapter, where it lives, and the bounce buffer of a 32-bit
// adapter with the source elements it stands for.
struct ListRecord {
    Adapter* adapter;
    // True when the list was built in the caller's memory, in which case PutScatterGatherList must
    // not free it to the pool.
    bool callerBuffer;
    bool writeToDevice;
    // Null when the device reaches the pages directly; otherwise the record owns this contiguous
    // buffer until the list is put.
    PVOID bounce;
    std::vector<SCATTER_GATHER_ELEMENT> source;
};

// One lock guards both maps. They are keyed by the address handed to the driver and name the
// owning adapter, so an address given back through the wrong adapter is caught as well as one
// given back twice.
struct Registry {
    std::mutex lock;
    std::unordered_map<PSCATTER_GATHER_LIST, ListRecord> lists;
    std::unordered_map<PVOID, Adapter*> commonBuffers;
};

Registry& TheRegistry()
{
    // Created on first use and never deleted, so the maps stay valid even while static objects are
    // being destroyed at exit.
    static Registry* registry = new Registry;
    return *registry;
}

// Turns the driver's pointer back into the record after checking the magic. The callers use the
// result without a null check, so they rely on the violation not returning.
Adapter* AdapterOf(PDMA_ADAPTER dmaAdapter, const char* routine)
{
    auto* adapter = reinterpret_cast<Adapter*>(dmaAdapter);
    if (!adapter || adapter->magic != kAdapterMagic)
        KzWdmRuleViolation(routine, "not a DMA adapter", DRIVER_VERIFIER_DETECTED_VIOLATION,
                           reinterpret_cast<ULONG_PTR>(dmaAdapter));
    return adapter;
}

// The physical elements of [currentVa, currentVa + length) inside the MDL: runs of
// contiguous pages, each at most the maximum length.
NTSTATUS Elements(Adapter* adapter, PMDL mdl, PVOID currentVa, ULONG length,
                  std::vector<SCATTER_GATHER_ELEMENT>* elements, const char* routine)
{
    if (!mdl)
        return STATUS_INVALID_PARAMETER;
    // Without one of these flags the page frame array can't be relied on to describe pages that
    // stay in place, so this is treated as a driver error rather than a failed call.
    if (!(mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL | MDL_IO_SPACE)))
        KzWdmRuleViolation(routine, "an MDL whose pages are neither locked nor built", DRIVER_VERIFIER_DETECTED_VIOLATION,
                           reinterpret_cast<ULONG_PTR>(mdl));
    const auto base = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(mdl));
    const auto start = reinterpret_cast<ULONG_PTR>(currentVa);
    // The order of the tests keeps the unsigned arithmetic from wrapping: the offset is subtracted
    // only once start is known to be at or past base, and length is compared with what remains
    // instead of being added. With a ByteCount of 0x3000 and a start 0x2000 in, at most 0x1000
    // bytes are accepted.
    if (length == 0 || start < base || start - base > mdl->ByteCount || length > mdl->ByteCount - (start - base))
        return STATUS_INVALID_PARAMETER;
    // Counts pages touched, not bytes, so the same length can pass when page-aligned and fail when
    // it straddles one page more.
    if (ADDRESS_AND_SIZE_TO_SPAN_PAGES(currentVa, length) > adapter->mapRegisters)
        return STATUS_INSUFFICIENT_RESOURCES;
    const PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
    // Index into the frame array, counted from the page of StartVa because the array's first entry
    // is that page. With 4 KiB pages, a StartVa of 0x10000 and a currentVa of 0x11900 give index 1
    // and an offset of 0x900 in that page.
    const ULONG_PTR firstPage = (start >> PAGE_SHIFT) - (reinterpret_cast<ULONG_PTR>(mdl->StartVa) >> PAGE_SHIFT);
    ULONG done = 0;
    ULONG_PTR page = firstPage;
    ULONG inPage = static_cast<ULONG>(start & (PAGE_SIZE - 1));
    // Walks page by page and grows the last element while memory is physically contiguous. For
    // frames 0x100, 0x101 and 0x200, an offset of 0x800 and a length of 0x2000, the result is
    // 0x100800 with 0x1800 bytes and 0x200000 with 0x800 bytes, given a large enough maximum
    // length.
    while (done < length) {
        ULONG chunk = std::min<ULONG>(length - done, PAGE_SIZE - inPage);
        ULONGLONG physical = (static_cast<ULONGLONG>(pfns[page]) << PAGE_SHIFT) + inPage;
        while (chunk > 0) {
            if (!elements->empty()) {
                SCATTER_GATHER_ELEMENT& last = elements->back();
                // The second condition matters for progress: merging into a full element would
                // take zero bytes and the inner loop would never end. A full element makes the
                // rest of the chunk start a new one, even if it is contiguous.
                if (static_cast<ULONGLONG>(last.Address.QuadPart) + last.Length == physical &&
                    last.Length < adapter->maximumLength) {
                    const ULONG take = std::min(chunk, adapter->maximumLength - last.Length);
                    last.Length += take;
                    physical += take;
                    chunk -= take;
                    done += take;
                    continue;
                }
            }
            const ULONG take = std::min(chunk, adapter->maximumLength);
            SCATTER_GATHER_ELEMENT element{};
            element.Address.QuadPart = static_cast<LONGLONG>(physical);
            element.Length = take;
            elements->push_back(element);
            physical += take;
            chunk -= take;
            done += take;
        }
        ++page;
        // Only the first page can start in its middle; the later ones are used from their first
        // byte.
        inPage = 0;
    }
    return STATUS_SUCCESS;
}

// The end of an element is exclusive, so one that stops exactly at 4 GiB, such as 0xFFFFF000 with
// 0x1000 bytes, still needs no bounce. A single element beyond the limit sends the whole transfer
// through the bounce buffer.
bool NeedsBounce(const Adapter* adapter, const std::vector<SCATTER_GATHER_ELEMENT>& elements)
{
    if (adapter->addresses64)
        return false;
    for (const SCATTER_GATHER_ELEMENT& e : elements)
        if (static_cast<ULONGLONG>(e.Address.QuadPart) + e.Length > k4GiB)
            return true;
    return false;
}

// Copies between the bounce buffer and the source elements through physical memory.
bool CopyBounce(const ListRecord& record, bool toBounce)
{
    // The buffer is one contiguous image of the transfer, so moving on by each element's length
    // keeps it in step with the source list. This holds only while the source elements stay in
    // transfer order.
    PUCHAR bounce = static_cast<PUCHAR>(record.bounce);
    for (const SCATTER_GATHER_ELEMENT& e : record.source) {
        const auto physical = static_cast<ULONGLONG>(e.Address.QuadPart);
        if (toBounce ? !KzWdmReadPhysical(physical, bounce, e.Length) : !KzWdmWritePhysical(physical, bounce, e.Length))
            return false;
        bounce += e.Length;
    }
    return true;
}

// Common path of GetScatterGatherList and BuildScatterGatherList. A null buffer means the list
// comes from the pool; otherwise it is built in the caller's memory. The driver's routine is
// called before this returns, and only on success.
NTSTATUS MakeList(Adapter* adapter, PDEVICE_OBJECT device, PMDL mdl, PVOID currentVa, ULONG length,
                  PDRIVER_LIST_CONTROL routine, PVOID context, BOOLEAN writeToDevice, PVOID buffer,
                  ULONG bufferLength, const char* name)
{
    if (KeGetCurrentIrql() != DISPATCH_LEVEL)
        KzWdmRuleViolation(name, "called at another level than DISPATCH_LEVEL", IRQL_NOT_GREATER_OR_EQUAL,
                           KeGetCurrentIrql());
    if (!routine)
        return STATUS_INVALID_PARAMETER;
    std::vector<SCATTER_GATHER_ELEMENT> elements;
    NTSTATUS status = Elements(adapter, mdl, currentVa, length, &elements, name);
    if (!NT_SUCCESS(status))
        return status;
    ListRecord record{adapter, buffer != nullptr, writeToDevice != FALSE, nullptr, {}};
    if (NeedsBounce(adapter, elements)) {
        // Pages above 4 GiB go through a buffer the device can reach.
        ULONGLONG physical;
        record.bounce = AllocateContiguous(length, 0, k4GiB - 1, 0, &physical);
        if (!record.bounce)
            return STATUS_INSUFFICIENT_RESOURCES;
        // The real pages move into the record for the copies, and the emptied vector is refilled
        // with the elements the device will see. It is cleared explicitly because a moved-from
        // vector has no guaranteed contents.
        record.source = std::move(elements);
        elements.clear();
        std::vector<SCATTER_GATHER_ELEMENT> bounced;
        // The bounce buffer is contiguous, so only the maximum length splits it: 0x5000 bytes with
        // a maximum of 0x2000 become elements of 0x2000, 0x2000 and 0x1000.
        for (ULONG done = 0; done < length;) {
            const ULONG take = std::min(length - done, adapter->maximumLength);
            SCATTER_GATHER_ELEMENT element{};
            element.Address.QuadPart = static_cast<LONGLONG>(physical + done);
            element.Length = take;
            elements.push_back(element);
            done += take;
        }
        // Data going to the device must be in the bounce buffer before the driver sees the list.
        // For the other direction the copy waits until PutScatterGatherList.
        if (writeToDevice && !CopyBounce(record, true)) {
            FreeContiguous(record.bounce);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    // Computed after bouncing, since the bounced list can have a different number of elements from
    // the list of real pages.
    const ULONG size = KZ_SCATTER_GATHER_LIST_SIZE(elements.size());
    PSCATTER_GATHER_LIST list;
    if (buffer) {
        // From here until the record enters the registry, each failure path has to free the bounce
        // buffer itself, as nothing else refers to it yet.
        if (bufferLength < size) {
            if (record.bounce)
                FreeContiguous(record.bounce);
            return STATUS_BUFFER_TOO_SMALL;
        }
        list = static_cast<PSCATTER_GATHER_LIST>(buffer);
    } else {
        list = static_cast<PSCATTER_GATHER_LIST>(ExAllocatePoolZero(NonPagedPool, size, kListTag));
        if (!list) {
            if (record.bounce)
                FreeContiguous(record.bounce);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    list->NumberOfElements = static_cast<ULONG>(elements.size());
    list->Reserved = 0;
    std::copy(elements.begin(), elements.end(), list->Elements);
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        // Registered before the routine runs, because the routine may put the list straight away
        // and PutScatterGatherList must find it.
        registry.lists[list] = std::move(record);
    }
    // Called with the registry lock released: a put from inside the routine takes that same
    // non-recursive mutex. The list may be gone when the routine returns, so nothing touches it
    // afterwards.
    routine(device, device ? device->CurrentIrp : nullptr, list, context);
    return STATUS_SUCCESS;
}

void PutDmaAdapter(PDMA_ADAPTER dmaAdapter)
{
    Adapter* adapter = AdapterOf(dmaAdapter, "PutDmaAdapter");
    kzwdm::RequireIrqlAtMost(PASSIVE_LEVEL, "PutDmaAdapter", "giving back a DMA adapter");
    KZ_WDM_DMA_USAGE usage;
    // This call takes the registry lock itself, so it must not be made with the lock held.
    KzWdmQueryDmaAdapter(dmaAdapter, &usage);
    if (usage.ScatterGatherLists || usage.CommonBuffers)
        KzWdmRuleViolation("PutDmaAdapter", "giving back an adapter with scatter-gather lists or common buffers still out",
                           DRIVER_VERIFIER_DETECTED_VIOLATION, usage.ScatterGatherLists, usage.CommonBuffers);
    adapter->magic = 0;
    // Drops the reference that IoGetDmaAdapter took. It has to come before the pool block is
    // freed, since the device pointer is read from it.
    ObDereferenceObject(adapter->device);
    ExFreePoolWithTag(adapter, kAdapterTag);
}

// Asks for memory below 4 GiB whatever the adapter's address width, so the same path serves 32-bit
// and 64-bit devices. The cache argument is ignored. A null logicalAddress, a zero length or a
// failed allocation gives null.
PVOID AllocateCommonBuffer(PDMA_ADAPTER dmaAdapter, ULONG length, PPHYSICAL_ADDRESS logicalAddress, BOOLEAN)
{
    Adapter* adapter = AdapterOf(dmaAdapter, "AllocateCommonBuffer");
    kzwdm::RequireIrqlAtMost(PASSIVE_LEVEL, "AllocateCommonBuffer", "allocating a common buffer");
    if (!logicalAddress || length == 0)
        return nullptr;
    ULONGLONG physical;
    PVOID buffer = AllocateContiguous(length, 0, k4GiB - 1, 0, &physical);
    if (!buffer)
        return nullptr;
    logicalAddress->QuadPart = static_cast<LONGLONG>(physical);
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.commonBuffers[buffer] = adapter;
    return buffer;
}

// The buffer is identified by its virtual address alone; the length, logical address and cache
// arguments are not compared with the allocation.
void FreeCommonBuffer(PDMA_ADAPTER dmaAdapter, ULONG, PHYSICAL_ADDRESS, PVOID virtualAddress, BOOLEAN)
{
    Adapter* adapter = AdapterOf(dmaAdapter, "FreeCommonBuffer");
    kzwdm::RequireIrqlAtMost(PASSIVE_LEVEL, "FreeCommonBuffer", "freeing a common buffer");
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        auto found = registry.commonBuffers.find(virtualAddress);
        if (found == registry.commonBuffers.end() || found->second != adapter)
            KzWdmRuleViolation("FreeCommonBuffer", "freeing a buffer that is no common buffer of the adapter",
                               DRIVER_VERIFIER_DETECTED_VIOLATION, reinterpret_cast<ULONG_PTR>(virtualAddress));
        // The entry goes before the memory does. In the other order, another thread could be given
        // the same address and have its new entry erased here.
        registry.commonBuffers.erase(found);
    }
    FreeContiguous(virtualAddress);
}

// Channel-based transfers are not offered: this fails without calling the driver's control
// routine, and the related entries below do nothing or return zero values. Bus masters use the
// scatter-gather entries instead.
NTSTATUS AllocateAdapterChannel(PDMA_ADAPTER, PDEVICE_OBJECT, ULONG, PDRIVER_CONTROL, PVOID)
{
    return STATUS_NOT_SUPPORTED;
}
BOOLEAN FlushAdapterBuffers(PDMA_ADAPTER, PMDL, PVOID, PVOID, ULONG, BOOLEAN) { return FALSE; }
void FreeAdapterChannel(PDMA_ADAPTER) {}
void FreeMapRegisters(PDMA_ADAPTER, PVOID, ULONG) {}
// Reports zero bytes mapped, so a caller that reads the length back sees no progress.
PHYSICAL_ADDRESS MapTransfer(PDMA_ADAPTER, PMDL, PVOID, PVOID, PULONG length, BOOLEAN)
{
    if (length)
        *length = 0;
    return PHYSICAL_ADDRESS{};
}
// One byte means no alignment demand on buffers. The adapter is still checked, so a bad pointer is
// reported here too.
ULONG GetDmaAlignment(PDMA_ADAPTER dmaAdapter)
{
    AdapterOf(dmaAdapter, "GetDmaAlignment");
    return 1;
}
ULONG ReadDmaCounter(PDMA_ADAPTER) { return 0; }

NTSTATUS GetScatterGatherList(PDMA_ADAPTER dmaAdapter, PDEVICE_OBJECT device, PMDL mdl, PVOID currentVa, ULONG length,
                              PDRIVER_LIST_CONTROL routine, PVOID context, BOOLEAN writeToDevice)
{
    Adapter* adapter = AdapterOf(dmaAdapter, "GetScatterGatherList");
    return MakeList(adapter, device, mdl, currentVa, length, routine, context, writeToDevice, nullptr, 0,
                    "GetScatterGatherList");
}

NTSTATUS BuildScatterGatherList(PDMA_ADAPTER dmaAdapter, PDEVICE_OBJECT device, PMDL mdl, PVOID currentVa,
                                ULONG length, PDRIVER_LIST_CONTROL routine, PVOID context, BOOLEAN writeToDevice,
                                PVOID buffer, ULONG bufferLength)
{
    Adapter* adapter = AdapterOf(dmaAdapter, "BuildScatterGatherList");
    // Checked here because MakeList would take a null buffer as a request to allocate the list
    // from the pool.
    if (!buffer)
        return STATUS_INVALID_PARAMETER;
    return MakeList(adapter, device, mdl, currentVa, length, routine, context, writeToDevice, buffer, bufferLength,
                    "BuildScatterGatherList");
}

void PutScatterGatherList(PDMA_ADAPTER dmaAdapter, PSCATTER_GATHER_LIST list, BOOLEAN)
{
    Adapter* adapter = AdapterOf(dmaAdapter, "PutScatterGatherList");
    if (KeGetCurrentIrql() != DISPATCH_LEVEL)
        KzWdmRuleViolation("PutScatterGatherList", "called at another level than DISPATCH_LEVEL",
                           IRQL_NOT_GREATER_OR_EQUAL, KeGetCurrentIrql());
    ListRecord record;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        auto found = registry.lists.find(list);
        if (found == registry.lists.end() || found->second.adapter != adapter)
            KzWdmRuleViolation("PutScatterGatherList", "putting a list that is no live list of the adapter",
                               DRIVER_VERIFIER_DETECTED_VIOLATION, reinterpret_cast<ULONG_PTR>(list));
        // Lookup, move and erase happen under one lock, so of two competing puts only one gets the
        // record. The copy and the frees then run outside the lock on the local record.
        record = std::move(found->second);
        registry.lists.erase(found);
    }
    if (record.bounce) {
        // A read from the device lands in the bounce buffer; it goes to the real pages now.
        if (!record.writeToDevice)
            CopyBounce(record, false);
        FreeContiguous(record.bounce);
    }
    // The registry entry is already gone, so the pool may hand this address out again without a
    // clash.
    if (!record.callerBuffer)
        ExFreePoolWithTag(list, kListTag);
}

NTSTATUS CalculateScatterGatherList(PDMA_ADAPTER dmaAdapter, PMDL, PVOID currentVa, ULONG length, PULONG listSize,
                                    PULONG mapRegisters)
{
    Adapter* adapter = AdapterOf(dmaAdapter, "CalculateScatterGatherList");
    if (!listSize || length == 0)
        return STATUS_INVALID_PARAMETER;
    // Worked example with 4 KiB pages: 10000 bytes starting 0x800 into a page touch 3 pages, and
    // with a maximum length of 4096 the size is for 3 + 2 + 1 = 6 elements. Merging of contiguous
    // pages can only make the real list shorter.
    const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(currentVa, length);
    // Every page an element of its own at worst, and every maximum length once more.
    const ULONG elements = pages + length / adapter->maximumLength + 1;
    *listSize = KZ_SCATTER_GATHER_LIST_SIZE(elements);
    if (mapRegisters)
        *mapRegisters = pages;
    return STATUS_SUCCESS;
}

NTSTATUS BuildMdlFromScatterGatherList(PDMA_ADAPTER, PSCATTER_GATHER_LIST, PMDL, PMDL* target)
{
    if (target)
        *target = nullptr;
    return STATUS_NOT_SUPPORTED;
}

// Filled by position, so the order must follow the members of DMA_OPERATIONS exactly. The one
// table is shared by all adapters.
const DMA_OPERATIONS g_operations = {
    sizeof(DMA_OPERATIONS), PutDmaAdapter,  AllocateCommonBuffer,   FreeCommonBuffer,
    AllocateAdapterChannel, FlushAdapterBuffers, FreeAdapterChannel, FreeMapRegisters,
    MapTransfer,            GetDmaAlignment, ReadDmaCounter,        GetScatterGatherList,
    PutScatterGatherList,   CalculateScatterGatherList, BuildScatterGatherList, BuildMdlFromScatterGatherList,
};

} // namespace

PDMA_ADAPTER NTAPI IoGetDmaAdapter(PDEVICE_OBJECT PhysicalDeviceObject, PDEVICE_DESCRIPTION DeviceDescription,
                                   PULONG NumberOfMapRegisters)
{
    kzwdm::RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDmaAdapter", "getting a DMA adapter");
    // Only bus masters with a known description version get an adapter; anything else gives null
    // rather than a violation.
    if (!PhysicalDeviceObject || !DeviceDescription || !DeviceDescription->Master ||
        DeviceDescription->Version > DEVICE_DESCRIPTION_VERSION2 || DeviceDescription->MaximumLength == 0)
        return nullptr;
    auto* adapter = static_cast<Adapter*>(ExAllocatePoolZero(NonPagedPool, sizeof(Adapter), kAdapterTag));
    if (!adapter)
        return nullptr;
    adapter->header.Version = 1;
    adapter->header.Size = sizeof(DMA_ADAPTER);
    adapter->header.DmaOperations = const_cast<PDMA_OPERATIONS>(&g_operations);
    adapter->magic = kAdapterMagic;
    adapter->device = PhysicalDeviceObject;
    // Keeps the device object alive as long as the adapter; PutDmaAdapter releases it.
    ObReferenceObject(PhysicalDeviceObject);
    adapter->maximumLength = DeviceDescription->MaximumLength;
    // The extra register covers a transfer that does not start on a page boundary: with 4 KiB
    // pages, 64 KiB is 16 pages when aligned but touches 17 otherwise. Elements enforces this
    // count for each list.
    adapter->mapRegisters =
        std::min<ULONG>(static_cast<ULONG>(BYTES_TO_PAGES(DeviceDescription->MaximumLength)) + 1, kMaximumMapRegisters);
    adapter->addresses64 = DeviceDescription->Dma64BitAddresses != FALSE;
    if (NumberOfMapRegisters)
        *NumberOfMapRegisters = adapter->mapRegisters;
    return &adapter->header;
}

// Counts what the adapter still has out by scanning both maps, whose entries belong to all
// adapters. PutDmaAdapter uses the result to refuse an early return.
void KzWdmQueryDmaAdapter(PDMA_ADAPTER dmaAdapter, PKZ_WDM_DMA_USAGE usage)
{
    Adapter* adapter = AdapterOf(dmaAdapter, "KzWdmQueryDmaAdapter");
    *usage = KZ_WDM_DMA_USAGE{};
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (const auto& [list, record] : registry.lists)
        if (record.adapter == adapter)
            ++usage->ScatterGatherLists;
    for (const auto& [buffer, owner] : registry.commonBuffers)
        if (owner == adapter)
            ++usage->CommonBuffers;
}
