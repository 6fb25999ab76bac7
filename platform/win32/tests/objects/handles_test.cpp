/*
 * Checks what a handle is good for from creation to close, using events as the object under test
 * and reading GetLastError after the failures whose code matters. The first group covers
 * duplication, access rights, pseudo-handles, close protection, a full table and the range of
 * handle values. The second group puts a FakeFile in through InsertLocalHandle and looks it up
 * with LocalObjectOfHandle, so one DuplicateHandle and CloseHandle path is seen to serve both
 * sorts of object. The flag that FakeFile sets in its destructor shows which close released the
 * object.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "test_handle.h"
#include "windows.h"

namespace {

TEST(Handles, DuplicatesShareTheObject)
{
    // Manual-reset (the TRUE), so a successful wait does not consume the signal and the second
    // wait below can succeed as well.
    Handle e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, e.h);
    ASSERT_TRUE(SetEvent(copy));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(copy));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0); // the original still works
}

TEST(Handles, DuplicateWithLessAccess)
{
    Handle e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE copy = nullptr;
    // The options are 0, so the SYNCHRONIZE argument decides the rights of the copy;
    // DUPLICATE_SAME_ACCESS would make the call ignore it.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0));
    Handle c(copy);
    // Setting an event needs EVENT_MODIFY_STATE, which a handle with only SYNCHRONIZE lacks.
    EXPECT_FALSE(SetEvent(c));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(Handles, CloseSourceClosesTheSource)
{
    // Kept as a raw HANDLE because the duplication closes it. The name gives a way to ask later
    // whether the object still exists.
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "kz-dup-close");
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_FALSE(SetEvent(e));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    Handle opened = OpenEventA(SYNCHRONIZE, FALSE, "kz-dup-close");
    EXPECT_NE(opened.h, nullptr); // alive through the copy
    CloseHandle(copy);
}

TEST(Handles, PseudoHandlesBecomeRealOnes)
{
    HANDLE process = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &process, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    Handle p(process);
    EXPECT_EQ(GetProcessId(p), GetCurrentProcessId());
    // A process handle is signaled only when the process ends, so waiting on ourselves times out
    // at once.
    EXPECT_EQ(WaitForSingleObject(p, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(p, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));

    HANDLE thread = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    Handle t(thread);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    // Pseudo-handles close as a no-op.
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
}

TEST(Handles, ClosingTwiceFails)
{
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(e));
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Null, a value that is not a multiple of four, and -8 (all ones minus 7), which is a multiple
    // of four but lies far beyond the range of real handles.
    for (HANDLE bad : {static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(uintptr_t{3}),
                       reinterpret_cast<HANDLE>(~uintptr_t{0} - 7)}) {
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST(Handles, BadDuplications)
{
    HANDLE out = nullptr;
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), nullptr, GetCurrentProcess(), &out, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    Handle e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The event is a valid handle, but it is passed where the source process belongs, so the kind
    // of object is what gets refused.
    EXPECT_FALSE(DuplicateHandle(e, e, GetCurrentProcess(), &out, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)); // not a process handle
}

TEST(Handles, ProtectedFromClose)
{
    Handle e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Starts nonzero so that the zero expected below must have been written by the call.
    DWORD flags = 0xff;
    ASSERT_TRUE(GetHandleInformation(e, &flags));
    EXPECT_EQ(flags, 0u);
    // The second argument selects the bits to change and the third gives their new values, so the
    // same mask with 0 clears the protection again further down.
    ASSERT_TRUE(SetHandleInformation(e, HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE));
    EXPECT_FALSE(CloseHandle(e));
    ASSERT_TRUE(SetHandleInformation(e, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0));
    EXPECT_FALSE(GetHandleInformation(nullptr, &flags));
}

TEST(Handles, AFullTableFailsClearlyAndRecovers)
{
    Handle e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> copies;
    HANDLE copy = nullptr;
    // The size limit ends the loop if the table never fills. It is tested first, so no copy is
    // made that the vector does not record, and on a full table the failed duplication is the last
    // call before GetLastError.
    while (copies.size() < 100000 &&
           DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        copies.push_back(copy);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES));
    EXPECT_GT(copies.size(), 1000u);
    // A new object needs a table entry too, so creation fails in the same way as duplication.
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES));
    // The copies must go before the next create, which shows that closed entries become usable
    // again.
    for (HANDLE h : copies)
        CloseHandle(h);
    Handle again = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(again.h, nullptr);
}

TEST(Handles, HandleValuesAreSmallMultiplesOfFour)
{
    Handle e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto value = reinterpret_cast<uintptr_t>(e.h);
    EXPECT_EQ(value % 4, 0u);
    EXPECT_GE(value, 4u);
    // With the two checks above, this leaves the multiples of four from 4 to 0xFFFC, which is
    // 16383 possible values.
    EXPECT_LT(value, 0x10000u);
}

} // namespace

#include "objects/local_handles.h"

namespace {

// Minimal local object that reports its own destruction through a flag owned by the test.
class FakeFile : public kzwin::detail::LocalObject {
public:
    explicit FakeFile(bool* destroyed) : destroyed_(destroyed) {}
    ~FakeFile() override { *destroyed_ = true; }
    // LocalObjectOfHandle finds the object only when asked for this same number; the lookup with
    // 1234 below fails.
    uint32_t Kind() const override { return 0x46494C45; }

private:
    // Not owned. The flag must outlive the object, since the destructor writes through this
    // pointer.
    bool* destroyed_;
};

TEST(LocalHandles, ShareTheTableAndDieWithTheLastHandle)
{
    bool destroyed = false;
    // The shared_ptr is a temporary and the test keeps no reference of its own; otherwise closing
    // the last handle could not destroy the object.
    HANDLE h = kzwin::detail::InsertLocalHandle(std::make_shared<FakeFile>(&destroyed), GENERIC_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(kzwin::detail::LocalObjectOfHandle(h, 0x46494C45, GENERIC_READ), nullptr);
    // The handle was inserted with GENERIC_READ alone, so the kind matches but the access does
    // not.
    EXPECT_EQ(kzwin::detail::LocalObjectOfHandle(h, 0x46494C45, GENERIC_WRITE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(kzwin::detail::LocalObjectOfHandle(h, 1234, 0), nullptr); // another kind
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Local objects cannot be waited on: the wait fails outright instead of timing out.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(h));

    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_NE(kzwin::detail::LocalObjectOfHandle(copy, 0x46494C45, GENERIC_READ), nullptr);
    EXPECT_TRUE(CloseHandle(h));
    // The copy still refers to the object, so only the second close may run the destructor.
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(CloseHandle(copy));
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(kzwin::detail::LocalObjectOfHandle(copy, 0x46494C45, 0), nullptr);
}

} // namespace
