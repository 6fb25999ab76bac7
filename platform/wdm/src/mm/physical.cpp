// The simulated physical address space: host memory in three ranges (contiguous memory,
// pool, locked user frames), board windows around them, the shared-memory file behind
// contiguous memory and user frames, the kernel's views, and the bus master's reads and
// writes by physical address.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "mm/memory.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro and Clang through __has_feature. Either one switches
// on the poison check in CopyPhysical.
#define KZ_MM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KZ_MM_ASAN 1
#endif
#endif
#ifdef KZ_MM_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace kzwdm::mm {
namespace {

// Must stay odd: only an odd multiplier has an inverse modulo a power of two, and Unscramble
// depends on that inverse.
constexpr ULONGLONG kMultiplier = 0x9E3779B1ull;

// Newton's iteration for the inverse modulo 2^64. An odd number is its own inverse modulo 8, so
// the starting guess has 3 correct low bits and each round doubles them: 6, 12, 24, 48, then all
// 64. An even argument has no inverse and gives a meaningless result.
ULONGLONG Inverse(ULONGLONG odd)
{
    ULONGLONG inverse = odd;
    for (int i = 0; i < 6; ++i)
        inverse *= 2 - odd * inverse;
    return inverse;
}

// One locked user frame. hostPage is used for access only when inFile is false; otherwise the
// frame's number gives its place in the shared file.
struct Frame {
    ULONG locks = 0;
    PUCHAR hostPage = nullptr;
    bool inFile = true;
};

// Everything the module shares, guarded by one lock. Apart from CopyPhysical and the KzWdm entry
// points, the functions here do not take the lock, so callers hold Lock(): shared to look up,
// exclusive to change views, windows or frames. The lock is not recursive, so CopyPhysical must
// not be called with it held.
struct State {
    std::shared_mutex lock;
    int file = -1;
    unsigned long inode = 0;
    std::map<ULONG_PTR, View> views;
    std::map<ULONGLONG, Window> windows;
    // User frames: free runs (first, count), runs handed out, the next never-used index.
    std::map<ULONGLONG, ULONGLONG> freeFrames;
    std::map<ULONGLONG, ULONGLONG> usedFrames;
    ULONGLONG nextFrame = 0;
    // Frames handed out since the last collection and frames that survived it; AllocateUserFrames
    // compares the two to decide when to collect again.
    ULONGLONG framesSinceCollect = 0;
    ULONGLONG framesAfterCollect = 0;
    std::unordered_map<ULONGLONG, Frame> lockedFrames;
};

State& TheState()
{
    // Built once on first use and never destroyed, so code running during static destruction can
    // still reach it. If the file cannot be created, sized or examined, file stays -1.
    static State* state = [] {
        auto* s = new State;
        s->file = memfd_create("kzwdm-physical", MFD_CLOEXEC);
        if (s->file >= 0) {
            struct stat st {};
            // The size covers the contiguous part below kUserFileBase and all the user frames
            // after it. The file is sparse, so untouched pages cost no memory.
            if (ftruncate(s->file, static_cast<off_t>(kUserFileBase + (kUserPages << PAGE_SHIFT))) != 0 ||
                fstat(s->file, &st) != 0) {
                close(s->file);
                s->file = -1;
            } else {
                s->inode = st.st_ino;
            }
        }
        return s;
    }();
    return *state;
}

// Adds a free run and joins it to the neighbours it touches, so large requests can still find one
// run. With runs 0+4 and 6+2, adding 4+2 first grows to 0+6, then absorbs 6+2 and leaves 0+8. The
// new run must not overlap a free one.
void AddRun(std::map<ULONGLONG, ULONGLONG>& runs, ULONGLONG first, ULONGLONG count)
{
    auto next = runs.lower_bound(first);
    if (next != runs.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second == first) {
            first = previous->first;
            count += previous->second;
            runs.erase(previous);
        }
    }
    if (next != runs.end() && first + count == next->first) {
        count += next->second;
        runs.erase(next);
    }
    runs[first] = count;
}

void ReleaseFrames(State& s, ULONGLONG first, ULONGLONG count)
{
    // Punching the hole gives the host its memory back and makes the frames read as zeros for
    // their next owner. Linux requires KEEP_SIZE together with PUNCH_HOLE.
    fallocate(s.file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
              static_cast<off_t>(kUserFileBase + (first << PAGE_SHIFT)), static_cast<off_t>(count << PAGE_SHIFT));
    AddRun(s.freeFrames, first, count);
}

// Where a physical page of host memory can be read and written.
enum class Backing { None, File, Host };

// Finds the storage behind one physical page, setting fileOffset for File and host for Host, and
// neither for None. The caller holds the lock, since the answer for user frames depends on
// lockedFrames.
Backing BackingOf(State& s, ULONGLONG page, ULONGLONG* fileOffset, PUCHAR* host)
{
    const ULONGLONG address = page << PAGE_SHIFT;
    if (address >= kContiguousBase && address < kContiguousEnd) {
        if (!ContiguousBacked(address, PAGE_SIZE))
            return Backing::None;
        *fileOffset = address - kContiguousBase;
        return Backing::File;
    }
    if (address >= kPoolBase && address < kPoolEnd) {
        PUCHAR base;
        SIZE_T used;
        PoolArena(&base, &used);
        // Physical pool pages are scrambled, so the page number has to be turned back into an
        // arena index before it can be compared with the used size.
        const ULONGLONG index = UnscramblePool(page - (kPoolBase >> PAGE_SHIFT));
        if (!base || ((index + 1) << PAGE_SHIFT) > used)
            return Backing::None;
        *host = base + (index << PAGE_SHIFT);
        return Backing::Host;
    }
    if (address >= kUserBase && address < kUserEnd) {
        const ULONGLONG frame = UnscrambleUser(page - (kUserBase >> PAGE_SHIFT));
        // User memory is reachable by physical address only while its frame is locked; an unlocked
        // frame counts as unbacked even if its file page still holds data.
        auto found = s.lockedFrames.find(frame);
        if (found == s.lockedFrames.end() || found->second.locks == 0)
            return Backing::None;
        if (found->second.inFile) {
            *fileOffset = kUserFileBase + (frame << PAGE_SHIFT);
            return Backing::File;
        }
        *host = found->second.hostPage;
        return Backing::Host;
    }
    return Backing::None;
}

// Copies between host memory named by physical address and the caller's buffer.
bool CopyPhysical(ULONGLONG physicalAddress, PUCHAR buffer, SIZE_T length, bool write)
{
    if (length == 0)
        return true;
    // The second test rejects a range that wraps past the top of the address space, which would
    // make the page loop below end too early.
    if (!buffer || physicalAddress + length < physicalAddress)
        return false;
    State& s = TheState();
    // Held across both passes, so no frame can be unlocked and no view removed between the check
    // and the copy.
    std::shared_lock<std::shared_mutex> guard(s.lock);
    // Every page must be backed before a byte moves.
    for (ULONGLONG page = physicalAddress >> PAGE_SHIFT; page <= (physicalAddress + length - 1) >> PAGE_SHIFT;
         ++page) {
        ULONGLONG offset;
        PUCHAR host;
        const Backing backing = BackingOf(s, page, &offset, &host);
        if (backing == Backing::None)
            return false;
#ifdef KZ_MM_ASAN
        if (backing == Backing::Host && (page << PAGE_SHIFT) >= kPoolBase && (page << PAGE_SHIFT) < kPoolEnd) {
            // Freed pool and the guard bytes around live blocks are not memory a device may use.
            const ULONGLONG from = std::max<ULONGLONG>(physicalAddress, page << PAGE_SHIFT);
            const ULONGLONG to = std::min<ULONGLONG>(physicalAddress + length, (page + 1) << PAGE_SHIFT);
            // The range is clipped to this page and then turned into host addresses, so only the
            // bytes really requested are tested. A poisoned neighbour in the same page does not
            // fail the access.
            if (__asan_region_is_poisoned(host + (from & (PAGE_SIZE - 1)), to - from))
                return false;
        }
#endif
    }
    SIZE_T done = 0;
    while (done < length) {
        const ULONGLONG address = physicalAddress + done;
        // Neighbouring physical pages can have unrelated storage, so each step stops at a page
        // boundary. For address 0x1FF0 and length 0x30 the steps are 0x10 and 0x20 bytes.
        const SIZE_T inPage = std::min<SIZE_T>(length - done, PAGE_SIZE - (address & (PAGE_SIZE - 1)));
        ULONGLONG offset = 0;
        PUCHAR host = nullptr;
        const Backing backing = BackingOf(s, address >> PAGE_SHIFT, &offset, &host);
        if (backing == Backing::File) {
            offset += address & (PAGE_SIZE - 1);
            // File I/O and shared mappings of the file see the same pages, so the bytes moved here
            // are the ones mapped views show.
            const ssize_t moved = write ? pwrite(s.file, buffer + done, inPage, static_cast<off_t>(offset))
                                        : pread(s.file, buffer + done, inPage, static_cast<off_t>(offset));
            if (moved != static_cast<ssize_t>(inPage))
                return false;
        } else {
            PUCHAR at = host + (address & (PAGE_SIZE - 1));
            if (write)
                CopyPages(at, buffer + done, inPage);
            else
                CopyPages(buffer + done, at, inPage);
        }
        done += inPage;
    }
    return true;
}

// Half-open ranges: 0x1000 with length 0x1000 does not overlap a range starting at 0x2000. The
// caller must have ruled out wrapping of base + length.
bool Overlaps(ULONGLONG base, ULONGLONG length, ULONGLONG otherBase, ULONGLONG otherEnd)
{
    return base < otherEnd && otherBase < base + length;
}

} // namespace

// Tests the whole reserved ranges, whether or not any page in them is backed at the moment.
bool OverlapsHostMemory(ULONGLONG base, ULONGLONG length)
{
    return Overlaps(base, length, kContiguousBase, kContiguousEnd) || Overlaps(base, length, kPoolBase, kPoolEnd) ||
           Overlaps(base, length, kUserBase, kUserEnd);
}

// Multiplying by an odd number modulo a power of two is a one-to-one shuffle, so each index gets
// its own page and neighbouring indexes normally get pages that are not neighbours. The mask works
// as the modulo only while the page count is a power of two. Index 0 stays at page 0.
ULONGLONG ScramblePool(ULONGLONG index) { return (index * kMultiplier) & (kPoolPages - 1); }
// Undoes ScramblePool. The inverse is taken modulo 2^64 and stays valid modulo any smaller power
// of two, so the same mask serves.
ULONGLONG UnscramblePool(ULONGLONG page) { return (page * Inverse(kMultiplier)) & (kPoolPages - 1); }
ULONGLONG ScrambleUser(ULONGLONG index) { return (index * kMultiplier) & (kUserPages - 1); }
ULONGLONG UnscrambleUser(ULONGLONG page) { return (page * Inverse(kMultiplier)) & (kUserPages - 1); }

int SharedFile() { return TheState().file; }
unsigned long SharedFileInode() { return TheState().inode; }
std::shared_mutex& Lock() { return TheState().lock; }

// Views are keyed by start address; adding one at a start already present replaces the old entry.
void AddView(View view)
{
    const ULONG_PTR start = view.start;
    TheState().views[start] = std::move(view);
}

// Matches only the exact start address. The pointer stays valid until that view is removed, so it
// should not be kept after the lock is released.
View* ViewAt(ULONG_PTR start)
{
    State& s = TheState();
    auto found = s.views.find(start);
    return found == s.views.end() ? nullptr : &found->second;
}

// Drops the record only. Unmapping the memory is left to the caller, who can take the details out
// through removed.
bool RemoveView(ULONG_PTR start, View* removed)
{
    State& s = TheState();
    auto found = s.views.find(start);
    if (found == s.views.end())
        return false;
    if (removed)
        *removed = std::move(found->second);
    s.views.erase(found);
    return true;
}

const View* FindView(ULONG_PTR address)
{
    State& s = TheState();
    // The first view starting after the address is found, and the one before it is the only
    // candidate. For a view at 0x10000 with length 0x2000, 0x11FFF matches and 0x12000 does not.
    auto next = s.views.upper_bound(address);
    if (next == s.views.begin())
        return nullptr;
    const View& view = std::prev(next)->second;
    return address - view.start < view.length ? &view : nullptr;
}

bool InKernelView(ULONG_PTR start, SIZE_T length)
{
    State& s = TheState();
    // An empty range is treated as one byte, so a zero-length query still tells whether its
    // address lies in a kernel view.
    const ULONG_PTR end = length == 0 ? start + 1 : start + length;
    // The view just before the range may reach into it, so the scan starts one entry back and goes
    // on until views begin at or past the end.
    auto it = s.views.upper_bound(start);
    if (it != s.views.begin())
        --it;
    for (; it != s.views.end() && it->first < end; ++it) {
        const View& view = it->second;
        if (view.kind != ViewKind::User && view.start < end && start < view.start + view.length)
            return true;
    }
    return false;
}

// A null process selects the user views of all processes. Start addresses are returned rather than
// pointers, so the caller can remove views while going through the list.
std::vector<ULONG_PTR> UserViewsOf(PEPROCESS process)
{
    std::vector<ULONG_PTR> starts;
    for (const auto& [start, view] : TheState().views)
        if (view.kind == ViewKind::User && (!process || view.process == process))
            starts.push_back(start);
    return starts;
}

// Turns an address in a view into its physical address. Linear views add the distance to a base,
// contiguous ones need only their first page, and the others look up each page. At start + 0x1234
// with pages[1] equal to 0x80, the result is 0x80234. A page past the list gives 0, and the view
// must start on a page boundary.
ULONGLONG PhysicalOfView(const View& view, ULONG_PTR address)
{
    if (view.linear)
        return view.linearBase + (address - view.start);
    const ULONG_PTR page = (address - view.start) >> PAGE_SHIFT;
    const ULONG_PTR offset = address & (PAGE_SIZE - 1);
    if (view.kind == ViewKind::Contiguous)
        return ((view.pages[0] + page) << PAGE_SHIFT) + offset;
    if (page >= view.pages.size())
        return 0;
    return (view.pages[page] << PAGE_SHIFT) + offset;
}

bool FindWindow(ULONGLONG base, ULONGLONG length, Window* found)
{
    State& s = TheState();
    auto next = s.windows.upper_bound(base);
    if (next == s.windows.begin())
        return false;
    const Window& window = std::prev(next)->second;
    // The whole range must fit in one window. Comparing with the space left avoids an overflow in
    // base + length: in a window at 0x1000 of length 0x100, a request at 0x10F0 for 0x20 bytes
    // fails because only 0x10 remain.
    if (base - window.base >= window.length || length > window.length - (base - window.base))
        return false;
    *found = window;
    return true;
}

// FindWindow hands out a copy that can outlive the attachment; this tells whether the same object
// is still attached at exactly that base.
bool WindowAttached(ULONGLONG base, IKzWdmBusWindow* window)
{
    State& s = TheState();
    auto found = s.windows.find(base);
    return found != s.windows.end() && found->second.window == window;
}

// Locks are counted, and the entry appears with the first one. Each call also overwrites the
// storage details, so repeated locks of a frame must describe the same page.
void LockUserFrame(ULONGLONG frame, PUCHAR hostPage, bool inFile)
{
    Frame& entry = TheState().lockedFrames[frame];
    ++entry.locks;
    entry.hostPage = hostPage;
    entry.inFile = inFile;
}

void UnlockUserFrame(ULONGLONG frame)
{
    State& s = TheState();
    auto found = s.lockedFrames.find(frame);
    if (found == s.lockedFrames.end())
        return;
    if (--found->second.locks == 0) {
        // Read before the erase, which destroys the entry. Frames in the file stay in usedFrames
        // here, because a mapping may still show them; CollectUserFrames frees them once none
        // does.
        const bool inFile = found->second.inFile;
        s.lockedFrames.erase(found);
        if (!inFile) {
            // A frame of memory outside the shared file names nothing once unlocked.
            auto used = s.usedFrames.find(frame);
            if (used != s.usedFrames.end() && used->second == 1) {
                s.usedFrames.erase(used);
                AddRun(s.freeFrames, frame, 1);
            }
        }
    }
}

// True means the frame is locked. A null host then says its contents are in the shared file, not
// at a host address.
bool LockedUserFrameHost(ULONGLONG frame, PUCHAR* host)
{
    State& s = TheState();
    auto found = s.lockedFrames.find(frame);
    if (found == s.lockedFrames.end() || found->second.locks == 0)
        return false;
    *host = found->second.inFile ? nullptr : found->second.hostPage;
    return true;
}

// The reverse lookup, so a host page that is already locked can be found under its existing frame
// number. It walks every locked frame, and frames in the file never match.
bool LockedFrameOfHost(const UCHAR* hostPage, ULONGLONG* frame)
{
    for (const auto& [number, entry] : TheState().lockedFrames)
        if (entry.locks != 0 && !entry.inFile && entry.hostPage == hostPage) {
            *frame = number;
            return true;
        }
    return false;
}

// Views outlive the MDL that made them; clearing the pointer keeps them from referring to a freed
// one.
void ForgetMdl(PMDL mdl)
{
    for (auto& [start, view] : TheState().views)
        if (view.mdl == mdl)
            view.mdl = nullptr;
}

bool BoardMemoryOffset(const VOID* address, ULONGLONG* offset)
{
    const auto at = reinterpret_cast<ULONG_PTR>(address);
    std::vector<HostMapping> mappings;
    // A one-byte query yields the single mapping that holds the address. It must be a shared
    // mapping of this file: a private one may hold pages that differ from the file.
    if (!HostMappings(at, at + 1, &mappings) || mappings[0].inode != TheState().inode || !mappings[0].shared)
        return false;
    *offset = mappings[0].offset + (at - mappings[0].start);
    return true;
}

// Hands out a run of consecutive frames, lowest free run first, and new numbers only when no free
// run is long enough. The caller holds the lock exclusively until the frames are mapped or locked;
// otherwise a collection could take them back.
bool AllocateUserFrames(ULONGLONG count, ULONGLONG* first)
{
    State& s = TheState();
    if (count == 0)
        return false;
    // Collecting reads the process's whole memory map, so it waits until enough frames have gone
    // out. With 1000 survivors the threshold is 4096 frames, with 10000 it is 20000.
    if (s.framesSinceCollect > std::max<ULONGLONG>(4096, 2 * s.framesAfterCollect))
        CollectUserFrames();
    for (auto it = s.freeFrames.begin(); it != s.freeFrames.end(); ++it) {
        if (it->second < count)
            continue;
        *first = it->first;
        // The tail of a larger run stays free: taking 3 frames from the run 10+8 returns 10 and
        // leaves 13+5.
        const ULONGLONG rest = it->second - count;
        s.freeFrames.erase(it);
        if (rest)
            s.freeFrames[*first + count] = rest;
        s.usedFrames[*first] = count;
        s.framesSinceCollect += count;
        return true;
    }
    if (s.nextFrame + count > kUserPages)
        return false;
    *first = s.nextFrame;
    s.nextFrame += count;
    s.usedFrames[*first] = count;
    s.framesSinceCollect += count;
    return true;
}

// Frees the handed-out frames that are neither locked nor mapped by this process. Unmapping does
// not report back to this module, so the host's own list of mappings decides. If that list cannot
// be read, nothing is freed.
void CollectUserFrames()
{
    State& s = TheState();
    std::vector<HostMapping> mappings;
    // Every mapping of the shared file's user part keeps its frames.
    std::vector<std::pair<ULONGLONG, ULONGLONG>> referenced;
    if (HostMappings(0, 0, &mappings)) {
        for (const HostMapping& m : mappings)
            if (m.inode == s.inode && m.offset >= kUserFileBase)
                referenced.emplace_back((m.offset - kUserFileBase) >> PAGE_SHIFT,
                                        (m.offset - kUserFileBase + (m.end - m.start)) >> PAGE_SHIFT);
    } else {
        return;
    }
    std::sort(referenced.begin(), referenced.end());
    auto isKept = [&](ULONGLONG frame) {
        if (s.lockedFrames.count(frame))
            return true;
        // Ranges can overlap, and an early long one may reach past later short ones, so every
        // range starting at or before the frame is checked, not just the nearest.
        auto next = std::upper_bound(referenced.begin(), referenced.end(), std::make_pair(frame, ~ULONGLONG{0}));
        for (auto it = referenced.begin(); it != next; ++it)
            if (frame >= it->first && frame < it->second)
                return true;
        return false;
    };
    std::map<ULONGLONG, ULONGLONG> kept;
    ULONGLONG live = 0;
    for (const auto& [first, count] : s.usedFrames) {
        ULONGLONG runStart = first;
        bool runKept = isKept(first);
        // Splits each run where kept and unkept frames meet. The loop goes one step past the end
        // to close the last piece. For run 0+5 with only frames 1 and 2 mapped, 0 and 3+2 are
        // released and 1+2 is kept.
        for (ULONGLONG frame = first + 1; frame <= first + count; ++frame) {
            const bool frameKept = frame < first + count && isKept(frame);
            if (frame == first + count || frameKept != runKept) {
                if (runKept) {
                    kept[runStart] = frame - runStart;
                    live += frame - runStart;
                } else {
                    ReleaseFrames(s, runStart, frame - runStart);
                }
                runStart = frame;
                runKept = frameKept;
            }
        }
    }
    s.usedFrames = std::move(kept);
    s.framesSinceCollect = 0;
    s.framesAfterCollect = live;
}

// Instrumentation is off because whole pages can include bytes AddressSanitizer has poisoned. The
// volatile accesses keep the compiler from replacing the loops with a memcpy call, which the
// sanitizer would check.
__attribute__((no_sanitize("address"))) void CopyPages(void* to, const void* from, SIZE_T bytes)
{
    // Or-ing the addresses tests both at once: one low bit set in either rules out the 8-byte loop
    // and everything goes byte by byte.
    const bool aligned = ((reinterpret_cast<ULONG_PTR>(to) | reinterpret_cast<ULONG_PTR>(from)) & 7) == 0;
    SIZE_T i = 0;
    if (aligned) {
        auto* destination = static_cast<volatile ULONG64*>(to);
        auto* source = static_cast<const volatile ULONG64*>(from);
        for (; i + sizeof(ULONG64) <= bytes; i += sizeof(ULONG64))
            destination[i / sizeof(ULONG64)] = source[i / sizeof(ULONG64)];
    }
    auto* destination = static_cast<volatile UCHAR*>(to);
    auto* source = static_cast<const volatile UCHAR*>(from);
    // Continues from where the word loop stopped. For 20 aligned bytes, two words are copied and
    // then the last 4 bytes.
    for (; i < bytes; ++i)
        destination[i] = source[i];
}

// Lists the host mappings that cover a range, or all of them when start and end are both 0. For a
// range it succeeds only if the mappings cover it without a gap. Entries are whole mappings, not
// clipped to the range, and after a failure the list may be partly filled.
bool HostMappings(ULONG_PTR start, ULONG_PTR end, std::vector<HostMapping>* mappings)
{
    mappings->clear();
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    char chunk[16384];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0)
            break;
        text.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    const bool all = start == 0 && end == 0;
    // The kernel lists mappings in ascending order, so one moving mark finds holes. For 0x5000 to
    // 0x9000, a mapping ending at 0x7000 moves the mark there, and the next must begin at 0x7000
    // or below.
    ULONG_PTR covered = start;
    size_t position = 0;
    while (position < text.size()) {
        size_t lineEnd = text.find('\n', position);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        const std::string line = text.substr(position, lineEnd - position);
        position = lineEnd + 1;
        unsigned long from = 0, to = 0, inode = 0;
        unsigned long long offset = 0;
        char perms[8] = {};
        char device[32] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %llx %31s %lu", &from, &to, perms, &offset, device, &inode) != 6)
            continue;
        if (!all && (to <= covered || from >= end))
            continue;
        if (!all && from > covered)
            return false; // a hole
        HostMapping m;
        m.start = from;
        m.end = to;
        m.read = perms[0] == 'r';
        m.write = perms[1] == 'w';
        m.shared = perms[3] == 's';
        m.offset = offset;
        m.inode = inode;
        mappings->push_back(m);
        if (!all) {
            covered = to;
            if (covered >= end)
                return true;
        }
    }
    // Reaching this point for a range means the list ended before the range did.
    return all;
}

} // namespace kzwdm::mm

// Reaches host memory only; an address inside an attached bus window has no backing here and gives
// FALSE.
BOOLEAN KzWdmReadPhysical(ULONGLONG physicalAddress, PVOID buffer, SIZE_T length)
{
    return kzwdm::mm::CopyPhysical(physicalAddress, static_cast<PUCHAR>(buffer), length, false) ? TRUE : FALSE;
}

BOOLEAN KzWdmWritePhysical(ULONGLONG physicalAddress, const VOID* buffer, SIZE_T length)
{
    // The cast lets one copy routine serve both directions; when writing to physical memory it
    // only reads the buffer.
    return kzwdm::mm::CopyPhysical(physicalAddress, static_cast<PUCHAR>(const_cast<VOID*>(buffer)), length, true)
               ? TRUE
               : FALSE;
}

NTSTATUS KzWdmAttachBusWindow(ULONGLONG base, ULONGLONG length, IKzWdmBusWindow* window)
{
    using namespace kzwdm::mm;
    if (!window || length == 0 || base + length < base)
        return STATUS_INVALID_PARAMETER;
    State& s = TheState();
    std::unique_lock<std::shared_mutex> guard(s.lock);
    if (OverlapsHostMemory(base, length))
        return STATUS_CONFLICTING_ADDRESSES;
    // Windows are kept apart from one another, which is why FindWindow needs to look at only one
    // candidate.
    for (const auto& [otherBase, other] : s.windows)
        if (Overlaps(base, length, otherBase, otherBase + other.length))
            return STATUS_CONFLICTING_ADDRESSES;
    s.windows[base] = Window{base, length, window};
    return STATUS_SUCCESS;
}

void KzWdmDetachBusWindow(ULONGLONG base)
{
    using namespace kzwdm::mm;
    State& s = TheState();
    // Waits for everyone holding the lock shared. A base with no window is ignored.
    std::unique_lock<std::shared_mutex> guard(s.lock);
    s.windows.erase(base);
}

PVOID KzWdmAllocateBoardMemory(SIZE_T length)
{
    using namespace kzwdm::mm;
    if (length == 0 || SharedFile() < 0)
        return nullptr;
    const ULONGLONG pages = BYTES_TO_PAGES(length);
    // Kept until mmap is done, so that no collection sees the new frames while they are still
    // unmapped.
    std::unique_lock<std::shared_mutex> guard(Lock());
    ULONGLONG first;
    if (!AllocateUserFrames(pages, &first))
        return nullptr;
    void* memory = mmap(nullptr, pages << PAGE_SHIFT, PROT_READ | PROT_WRITE, MAP_SHARED, SharedFile(),
                        static_cast<off_t>(kUserFileBase + (first << PAGE_SHIFT)));
    // After a failed mapping the frames stay marked as used, and the next collection returns them.
    return memory == MAP_FAILED ? nullptr : memory;
}

void KzWdmFreeBoardMemory(PVOID memory, SIZE_T length)
{
    // Only the mapping goes away here. The frames become free when CollectUserFrames finds that
    // nothing maps or locks them.
    if (memory && length)
        munmap(memory, ROUND_TO_PAGES(length));
}
