// Probes of user addresses and raised statuses. A probe checks what the host can tell
// (the range is user memory of the calling process, mapped, and writable when asked), so
// a driver's later touch of the memory does not fault where the real system would have
// raised inside the driver's handler.
#include "ke/irql.h"
#include "mm/memory.h"

namespace {

void Probe(const volatile VOID* address, SIZE_T length, ULONG alignment, bool write, const char* routine)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, routine, "touching user memory");
    if (length == 0)
        return;
    if (alignment != 1 && alignment != 2 && alignment != 4 && alignment != 8 && alignment != 16)
        KzWdmRuleViolation(routine, "an alignment that is not 1, 2, 4, 8 or 16", DRIVER_VERIFIER_DETECTED_VIOLATION,
                           alignment);
    const auto start = reinterpret_cast<ULONG_PTR>(address);
    if (start % alignment != 0)
        throw KzWdmRaisedStatus{STATUS_DATATYPE_MISALIGNMENT};
    const ULONG_PTR end = start + length;
    if (end < start || start == 0 || KzWdmIsKernelAddress(const_cast<const VOID*>(address), length))
        throw KzWdmRaisedStatus{STATUS_ACCESS_VIOLATION};
    using namespace kzwdm::mm;
    const PEPROCESS current = IoGetCurrentProcess();
    std::shared_lock<std::shared_mutex> guard(Lock());
    for (ULONG_PTR page = start & ~ULONG_PTR{PAGE_SIZE - 1}; page < end; page += PAGE_SIZE) {
        const View* view = FindView(page);
        if (view && view->kind == ViewKind::User && (view->process != current || view->registers))
            throw KzWdmRaisedStatus{STATUS_ACCESS_VIOLATION};
    }
    std::vector<HostMapping> mappings;
    if (!HostMappings(start, end, &mappings))
        throw KzWdmRaisedStatus{STATUS_ACCESS_VIOLATION};
    for (const HostMapping& m : mappings)
        if (!m.read || (write && !m.write))
            throw KzWdmRaisedStatus{STATUS_ACCESS_VIOLATION};
}

} // namespace

void NTAPI ExRaiseStatus(NTSTATUS status) { throw KzWdmRaisedStatus{status}; }

void NTAPI ProbeForRead(const volatile VOID* Address, SIZE_T Length, ULONG Alignment)
{
    Probe(Address, Length, Alignment, false, "ProbeForRead");
}

void NTAPI ProbeForWrite(volatile VOID* Address, SIZE_T Length, ULONG Alignment)
{
    Probe(Address, Length, Alignment, true, "ProbeForWrite");
}
