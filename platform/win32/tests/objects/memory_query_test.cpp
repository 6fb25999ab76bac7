/*
 * Checks what VirtualQuery reports about mapped views: where the region starts, how far it runs,
 * and its state and protection. The tests map a view, query an address in it and compare the
 * answer with values computed from the system's page size. Regions run in whole pages from the
 * page of the queried address to the end of the view, whatever byte length was asked for. The last
 * test covers addresses outside a view and unusable buffers.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "test_handle.h"
#include "windows.h"

namespace {

// Read at run time because the expected regions are multiples of it and page sizes differ between
// machines.
const SIZE_T kPage = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));

// One view and one queried address in it; the expected base address is computed from the offset in
// the test.
struct SViewCase {
    const char* what;
    DWORD mappingSize;  // of the mapping, mapped whole
    SIZE_T offset;      // of the queried address in the view
    SIZE_T regionSize;  // expected from the address's page to the view's end
};

TEST(VirtualQuery, AnswersForMappedViewsInWholePages)
{
    // With 4096-byte pages, "inside the last page" maps 12278 bytes and queries offset 8197. That
    // rounds down to 8192, and the view rounded up to pages ends at 12288, which leaves one page
    // of 4096.
    for (const SViewCase& c : {SViewCase{"one byte", 1, 0, kPage},
                               SViewCase{"one page", static_cast<DWORD>(kPage), 0, kPage},
                               SViewCase{"page and a byte", static_cast<DWORD>(kPage + 1), 0, 2 * kPage},
                               SViewCase{"inside the first page", static_cast<DWORD>(3 * kPage), 100, 3 * kPage},
                               SViewCase{"inside the last page", static_cast<DWORD>(3 * kPage - 10),
                                         2 * kPage + 5, kPage},
                               SViewCase{"last byte", static_cast<DWORD>(2 * kPage), 2 * kPage - 1, kPage}}) {
        SCOPED_TRACE(c.what);
        Handle m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, c.mappingSize, nullptr);
        ASSERT_NE(m.h, nullptr);
        auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        ASSERT_NE(view, nullptr);
        MEMORY_BASIC_INFORMATION info{};
        // The return value is the number of bytes written to the buffer, so success equals the
        // size of the structure.
        ASSERT_EQ(VirtualQuery(view + c.offset, &info, sizeof info), sizeof info);
        // Integer division rounds down to the page: offset 8191 with 4096-byte pages gives 1 *
        // 4096.
        EXPECT_EQ(info.BaseAddress, view + (c.offset / kPage) * kPage);
        // Stays at the start of the view even when the queried page is a later one.
        EXPECT_EQ(info.AllocationBase, view);
        EXPECT_EQ(info.RegionSize, c.regionSize);
        EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
        EXPECT_EQ(info.Type, static_cast<DWORD>(MEM_MAPPED));
        EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
        EXPECT_EQ(info.AllocationProtect, static_cast<DWORD>(PAGE_READWRITE));
        EXPECT_TRUE(UnmapViewOfFile(view));
    }
}

TEST(VirtualQuery, ReportsTheProtectionOfEachView)
{
    Handle m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    ASSERT_NE(m.h, nullptr);
    struct Case {
        DWORD access, protect;
    };
    // The mapping is the same read-write one in each round, so a difference in the answer can come
    // only from the access the view was mapped with.
    for (const Case& c : {Case{FILE_MAP_READ, PAGE_READONLY}, Case{FILE_MAP_WRITE, PAGE_READWRITE},
                          Case{FILE_MAP_COPY, PAGE_WRITECOPY}}) {
        SCOPED_TRACE(c.access);
        void* view = MapViewOfFile(m, c.access, 0, 0, 0);
        ASSERT_NE(view, nullptr);
        MEMORY_BASIC_INFORMATION info{};
        ASSERT_EQ(VirtualQuery(view, &info, sizeof info), sizeof info);
        EXPECT_EQ(info.Protect, c.protect);
        UnmapViewOfFile(view);
    }
}

TEST(VirtualQuery, PartialViewsReportTheirOwnLength)
{
    Handle m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4 * 65536, nullptr);
    ASSERT_NE(m.h, nullptr);
    // Maps 100 bytes from the second 64 KiB block of a 256 KiB mapping.
    auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 65536, 100));
    ASSERT_NE(view, nullptr);
    MEMORY_BASIC_INFORMATION info{};
    // Offset 99 is the last byte asked for. The region is the one page that holds the 100 bytes,
    // not the rest of the mapping.
    ASSERT_EQ(VirtualQuery(view + 99, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.RegionSize, kPage);
    EXPECT_EQ(info.AllocationBase, view);
    UnmapViewOfFile(view);
}

TEST(VirtualQuery, RefusesWhatItDoesNotKnow)
{
    Handle m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    ASSERT_NE(m.h, nullptr);
    auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    int local = 0;
    MEMORY_BASIC_INFORMATION info{};
    struct Case {
        const char* what;
        const void* address;
        PMEMORY_BASIC_INFORMATION buffer;
        SIZE_T length;
        DWORD error;
    };
    // Each row spoils one argument and keeps the others usable, so the error can be tied to it. A
    // bad address and a bad buffer give different codes.
    for (const Case& c : {Case{"stack address", &local, &info, sizeof info, ERROR_INVALID_PARAMETER},
                          Case{"null address", nullptr, &info, sizeof info, ERROR_INVALID_PARAMETER},
                          Case{"short buffer", view, &info, sizeof info - 1, ERROR_BAD_LENGTH},
                          Case{"null buffer", view, nullptr, sizeof info, ERROR_BAD_LENGTH}}) {
        SCOPED_TRACE(c.what);
        // Cleared so that an error left by an earlier row cannot pass for this one.
        SetLastError(0);
        EXPECT_EQ(VirtualQuery(c.address, c.buffer, c.length), 0u);
        EXPECT_EQ(GetLastError(), c.error);
    }
    ASSERT_TRUE(UnmapViewOfFile(view));
    // An unmapped view is no longer known.
    EXPECT_EQ(VirtualQuery(view, &info, sizeof info), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
