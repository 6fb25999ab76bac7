// I/O space: mappings of board windows and the register accessors. A register window's
// mapping is reserved address space without access, so a direct touch faults; the
// accessors find the window behind an address and call its Read and Write.
#include <sys/mman.h>

#include "ke/irql.h"
#include "kzwdm/hal.h"
#include "mm/memory.h"

namespace {

using namespace kzwdm::mm;

// The window and offset behind a register address; null for plain memory.
IKzWdmBusWindow* RegisterAt(ULONG_PTR address, ULONGLONG* offset, const char* routine)
{
    // The detached case is only noted under the lock and reported after the guard is gone, so the
    // violation is not raised with the view lock held.
    bool detached = false;
    IKzWdmBusWindow* window = nullptr;
    {
        std::shared_lock<std::shared_mutex> guard(Lock());
        const View* view = FindView(address);
        if (view && view->registers) {
            // The view keeps a plain pointer to its window, so attachment is checked by base and
            // pointer before that pointer is handed out for use.
            if (WindowAttached(view->windowBase, view->window)) {
                window = view->window;
                *offset = view->windowOffset + (address - view->start);
            } else {
                detached = true;
            }
        }
    }
    if (detached)
        KzWdmRuleViolation(routine, "touching the registers of a window that is no longer attached",
                           PAGE_FAULT_IN_NONPAGED_AREA, address);
    return window;
}

// The operand size decides the access width passed to the window, and the result is narrowed to
// it. Addresses with no register view behind them are read directly as volatile memory.
template <typename T>
T Read(volatile T* reg, const char* routine)
{
    ULONGLONG offset;
    if (IKzWdmBusWindow* window = RegisterAt(reinterpret_cast<ULONG_PTR>(reg), &offset, routine))
        return static_cast<T>(window->Read(offset, sizeof(T)));
    return *reg;
}

// Counterpart of Read: a register address becomes a call with offset and width, while plain memory
// gets a single volatile store.
template <typename T>
void Write(volatile T* reg, T value, const char* routine)
{
    ULONGLONG offset;
    if (IKzWdmBusWindow* window = RegisterAt(reinterpret_cast<ULONG_PTR>(reg), &offset, routine))
        window->Write(offset, value, sizeof(T));
    else
        *reg = value;
}

// Reads the same register count times without advancing, as for a data port: a count of 4 fills
// four buffer entries from one offset. The window is looked up once, before the loop, so even a
// count of zero reports a detached window.
template <typename T>
void ReadBuffer(volatile T* reg, T* buffer, ULONG count, const char* routine)
{
    ULONGLONG offset;
    IKzWdmBusWindow* window = RegisterAt(reinterpret_cast<ULONG_PTR>(reg), &offset, routine);
    for (ULONG i = 0; i < count; ++i)
        buffer[i] = window ? static_cast<T>(window->Read(offset, sizeof(T))) : *reg;
}

// Only the buffer advances; each value goes to the same register, in buffer order.
template <typename T>
void WriteBuffer(volatile T* reg, const T* buffer, ULONG count, const char* routine)
{
    ULONGLONG offset;
    IKzWdmBusWindow* window = RegisterAt(reinterpret_cast<ULONG_PTR>(reg), &offset, routine);
    for (ULONG i = 0; i < count; ++i) {
        if (window)
            window->Write(offset, buffer[i], sizeof(T));
        else
            *reg = buffer[i];
    }
}

} // namespace

// Chooses among three kinds of mapping by what lies behind the window: registers, memory of the
// shared file, or other memory. The caching type is ignored, and failures return null.
PVOID NTAPI MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "MmMapIoSpace", "mapping I/O space");
    const auto physical = static_cast<ULONGLONG>(PhysicalAddress.QuadPart);
    // The signed test turns away physical address zero as well as values with the top bit set.
    if (NumberOfBytes == 0 || PhysicalAddress.QuadPart <= 0)
        return nullptr;
    // Held exclusively to the end, so finding the window, checking for an existing view and adding
    // the new one form a single step.
    std::unique_lock<std::shared_mutex> guard(Lock());
    Window window;
    if (!FindWindow(physical, NumberOfBytes, &window))
        return nullptr;
    const ULONG_PTR inPage = physical & (PAGE_SIZE - 1);
    const ULONGLONG firstPage = physical >> PAGE_SHIFT;
    // Covers every page touched, not just the byte count. With 4 KiB pages, 0x20 bytes at
    // 0xF0000FF0 start 0xFF0 into a page and need 2 pages, so the length is 0x2000.
    const SIZE_T pages = BYTES_TO_PAGES(inPage + NumberOfBytes);
    const SIZE_T length = pages << PAGE_SHIFT;
    View view;
    view.kind = ViewKind::IoSpace;
    view.length = length;
    for (SIZE_T i = 0; i < pages; ++i)
        view.pages.push_back(firstPage + i);
    PUCHAR memory = static_cast<PUCHAR>(window.window->Memory());
    ULONGLONG fileOffset = 0;
    // A window without memory of its own is a register window. The PROT_NONE reservation gives the
    // driver a unique address range that RegisterAt can recognize, with no storage behind it.
    if (!memory) {
        void* reserve = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (reserve == MAP_FAILED)
            return nullptr;
        view.start = reinterpret_cast<ULONG_PTR>(reserve);
        view.reserved = true;
        view.registers = true;
        view.window = window.window;
        view.windowBase = window.base;
        // Offset of the mapping's first page in the window; RegisterAt adds the distance from the
        // view's start. For a window at 0xF0000000 and a mapping of 0xF0001010 this is 0x1000, and
        // the returned address resolves to offset 0x1010.
        view.windowOffset = (firstPage << PAGE_SHIFT) - window.base;
    } else if (BoardMemoryOffset(memory + (physical - window.base), &fileOffset) &&
               ((fileOffset - inPage) & (PAGE_SIZE - 1)) == 0) {
        // Board memory of the shared file: a second real mapping of it.
        void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, SharedFile(),
                            static_cast<off_t>(fileOffset - inPage));
        if (mapped == MAP_FAILED)
            return nullptr;
        view.start = reinterpret_cast<ULONG_PTR>(mapped);
        view.reserved = true;
    } else {
        // Other memory is reached at its own address, byte for byte.
        view.start = reinterpret_cast<ULONG_PTR>(memory + (physical - window.base));
        // Linear views keep the exact byte count instead of whole pages, and MmUnmapIoSpace
        // compares against that same exact count.
        view.length = NumberOfBytes;
        view.linear = true;
        view.linearBase = physical;
        // These views have no address range of their own, so mapping the same place twice gives
        // the same start. An identical request shares the view through its reference count; a
        // different length or kind at that start is refused.
        if (View* existing = ViewAt(view.start)) {
            if (existing->kind != ViewKind::IoSpace || !existing->linear || existing->length != NumberOfBytes)
                return nullptr;
            ++existing->references;
            return reinterpret_cast<PVOID>(view.start);
        }
        const ULONG_PTR start = view.start;
        AddView(std::move(view));
        return reinterpret_cast<PVOID>(start);
    }
    // Read before the move, since the view must not be relied on afterwards.
    const ULONG_PTR start = view.start;
    AddView(std::move(view));
    // The mapping begins on a page boundary, so the offset in the page is added back to point at
    // the requested byte.
    return reinterpret_cast<PUCHAR>(start) + inPage;
}

void NTAPI MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "MmUnmapIoSpace", "unmapping I/O space");
    const auto address = reinterpret_cast<ULONG_PTR>(BaseAddress);
    const ULONG_PTR start = address & ~ULONG_PTR{PAGE_SIZE - 1};
    std::unique_lock<std::shared_mutex> guard(Lock());
    // Linear views are keyed by the exact address and page mappings by their page start, so the
    // exact address is tried first and the rounded one only if no linear view is there.
    View* view = ViewAt(address);
    ULONG_PTR key = address;
    if (!view || !view->linear) {
        view = ViewAt(start);
        key = start;
    }
    // Page mappings are compared after the same rounding as in MmMapIoSpace, so a byte count that
    // covers the same pages is accepted. Linear views need the very length they were mapped with.
    if (!view || view->kind != ViewKind::IoSpace ||
        view->length != (view->linear ? NumberOfBytes
                                      : BYTES_TO_PAGES((address - start) + NumberOfBytes) << PAGE_SHIFT))
        KzWdmRuleViolation("MmUnmapIoSpace", "unmapping an address and length that are no I/O-space mapping",
                           DRIVER_VERIFIER_DETECTED_VIOLATION, address, NumberOfBytes);
    // Other mappings of the same linear view are still in use, so it stays until the last one is
    // released.
    if (--view->references > 0)
        return;
    View removed;
    RemoveView(key, &removed);
    // Only ranges obtained from mmap are unmapped. A linear view points into the window's own
    // memory, which must remain. The lock is still held, so no new view can be added before the
    // range is gone.
    if (removed.reserved)
        munmap(reinterpret_cast<void*>(removed.start), removed.length);
}

// The accessors differ only in operand width and in the name given to Read or Write, which a
// violation report uses to identify the routine the driver called.
UCHAR NTAPI READ_REGISTER_UCHAR(volatile UCHAR* Register) { return Read(Register, "READ_REGISTER_UCHAR"); }
USHORT NTAPI READ_REGISTER_USHORT(volatile USHORT* Register) { return Read(Register, "READ_REGISTER_USHORT"); }
ULONG NTAPI READ_REGISTER_ULONG(volatile ULONG* Register) { return Read(Register, "READ_REGISTER_ULONG"); }
ULONG64 NTAPI READ_REGISTER_ULONG64(volatile ULONG64* Register) { return Read(Register, "READ_REGISTER_ULONG64"); }

void NTAPI WRITE_REGISTER_UCHAR(volatile UCHAR* Register, UCHAR Value) { Write(Register, Value, "WRITE_REGISTER_UCHAR"); }
void NTAPI WRITE_REGISTER_USHORT(volatile USHORT* Register, USHORT Value)
{
    Write(Register, Value, "WRITE_REGISTER_USHORT");
}
void NTAPI WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value) { Write(Register, Value, "WRITE_REGISTER_ULONG"); }
void NTAPI WRITE_REGISTER_ULONG64(volatile ULONG64* Register, ULONG64 Value)
{
    Write(Register, Value, "WRITE_REGISTER_ULONG64");
}

// The buffer variants repeat one register rather than stepping through consecutive ones, so Count
// is a number of operands of the given width, not of bytes.
void NTAPI READ_REGISTER_BUFFER_UCHAR(volatile UCHAR* Register, PUCHAR Buffer, ULONG Count)
{
    ReadBuffer(Register, Buffer, Count, "READ_REGISTER_BUFFER_UCHAR");
}
void NTAPI READ_REGISTER_BUFFER_USHORT(volatile USHORT* Register, PUSHORT Buffer, ULONG Count)
{
    ReadBuffer(Register, Buffer, Count, "READ_REGISTER_BUFFER_USHORT");
}
void NTAPI READ_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count)
{
    ReadBuffer(Register, Buffer, Count, "READ_REGISTER_BUFFER_ULONG");
}
void NTAPI READ_REGISTER_BUFFER_ULONG64(volatile ULONG64* Register, PULONG64 Buffer, ULONG Count)
{
    ReadBuffer(Register, Buffer, Count, "READ_REGISTER_BUFFER_ULONG64");
}
void NTAPI WRITE_REGISTER_BUFFER_UCHAR(volatile UCHAR* Register, PUCHAR Buffer, ULONG Count)
{
    WriteBuffer<UCHAR>(Register, Buffer, Count, "WRITE_REGISTER_BUFFER_UCHAR");
}
void NTAPI WRITE_REGISTER_BUFFER_USHORT(volatile USHORT* Register, PUSHORT Buffer, ULONG Count)
{
    WriteBuffer<USHORT>(Register, Buffer, Count, "WRITE_REGISTER_BUFFER_USHORT");
}
void NTAPI WRITE_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count)
{
    WriteBuffer<ULONG>(Register, Buffer, Count, "WRITE_REGISTER_BUFFER_ULONG");
}
void NTAPI WRITE_REGISTER_BUFFER_ULONG64(volatile ULONG64* Register, PULONG64 Buffer, ULONG Count)
{
    WriteBuffer<ULONG64>(Register, Buffer, Count, "WRITE_REGISTER_BUFFER_ULONG64");
}

// The arguments are unused; the call is a full memory fence in the calling thread, whatever the
// MDL or direction.
void NTAPI KeFlushIoBuffers(PMDL, BOOLEAN, BOOLEAN) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
