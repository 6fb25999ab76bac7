// File mappings on the page file. Each mapping's memory is its own shared-memory segment
// ("/kzobj-<namespace>@<id>"), sized and so zero-filled at creation, and unlinked when
// the object dies with its last handle in any process (also when that process was
// killed: reclaiming its handles releases the object). Views already mapped keep the
// memory until they are unmapped, as on Windows. VirtualQuery answers for these views.
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#include "kzwin/error.h"
#include "kzwin/mapping.h"
#include "kzwin/memory.h"
#include "objects/access_rights.h"
#include "objects/named_objects.h"

using namespace kzwin::objects;

namespace {

constexpr uint64_t kAllocationGranularity = 64 * 1024;

// The views of this process: base address to length and protection.
struct View {
    // The length in bytes as mapped, not rounded up to whole pages; VirtualQuery does the
    // rounding.
    size_t length;
    DWORD protect;
};

// An index of mapped views that is local to the process, guarded by mutex_. Results are copied out
// to the caller, so nothing points into the map once the lock is dropped.
class ViewTable {
public:
    void Add(void* base, size_t length, DWORD protect)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        views_[reinterpret_cast<uintptr_t>(base)] = View{length, protect};
    }

    // Removes the view holding the address; false when none does.
    bool Remove(const void* address, void** base, size_t* length)
    {
        // An address inside the view is enough, not just its base. The base and length go back to
        // the caller, who needs both to unmap the memory.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = Find(address);
        if (it == views_.end())
            return false;
        *base = reinterpret_cast<void*>(it->first);
        *length = it->second.length;
        views_.erase(it);
        return true;
    }

    bool Contains(const void* address, void** base, View* view)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = Find(address);
        if (it == views_.end())
            return false;
        *base = reinterpret_cast<void*>(it->first);
        *view = it->second;
        return true;
    }

private:
    // The caller holds mutex_. upper_bound finds the first view that starts above the address, so
    // the one before it is the only candidate. With views at 0x10000 (length 0x5000) and 0x30000,
    // address 0x14000 steps back to 0x10000 and matches, while 0x15000 is past its end and gives
    // end().
    std::map<uintptr_t, View>::iterator Find(const void* address)
    {
        uintptr_t a = reinterpret_cast<uintptr_t>(address);
        auto it = views_.upper_bound(a);
        // Either the map is empty or its first view starts above the address; stepping back from
        // begin() would be undefined.
        if (it == views_.begin())
            return views_.end();
        --it;
        return a < it->first + it->second.length ? it : views_.end();
    }

    std::mutex mutex_;
    std::map<uintptr_t, View> views_;
};

ViewTable& Views()
{
    static ViewTable* views = new ViewTable; // views may be unmapped during static teardown
    return *views;
}

bool ValidProtection(DWORD protect)
{
    // Only the low byte is judged, so higher modifier bits pass. It must equal one listed value:
    // PAGE_READONLY with PAGE_READWRITE gives 0x06 and is refused.
    switch (protect & 0xFF) {
    case PAGE_READONLY:
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
        return true;
    default:
        return false;
    }
}

// Tells whether shared writable views are allowed. The write-copy protections do not count, as
// writes under them never reach the mapping itself.
bool Writable(DWORD protect)
{
    DWORD p = protect & 0xFF;
    return p == PAGE_READWRITE || p == PAGE_EXECUTE_READWRITE;
}

// Runs as the creation callback of CreateMappingT and returns 0 or a Win32 error. The slot keeps
// the id rather than a descriptor, and MapViewOfFile builds the segment name from that id again.
DWORD CreateSegment(KernelScope& k, ObjectSlot& o, uint64_t size, DWORD protect)
{
    o.mappingId = k.state().header.nextMappingId++;
    o.mappingSize = size;
    o.protect = protect;
    std::string name = k.ns().MappingSegmentName(o.mappingId);
    // O_EXCL makes a leftover segment fail with EEXIST instead of being opened with its old bytes.
    // After the unlink, the second attempt gets a new, empty one.
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        shm_unlink(name.c_str()); // left by an earlier namespace of the same name
        fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_NOT_ENOUGH_MEMORY;
    // A new segment has length 0, and growing it is what makes it read as zeros. The descriptor
    // can be closed afterwards because the name keeps the segment alive.
    int r = ftruncate(fd, static_cast<off_t>(size));
    close(fd);
    return r == 0 ? 0 : ERROR_COMMITMENT_LIMIT;
}

template <typename Char>
HANDLE CreateMappingT(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD high, DWORD low,
                      const Char* name)
{
    if (file != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE); // only the page file backs mappings here
        return nullptr;
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 give 4 GiB. The upper limit of 2^46 bytes also keeps the size within a
    // signed off_t.
    uint64_t size = (uint64_t{high} << 32) | low;
    if (!ValidProtection(protect) || size == 0 || size > (uint64_t{1} << 46)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateNamedObject(ObjectType::Mapping, name, SECTION_ALL_ACCESS, attributes,
                             [size, protect](KernelScope& k, ObjectSlot& o, uint32_t) {
                                 return CreateSegment(k, o, size, protect);
                             });
}

} // namespace

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                                 DWORD maximumSizeLow, LPCSTR name)
{
    return CreateMappingT(file, attributes, protect, maximumSizeHigh, maximumSizeLow, name);
}

HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                                 DWORD maximumSizeLow, LPCWSTR name)
{
    return CreateMappingT(file, attributes, protect, maximumSizeHigh, maximumSizeLow, name);
}

HANDLE WINAPI OpenFileMappingA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name)
{
    return OpenNamedObject(ObjectType::Mapping, name, desiredAccess, inheritHandle);
}

HANDLE WINAPI OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name)
{
    return OpenNamedObject(ObjectType::Mapping, name, desiredAccess, inheritHandle);
}

LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                            SIZE_T numberOfBytesToMap)
{
    // Write wins over copy when both bits are set, so copy means a private view only without
    // FILE_MAP_WRITE. A private view still has to be writable in memory, which is why write
    // includes it.
    const bool copy = (desiredAccess & FILE_MAP_COPY) != 0 && (desiredAccess & FILE_MAP_WRITE) == 0;
    const bool write = (desiredAccess & FILE_MAP_WRITE) != 0 || copy;
    const bool execute = (desiredAccess & FILE_MAP_EXECUTE) != 0;
    // Execute access alone is not enough; one of read, write or copy must be asked for too.
    if ((desiredAccess & (FILE_MAP_READ | FILE_MAP_WRITE | FILE_MAP_COPY)) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    uint64_t offset = (uint64_t{fileOffsetHigh} << 32) | fileOffsetLow;
    // Offset 0x10000 passes, while 0x1000 fails although it is page-aligned.
    if (offset % kAllocationGranularity != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    // A read/write view needs the write right alone, as on Windows.
    uint32_t needed = (write && !copy) ? SECTION_MAP_WRITE : SECTION_MAP_READ;
    if (execute)
        needed |= SECTION_MAP_EXECUTE;

    // Filled in under the dispatcher lock and used after it is released, so the slot is not read
    // outside the scope and the system calls below do not hold up other processes.
    uint64_t length = 0;
    std::string segment;
    DWORD error = 0;
    {
        ObjectNamespace* ns = ObjectNamespace::Get();
        if (!ns)
            return nullptr;
        KernelScope k(*ns);
        uint32_t index = 0;
        error = k.handles().Resolve(mapping, TypeBit(ObjectType::Mapping), needed, &index);
        if (!error) {
            const ObjectSlot& o = k.state().objects[index];
            // The offset is compared first so that the subtraction cannot wrap. For a mapping of
            // 0x30000 bytes and offset 0x20000, up to 0x10000 bytes may be asked for.
            if (write && !copy && !Writable(o.protect))
                error = ERROR_ACCESS_DENIED;
            else if (offset >= o.mappingSize || numberOfBytesToMap > o.mappingSize - offset)
                error = ERROR_ACCESS_DENIED;
            // Zero bytes means the rest of the mapping. After a range error this value may be
            // meaningless, but the error return comes before its use.
            length = numberOfBytesToMap ? numberOfBytesToMap : o.mappingSize - offset;
            segment = k.ns().MappingSegmentName(o.mappingId);
        }
    }
    if (error) {
        SetLastError(error);
        return nullptr;
    }
    // A copy view needs only a read-only descriptor, as its writes go to private pages. The open
    // can fail if the object died after the scope ended and its segment was unlinked.
    int fd = shm_open(segment.c_str(), (write && !copy) ? O_RDWR | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    int prot = PROT_READ | (write ? PROT_WRITE : 0) | (execute ? PROT_EXEC : 0);
    void* p = mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, fd, static_cast<off_t>(offset));
    // The mapping holds its own reference to the segment, so the view outlives the descriptor.
    close(fd);
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    DWORD viewProtect = copy ? PAGE_WRITECOPY : write ? PAGE_READWRITE : PAGE_READONLY;
    // Each PAGE_EXECUTE_ value is the plain one times 16: PAGE_READONLY 0x02 becomes
    // PAGE_EXECUTE_READ 0x20, and PAGE_READWRITE 0x04 becomes 0x40.
    if (execute)
        viewProtect <<= 4; // the PAGE_EXECUTE_ form of each
    Views().Add(p, length, viewProtect);
    return p;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID baseAddress)
{
    void* base = nullptr;
    size_t length = 0;
    if (!baseAddress || !Views().Remove(baseAddress, &base, &length)) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    // The entry has left the table before the memory goes. In the other order, another thread
    // could map a new view at the same base and have its entry removed here.
    munmap(base, length);
    return TRUE;
}

BOOL WINAPI FlushViewOfFile(LPCVOID baseAddress, SIZE_T numberOfBytesToFlush)
{
    void* base = nullptr;
    View view{};
    if (!baseAddress || !Views().Contains(baseAddress, &base, &view)) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    const size_t length = view.length;
    // Shared memory needs no write-back; msync keeps the contract for what it covers.
    uintptr_t start = reinterpret_cast<uintptr_t>(baseAddress) & ~uintptr_t{4095};
    // msync wants a page-aligned start, so the start is rounded down, and the end is cut at the
    // view's end. For a view at 0x10000 of 0x3000 bytes, flushing 0x100 bytes from 0x11234 covers
    // 0x11000 to 0x11334. A count of zero runs to the end of the view.
    uintptr_t end = reinterpret_cast<uintptr_t>(base) + length;
    if (numberOfBytesToFlush && reinterpret_cast<uintptr_t>(baseAddress) + numberOfBytesToFlush < end)
        end = reinterpret_cast<uintptr_t>(baseAddress) + numberOfBytesToFlush;
    msync(reinterpret_cast<void*>(start), end - start, MS_SYNC);
    return TRUE;
}

SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length)
{
    if (!buffer || length < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetLastError(ERROR_BAD_LENGTH);
        return 0;
    }
    void* base = nullptr;
    View view{};
    if (!address || !Views().Contains(address, &base, &view)) {
        SetLastError(ERROR_INVALID_PARAMETER); // only mapped views are known here
        return 0;
    }
    // The region starts at the page queried, not at the view's base, and ends at the view's last
    // page. With 4096-byte pages, a view at 0x10000 of 0x2800 bytes and address 0x11234 give start
    // 0x11000, end 0x13000 and RegionSize 0x2000.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(base) + view.length + page - 1) & ~(page - 1);
    *buffer = MEMORY_BASIC_INFORMATION{};
    buffer->BaseAddress = reinterpret_cast<PVOID>(start);
    buffer->AllocationBase = base;
    buffer->AllocationProtect = view.protect;
    buffer->RegionSize = end - start;
    buffer->State = MEM_COMMIT;
    buffer->Protect = view.protect;
    buffer->Type = MEM_MAPPED;
    return sizeof(MEMORY_BASIC_INFORMATION);
}
