// Deleting a key tree that holds a key which cannot be deleted: the walk steps over it
// and ends. The fixture refuses, like a registry without delete rights would, every
// deletion of a key whose name begins with "Locked"; all other deletions go to the
// registry itself.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "KzRegistration.h"
#include "KzTestProcess.h"
#include "KzTestRegistry.h"

namespace {

bool IsLocked(LPCWSTR subKey)
{
    if (subKey == nullptr)
        return false;
    const std::u16string_view name(subKey);
    const size_t slash = name.rfind(u'\\');
    const std::u16string_view last = slash == std::u16string_view::npos ? name : name.substr(slash + 1);
    return last.substr(0, 6) == u"Locked";
}

} // namespace

// Takes the place of the registry library's RegDeleteKeyW in this program (the same
// C++ symbol) and passes every call it does not refuse to the library's own.
LONG WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    using PRegDeleteKeyW = LONG(WINAPI*)(HKEY, LPCWSTR);
    static const PRegDeleteKeyW next =
        reinterpret_cast<PRegDeleteKeyW>(dlsym(RTLD_NEXT, "_Z13RegDeleteKeyWP6HKEY__PKDs"));
    if (IsLocked(subKey))
        return ERROR_ACCESS_DENIED;
    return next != nullptr ? next(key, subKey) : ERROR_CALL_NOT_IMPLEMENTED;
}

namespace {

TEST(KzDeleteKeyTree, StepsOverKeysItCannotDeleteAndRemovesTheRest)
{
    CKzTestTempDir dir;
    const SKzChildResult r = KzRunInChild(
        dir.File("registry.db"),
        [] {
            const std::u16string root = u"CLSID\\KzDeleteKeyTreeTest";
            for (const char16_t* path : {u"\\A", u"\\Locked1\\Inner", u"\\B\\Locked2", u"\\B\\C\\D", u"\\E"})
                EXPECT_TRUE(KzTestCreateKey(root + path));

            EXPECT_EQ(KzDeleteKeyTree(HKEY_CLASSES_ROOT, root.c_str()), S_OK);

            // What could be deleted is gone; the locked keys stay with their parents.
            for (const char16_t* gone : {u"\\A", u"\\Locked1\\Inner", u"\\B\\C", u"\\E"})
                EXPECT_FALSE(KzTestKeyExists(root + gone)) << KzUtf16ToUtf8(gone);
            for (const char16_t* kept : {u"", u"\\Locked1", u"\\B", u"\\B\\Locked2"})
                EXPECT_TRUE(KzTestKeyExists(root + kept)) << KzUtf16ToUtf8(kept);
            return KzChildFailures();
        },
        20000);
    EXPECT_FALSE(r.timedOut) << "the walk did not end";
    EXPECT_EQ(r.exitCode, 0);
}

TEST(KzDeleteKeyTree, UnregistrationSucceedsOverAKeyItCannotDelete)
{
    // {6D1B9E0A-3F47-4C8E-A2B5-90D4E7F1C3A8}
    static constexpr CLSID clsid = {0x6D1B9E0A, 0x3F47, 0x4C8E, {0xA2, 0xB5, 0x90, 0xD4, 0xE7, 0xF1, 0xC3, 0xA8}};
    CKzTestTempDir dir;
    const SKzChildResult r = KzRunInChild(
        dir.File("registry.db"),
        [] {
            const std::u16string key = KzTestClassKey(clsid);
            EXPECT_TRUE(KzTestCreateKey(key + u"\\InprocServer32", u"/x.so"));
            EXPECT_TRUE(KzTestCreateKey(key + u"\\LockedByPolicy"));
            EXPECT_EQ(KzUnregisterClass(clsid), S_OK);
            EXPECT_FALSE(KzTestKeyExists(key + u"\\InprocServer32"));
            EXPECT_TRUE(KzTestKeyExists(key + u"\\LockedByPolicy"));
            return KzChildFailures();
        },
        20000);
    EXPECT_FALSE(r.timedOut) << "the walk did not end";
    EXPECT_EQ(r.exitCode, 0);
}

} // namespace
