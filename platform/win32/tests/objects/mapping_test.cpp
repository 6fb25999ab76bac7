/*
 * Checks file mappings that have no file behind them (INVALID_HANDLE_VALUE), from creation through
 * mapped views to unmapping. Most tests create a mapping, map one or two views and compare what
 * each view sees. Names, handles and views have separate lifetimes here: the name goes with the
 * last handle, while a mapped view stays usable until it is unmapped.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "test_handle.h"
#include "windows.h"

namespace {

TEST(FileMappings, ViewsOfOneMappingShareZeroFilledMemory)
{
    Handle m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * 65536, "kz-map-share");
    ASSERT_NE(m.h, nullptr);
    // A length of 0 maps everything from the offset to the end, here all 196608 bytes.
    auto* a = static_cast<unsigned char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(a, nullptr);
    // The step is just under 4096, so each 4 KiB page is sampled at least once, at a shifting
    // offset.
    for (size_t i = 0; i < 3 * 65536; i += 4093)
        ASSERT_EQ(a[i], 0u);
    // The mapping was created without a prefix, so this also shows that the Global prefix leads to
    // the same name.
    Handle opened = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\kz-map-share");
    ASSERT_NE(opened.h, nullptr);
    auto* b = static_cast<const unsigned char*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 65536, 100));
    ASSERT_NE(b, nullptr);
    // The second view starts at offset 65536, so this byte is its index 7.
    a[65536 + 7] = 42;
    EXPECT_EQ(b[7], 42u);
    EXPECT_TRUE(FlushViewOfFile(a, 0));
    EXPECT_TRUE(UnmapViewOfFile(b));
    EXPECT_TRUE(UnmapViewOfFile(a));
}

TEST(FileMappings, CreatingAnExistingNameOpensIt)
{
    Handle m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "kz-map-again");
    // Asks for twice the size under the same name. The call still returns a handle, and only the
    // last error tells that nothing was created.
    Handle again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, "kz-map-again");
    ASSERT_NE(again.h, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The existing size stands.
    EXPECT_EQ(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 8192), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(FileMappings, GoneWithTheLastHandleWhileViewsStayValid)
{
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "kz-map-gone");
    ASSERT_NE(m, nullptr);
    auto* p = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(CloseHandle(m));
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "kz-map-gone"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The handle and the name are gone, so the view alone keeps this memory alive.
    std::strcpy(p, "still mapped");
    EXPECT_STREQ(p, "still mapped");
    EXPECT_TRUE(UnmapViewOfFile(p));
}

TEST(FileMappings, CopyOnWriteViewsKeepTheirChanges)
{
    Handle m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    auto* shared = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    auto* copy = static_cast<char*>(MapViewOfFile(m, FILE_MAP_COPY, 0, 0, 0));
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(copy, nullptr);
    // The first write gives this view a private page, so the shared view still reads zero.
    copy[0] = 'c';
    EXPECT_EQ(shared[0], 0);
    UnmapViewOfFile(copy);
    UnmapViewOfFile(shared);
}

TEST(FileMappings, BadRequests)
{
    struct Case {
        const char* what;
        HANDLE file;
        DWORD protect, high, low, error;
    };
    // Each row has one wrong argument. The size is high and low joined into 64 bits, and without a
    // file to take a size from, 0 is refused.
    for (const Case& c : {Case{"file", nullptr, PAGE_READWRITE, 0, 4096, ERROR_INVALID_HANDLE},
                          Case{"size 0", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 0, ERROR_INVALID_PARAMETER},
                          Case{"protection", INVALID_HANDLE_VALUE, PAGE_NOACCESS, 0, 4096, ERROR_INVALID_PARAMETER}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CreateFileMappingA(c.file, nullptr, c.protect, c.high, c.low, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    Handle ro = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 2 * 65536, nullptr);
    ASSERT_NE(ro.h, nullptr);
    EXPECT_EQ(MapViewOfFile(ro, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Offset 4096 lies inside the 131072 bytes but is not a multiple of 65536, so alignment is the
    // only fault.
    EXPECT_EQ(MapViewOfFile(ro, FILE_MAP_READ, 0, 4096, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
    // A high part of 1 means offset 4 GiB, which is aligned but past the end, hence a different
    // error.
    EXPECT_EQ(MapViewOfFile(ro, FILE_MAP_READ, 1, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    Handle readHandle = OpenFileMappingA(FILE_MAP_READ, FALSE, "kz-no-such-mapping");
    EXPECT_EQ(readHandle.h, nullptr);
    Handle e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(MapViewOfFile(e, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    int local = 0;
    // No view starts at the address of a local variable.
    EXPECT_FALSE(UnmapViewOfFile(&local));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    EXPECT_FALSE(UnmapViewOfFile(nullptr));
}

} // namespace
