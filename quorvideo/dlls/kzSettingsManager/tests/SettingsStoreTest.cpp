// The settings store behind the interfaces: every value type's stored form and reading
// back, defaults and their writing back, refused stored forms, texts, settings objects,
// value sizes, folder enumeration and the hives of the four interfaces.
#include <gtest/gtest.h>

#include <IKzManagerInitializer.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <objbase.h>
#include <string>

#include "KzResultCodes.h"
#include "KzSettingsTestSupport.h"
#include "KzTestProcess.h"

namespace {

using SettingsStore = CKzSettingsTest;

// Two distinct settings-object identifiers. A blob written under one must be refused by an object
// carrying the other, so they have to stay different. kSettingB also serves as the sentinel GUID
// in the refused reads, where it must differ from GUID_NULL and from a run of 0x5A bytes.
const GUID kSettingA = {0x2B1E0F4C, 0x6A7D, 0x4E21, {0x9C, 0x11, 0x05, 0x3D, 0x77, 0xA8, 0x42, 0x10}};
const GUID kSettingB = {0x7C3A9D02, 0x18B4, 0x4F6E, {0x83, 0x2A, 0x6E, 0x90, 0x14, 0xC5, 0xDB, 0x01}};
// Must stay an identifier that the settings manager does not answer, because the identity test
// expects E_NOINTERFACE for it.
const GUID kUnknownInterface = {0x5D0F1B77, 0x2C9E, 0x4A83, {0xB1, 0x6F, 0x3E, 0x08, 0xC2, 0x91, 0x7A, 0x55}};
const GUID kGuidValue = {0x01234567, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};

// The DWORD parameter converts the argument before its bytes are taken, so a plain literal such as
// 1 gives four bytes and a negative number cast to DWORD keeps its two's complement pattern.
std::vector<BYTE> DwordBytes(DWORD value)
{
    return KzTestBytes(value);
}

// One value type: a write through IKzSettingsManager2, its stored form, and a read that
// checks the value that comes back.
struct SRoundTrip
{
    // Also the start of the value's name in the registry, so two rows with the same label would
    // write over each other's value.
    const char* label;
    DWORD registryType;
    // The exact bytes expected in the registry, compared in full. A terminator or a header counts,
    // so a change of the stored form shows even when the reading back still works.
    std::vector<BYTE> stored;
    // The writes pass false for the asynchronous flag, so the value can be looked up in the
    // registry as soon as the call returns.
    std::function<HRESULT(IKzSettingsManager2*, const char* name, bool perUser)> write;
    std::function<void(IKzSettingsManager2*, const char* name, bool perUser)> check;
};

// Builds the table anew on each call. The lambdas take auto parameters and are converted to the
// std::function signatures of the row. In the checks, both the starting value of v and the default
// differ from the written value, so neither an untouched output nor a silent fall back to the
// default can pass, even though a default also comes with S_OK.
std::vector<SRoundTrip> RoundTrips()
{
    // Rounded to double once here and used for both the expected bytes and the expected result.
    // Comparing with 0.1L itself would fail wherever long double is wider than double. The check
    // lambda captures it by value because it runs after this function has returned.
    const double tenth = static_cast<double>(0.1L);
    // Static because the lambda of row 15 uses its address without capturing it and runs after
    // this function has returned. An automatic object would be gone by then.
    static CKzTestSetting stored(kSettingA, "payload \x01\x02", 0);
    return {
        {"0 bool", REG_DWORD, DwordBytes(1), [](auto* s, auto n, bool u) { return s->SetBool("RT", n, true, false, u); },
         [](auto* s, auto n, bool u) {
             bool v = false;
             EXPECT_EQ(s->GetBool("RT", n, &v, false, u), S_OK);
             EXPECT_TRUE(v);
         }},
        {"1 char", REG_DWORD, DwordBytes(0xFFFFFFFE),
         [](auto* s, auto n, bool u) { return s->SetChar("RT", n, -2, false, u); },
         [](auto* s, auto n, bool u) {
             // A negative number is stored widened with its sign: -2 becomes 0xFFFFFFFE, and the
             // low byte 0xFE reads back as -2.
             CHAR v = 0;
             EXPECT_EQ(s->GetChar("RT", n, &v, 0, u), S_OK);
             EXPECT_EQ(v, -2);
         }},
        {"2 unsigned char", REG_DWORD, DwordBytes(200),
         [](auto* s, auto n, bool u) { return s->SetUChar("RT", n, 200, false, u); },
         [](auto* s, auto n, bool u) {
             // 200 is 0xC8, with the top bit of the byte set. The expected DWORD is 200 and not
             // 0xFFFFFFC8, so the unsigned type must be widened with zeros.
             UCHAR v = 0;
             EXPECT_EQ(s->GetUChar("RT", n, &v, 0, u), S_OK);
             EXPECT_EQ(v, 200);
         }},
        {"3 short", REG_DWORD, DwordBytes(static_cast<DWORD>(-1234)),
         [](auto* s, auto n, bool u) { return s->SetShort("RT", n, -1234, false, u); },
         [](auto* s, auto n, bool u) {
             SHORT v = 0;
             EXPECT_EQ(s->GetShort("RT", n, &v, 0, u), S_OK);
             EXPECT_EQ(v, -1234);
         }},
        {"4 unsigned short", REG_DWORD, DwordBytes(54321),
         [](auto* s, auto n, bool u) { return s->SetUShort("RT", n, 54321, false, u); },
         [](auto* s, auto n, bool u) {
             // 54321 is 0xD431, above the largest signed short, so a detour through SHORT would
             // store 0xFFFFD431 instead of the expected 0x0000D431.
             USHORT v = 0;
             EXPECT_EQ(s->GetUShort("RT", n, &v, 0, u), S_OK);
             EXPECT_EQ(v, 54321);
         }},
        {"5 long", REG_DWORD, DwordBytes(static_cast<DWORD>(-123456789)),
         [](auto* s, auto n, bool u) { return s->SetLong("RT", n, -123456789, false, u); },
         [](auto* s, auto n, bool u) {
             LONG v = 0;
             EXPECT_EQ(s->GetLong("RT", n, &v, 0, u), S_OK);
             EXPECT_EQ(v, -123456789);
         }},
        {"6 unsigned long", REG_DWORD, DwordBytes(0xDEADBEEF),
         [](auto* s, auto n, bool u) { return s->SetULong("RT", n, 0xDEADBEEF, false, u); },
         [](auto* s, auto n, bool u) {
             ULONG v = 0;
             EXPECT_EQ(s->GetULong("RT", n, &v, 0, u), S_OK);
             EXPECT_EQ(v, 0xDEADBEEFu);
         }},
        {"7 64-bit", REG_QWORD, KzTestBytes<LONGLONG>(-0x123456789AB),
         [](auto* s, auto n, bool u) { return s->SetInt64("RT", n, -0x123456789AB, false, u); },
         [](auto* s, auto n, bool u) {
             // The number needs more than 32 bits, so a path that narrows it to a LONG on the way
             // in or out changes the result.
             LONGLONG v = 0;
             EXPECT_EQ(s->GetInt64("RT", n, &v, 0, u), S_OK);
             EXPECT_EQ(v, -0x123456789AB);
         }},
        {"8 unsigned 64-bit", REG_QWORD, KzTestBytes<ULONGLONG>(0xFEDCBA9876543210ULL),
         [](auto* s, auto n, bool u) { return s->SetUInt64("RT", n, 0xFEDCBA9876543210ULL, false, u); },
         [](auto* s, auto n, bool u) {
             ULONGLONG v = 0;
             EXPECT_EQ(s->GetUInt64("RT", n, &v, 0, u), S_OK);
             EXPECT_EQ(v, 0xFEDCBA9876543210ULL);
         }},
        {"9 float", REG_BINARY, KzTestBytes(3.25f),
         [](auto* s, auto n, bool u) { return s->SetFloat("RT", n, 3.25f, false, u); },
         [](auto* s, auto n, bool u) {
             // 3.25 has an exact binary form, so comparing floats with == is sound here.
             float v = 0;
             EXPECT_EQ(s->GetFloat("RT", n, &v, 0, u), S_OK);
             EXPECT_EQ(v, 3.25f);
         }},
        {"10 double", REG_BINARY, KzTestBytes(-1e100),
         [](auto* s, auto n, bool u) { return s->SetDouble("RT", n, -1e100, false, u); },
         [](auto* s, auto n, bool u) {
             // Far outside the range of float, so a conversion through float would turn it into
             // infinity.
             double v = 0;
             EXPECT_EQ(s->GetDouble("RT", n, &v, 0, u), S_OK);
             EXPECT_EQ(v, -1e100);
         }},
        // Kept in its 8-byte double form: 0.1 comes back as the double nearest to it.
        {"11 long double", REG_BINARY, KzTestBytes(tenth),
         [](auto* s, auto n, bool u) { return s->SetLongDouble("RT", n, 0.1L, false, u); },
         [tenth](auto* s, auto n, bool u) {
             long double v = 0;
             EXPECT_EQ(s->GetLongDouble("RT", n, &v, 0, u), S_OK);
             EXPECT_EQ(v, static_cast<long double>(tenth));
         }},
        {"12 GUID", REG_BINARY, KzTestBytes(kGuidValue),
         [](auto* s, auto n, bool u) { return s->SetGuid("RT", n, kGuidValue, false, u); },
         [](auto* s, auto n, bool u) {
             GUID v = GUID_NULL;
             EXPECT_EQ(s->GetGuid("RT", n, &v, GUID_NULL, u), S_OK);
             EXPECT_TRUE(IsEqualGUID(v, kGuidValue));
         }},
        {"13 narrow text", REG_SZ, {'Q', 'u', 'o', 'r', '\\', 'V', 0},
         [](auto* s, auto n, bool u) { return s->SetString("RT", n, "Quor\\V", false, u); },
         [](auto* s, auto n, bool u) {
             // Exactly the size needed: six characters and the terminator, the same seven bytes as
             // in the stored column. The backslash is part of the text and must not be treated as
             // a path separator.
             char v[7] = {};
             EXPECT_EQ(s->GetString("RT", n, v, sizeof v, "", u), S_OK);
             EXPECT_STREQ(v, "Quor\\V");
         }},
        {"15 settings object", REG_BINARY, stored.Blob(),
         [](auto* s, auto n, bool u) { return s->SetSetting("RT", n, &stored, false, u); },
         [](auto* s, auto n, bool u) {
             // Carries the same identifier as the stored object, without which the blob would not
             // load. The payloads of v and fallback differ from the stored one, so the result
             // shows where the content came from.
             CKzTestSetting v(kSettingA, "");
             CKzTestSetting fallback(kSettingA, "default");
             EXPECT_EQ(s->GetSetting("RT", n, &v, &fallback, u), S_OK);
             EXPECT_EQ(v.m_payload, "payload \x01\x02");
             EXPECT_EQ(v.m_readVersion, 0);
         }},
    };
}

// Mirrors the perUser argument of IKzSettingsManager2, so the tests can look directly into the
// hive that a call should have used.
HKEY HiveOf(bool perUser)
{
    return perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

TEST_F(SettingsStore, EveryValueTypeRoundTripsInItsStoredForm)
{
    IKzSettingsManager2* settings = Manager();
    ASSERT_NE(settings, nullptr);
    for (bool perUser : {true, false}) {
        for (const SRoundTrip& row : RoundTrips()) {
            // The suffix keeps the names of the two passes apart. With a shared name, the HKLM
            // pass would find the value left in HKCU by the first pass, and the check that the
            // other hive is empty would fail.
            const std::string name = std::string(row.label) + (perUser ? " HKCU" : " HKLM");
            SCOPED_TRACE(name);
            ASSERT_EQ(row.write(settings, name.c_str(), perUser), S_OK);
            const auto stored = KzTestReadValue(HiveOf(perUser), "RT", name);
            // An assertion that ends the test, because the next lines dereference the optional.
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(stored->type, row.registryType);
            EXPECT_EQ(stored->bytes, row.stored);
            row.check(settings, name.c_str(), perUser);
            // The other hive holds nothing of it.
            EXPECT_FALSE(KzTestReadValue(HiveOf(!perUser), "RT", name).has_value());
        }
    }
}

// Type 14: written through the wide functions under a wide value name.
TEST_F(SettingsStore, WideTextRoundTripsThroughTheWideFunctions)
{
    IKzSettingsManager2* settings = Manager();
    // Seven characters, the last one outside Latin-1. With the terminator that is eight characters
    // of two bytes, so 16 stored bytes are expected.
    const std::u16string text = u"Gr\u00FC\u00DFe \u6587";
    // The value name goes in as UTF-8 bytes and is then looked up as UTF-16: C3 AF must arrive as
    // the single character U+00EF. A byte-by-byte widening would create a value under another
    // name, and the lookup would find nothing.
    ASSERT_EQ(settings->SetWideString("RT", "Na\xC3\xAFve", text.c_str(), false, true), S_OK);
    const auto stored = KzTestReadWideValue(HKEY_CURRENT_USER, "RT", u"Na\u00EFve");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(stored->bytes.size(), (text.size() + 1) * 2);
    WCHAR read[16];
    ASSERT_EQ(settings->GetWideString("RT", "Na\xC3\xAFve", read, 16, u"", true), S_OK);
    EXPECT_EQ(std::u16string(read), text);
}

// Stored DWORDs read back by types 0 to 4: non-zero is true, the low byte or 16 bits.
TEST_F(SettingsStore, SmallTypesReadTheLowPartOfTheDword)
{
    // Chosen so that each width gives a different answer. The low byte is 0x81 and the low 16 bits
    // are 0x8281, both with the top bit set, so the signed reads come out negative (the short is
    // -32127). Bit 16 is set as well and must be dropped by the reads of 16 bits or fewer.
    const DWORD raw = 0x00018281;
    ASSERT_TRUE(KzTestWriteValue(HKEY_CURRENT_USER, "Low", "v", REG_DWORD, &raw, 4));
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    bool b = false;
    CHAR c = 0;
    UCHAR uc = 0;
    SHORT s = 0;
    USHORT us = 0;
    EXPECT_EQ(settings->GetBool("Low", "v", &b, false), S_OK);
    EXPECT_EQ(settings->GetChar("Low", "v", &c, 0), S_OK);
    EXPECT_EQ(settings->GetUChar("Low", "v", &uc, 0), S_OK);
    EXPECT_EQ(settings->GetShort("Low", "v", &s, 0), S_OK);
    EXPECT_EQ(settings->GetUShort("Low", "v", &us, 0), S_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(c, static_cast<CHAR>(0x81));
    EXPECT_EQ(uc, 0x81);
    EXPECT_EQ(s, static_cast<SHORT>(0x8281));
    EXPECT_EQ(us, 0x8281);
}

TEST_F(SettingsStore, AMissingValueGivesItsDefaultAndCreatesOnlyTheFolder)
{
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    // Establishes that the folder is absent, so finding it at the end proves that the reads
    // created it.
    ASSERT_FALSE(KzTestFolderCounts(HKEY_CURRENT_USER, "Fresh\\Folder").has_value());
    LONG value = 0;
    EXPECT_EQ(settings->GetLong("Fresh\\Folder", "missing", &value, -77), S_OK);
    EXPECT_EQ(value, -77);
    char text[8] = {};
    EXPECT_EQ(settings->GetString("Fresh\\Folder", "text", text, sizeof text, "dflt"), S_OK);
    EXPECT_STREQ(text, "dflt");
    CKzTestSetting object(kSettingA, "");
    CKzTestSetting fallback(kSettingA, "fallback", 4);
    EXPECT_EQ(settings->GetSetting("Fresh\\Folder", "object", &object, &fallback), S_OK);
    EXPECT_EQ(object.m_payload, "fallback");
    // The default reaches the output object with its version as well as its payload: 4 comes from
    // fallback, since object was built without one.
    EXPECT_EQ(object.m_readVersion, 4);
    const auto counts = KzTestFolderCounts(HKEY_CURRENT_USER, "Fresh\\Folder");
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->first, 0u) << "no value was written";
    EXPECT_EQ(counts->second, 0u);
}

// ForceKeyCreation is read once, when the manager is built, from HKLM "Software\Orlune\".
struct SForceCase
{
    // The label names the state of the registry value before the manager is built. With present
    // false nothing is written, and type and value go unused.
    const char* label;
    bool present;
    DWORD type;
    DWORD value;
    bool writesBack;
};

TEST_F(SettingsStore, ForceKeyCreationOneWritesTheDefaultBack)
{
    // The last row shows that the flag is not a plain non-zero test: 2 leaves writing back off,
    // just as 0 or a missing value does.
    const SForceCase cases[] = {
        {"absent", false, REG_DWORD, 0, false},
        {"0", true, REG_DWORD, 0, false},
        {"1", true, REG_DWORD, 1, true},
        {"2", true, REG_DWORD, 2, false},
    };
    // Each case needs a manager built after its value is set: the case runs in a child
    // process on a registry of its own.
    for (const SForceCase& row : cases) {
        SCOPED_TRACE(row.label);
        // A fresh registry for each row, so neither the flag nor a value written back in one case
        // can be seen by the next.
        CKzTestLogRegistry registry;
        ASSERT_EQ(registry.Register(KzTestSettingsManagerPath()), S_OK);
        // Failed expectations inside the child do not reach this process by themselves. The lambda
        // returns KzChildFailures() as its result, and the parent turns that into a failure by
        // requiring exit code 0 and no timeout.
        const SKzChildResult child = KzRunInChild(registry.Path(), [&] {
            CKzTestLogCapture capture(registry);
            // Has to come before CoCreateInstance, since the manager built there keeps the flag it
            // finds at that moment.
            if (row.present) {
                EXPECT_TRUE(KzTestSetForceKeyCreation(row.type, &row.value, 4));
            }
            IKzSettingsManager* settings = nullptr;
            EXPECT_EQ(CoCreateInstance(CLSID_KzSettingsManager, nullptr, CLSCTX_INPROC_SERVER, IID_IKzSettingsManager,
                                       reinterpret_cast<void**>(&settings)),
                      S_OK);
            if (!settings)
                return 1;
            bool value = false;
            // The output starts as false and the default is true, so the default is seen to arrive
            // whether or not it is also written back.
            EXPECT_EQ(settings->GetBool("Force", "flag", &value, true), S_OK);
            EXPECT_TRUE(value);
            const auto stored = KzTestReadValue(HKEY_CURRENT_USER, "Force", "flag");
            EXPECT_EQ(stored.has_value(), row.writesBack);
            if (stored) {
                EXPECT_EQ(stored->type, static_cast<DWORD>(REG_DWORD));
                EXPECT_EQ(stored->bytes, DwordBytes(1));
            }
            // The flag was read once: turning it off now changes nothing.
            const DWORD off = 0;
            EXPECT_TRUE(KzTestSetForceKeyCreation(REG_DWORD, &off, 4));
            // A second name that has no value yet, so this read takes the default path again.
            // Reading "flag" once more would find the stored value in the case that writes back
            // and say nothing about the flag.
            ULONG number = 0;
            EXPECT_EQ(settings->GetULong("Force", "number", &number, 9), S_OK);
            EXPECT_EQ(KzTestReadValue(HKEY_CURRENT_USER, "Force", "number").has_value(), row.writesBack);
            settings->Release();
            return KzChildFailures();
        });
        EXPECT_FALSE(child.timedOut);
        EXPECT_EQ(child.exitCode, 0);
    }
}

// With ForceKeyCreation on, the read-only interface still never writes.
TEST_F(SettingsStore, TheReadOnlyInterfaceNeverWritesBack)
{
    const DWORD on = 1;
    // Set before the first interface is requested, because the flag only counts when it is there
    // as the manager is built.
    ASSERT_TRUE(KzTestSetForceKeyCreation(REG_DWORD, &on, 4));
    IKzReadOnlySettingsManager* readOnly = Face<IKzReadOnlySettingsManager>(IID_IKzReadOnlySettingsManager);
    ULONG value = 0;
    // The default is still handed out with S_OK. What differs from the writable interface is only
    // that the registry stays as it was.
    EXPECT_EQ(readOnly->GetULong("RO", "missing", &value, 31), S_OK);
    EXPECT_EQ(value, 31u);
    EXPECT_FALSE(KzTestReadValue(HKEY_CURRENT_USER, "RO", "missing").has_value());
    // The writable interface built on the same store does.
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    // Uses the same folder and name, which the read-only call left missing. This also proves that
    // the flag was in force, without which the check above would pass for the wrong reason.
    EXPECT_EQ(settings->GetULong("RO", "missing", &value, 32), S_OK);
    EXPECT_TRUE(KzTestReadValue(HKEY_CURRENT_USER, "RO", "missing").has_value());
}

// A stored value of another registry type or another size than the type's fails the read
// and leaves the output as it was.
struct SRefusedCase
{
    // One stored form that a given type must refuse. The read function receives both interfaces,
    // and its flag selects one, so a single row covers the writable and the read-only path.
    const char* label;
    DWORD storedType;
    std::vector<BYTE> stored;
    std::function<HRESULT(IKzSettingsManager*, IKzReadOnlySettingsManager*, bool readOnly)> read;
};

// Binds one getter of each interface to a sentinel and a default. T is given explicitly at the
// call, which also selects the matching method signature. The sentinel must differ from the
// default and from the stored bytes, or a touched output would go unnoticed.
template <class T>
std::function<HRESULT(IKzSettingsManager*, IKzReadOnlySettingsManager*, bool)> ReadKeeps(
    HRESULT (IKzSettingsManager::*writable)(LPCSTR, LPCSTR, T*, T),
    HRESULT (IKzReadOnlySettingsManager::*readOnly)(LPCSTR, LPCSTR, T*, T), T sentinel, T defaultValue)
{
    // Captures by value, because the returned function outlives the parameters of ReadKeeps. It
    // checks the output itself and hands the result code back, since the expected code depends on
    // the interface.
    return [=](IKzSettingsManager* w, IKzReadOnlySettingsManager* r, bool useReadOnly) {
        T value = sentinel;
        const HRESULT hr = useReadOnly ? (r->*readOnly)("Bad", "v", &value, defaultValue)
                                       : (w->*writable)("Bad", "v", &value, defaultValue);
        EXPECT_TRUE(value == sentinel) << "the output was touched";
        return hr;
    };
}

// Non-zero filler, so a getter that copied part of a refused value would visibly change the
// sentinel.
std::vector<BYTE> Filled(size_t size)
{
    return std::vector<BYTE>(size, 0x5A);
}

TEST_F(SettingsStore, AWrongStoredTypeOrSizeFailsAndLeavesTheOutput)
{
    using W = IKzSettingsManager;
    using R = IKzReadOnlySettingsManager;
    const GUID sentinelGuid = kSettingB;
    // Some rows have the right size and the wrong type, such as four bytes of REG_BINARY for a
    // long. Others have the right type and a size beside the right one, such as 3 and 5 bytes for
    // a float or 15 and 17 for a GUID. Both conditions must therefore be checked, and a larger
    // value must not be cut down to fit.
    const std::vector<SRefusedCase> cases = {
        {"long from REG_BINARY", REG_BINARY, Filled(4), ReadKeeps<LONG>(&W::GetLong, &R::GetLong, 5, 6)},
        {"unsigned long from REG_QWORD", REG_QWORD, Filled(8), ReadKeeps<ULONG>(&W::GetULong, &R::GetULong, 5, 6)},
        {"bool from REG_SZ", REG_SZ, {'1', 0}, ReadKeeps<bool>(&W::GetBool, &R::GetBool, false, true)},
        {"short from REG_BINARY", REG_BINARY, Filled(4), ReadKeeps<SHORT>(&W::GetShort, &R::GetShort, 5, 6)},
        {"64-bit from REG_DWORD", REG_DWORD, Filled(4), ReadKeeps<LONGLONG>(&W::GetInt64, &R::GetInt64, 5, 6)},
        {"float from 3 bytes", REG_BINARY, Filled(3), ReadKeeps<float>(&W::GetFloat, &R::GetFloat, 5, 6)},
        {"float from 5 bytes", REG_BINARY, Filled(5), ReadKeeps<float>(&W::GetFloat, &R::GetFloat, 5, 6)},
        {"float from REG_DWORD", REG_DWORD, Filled(4), ReadKeeps<float>(&W::GetFloat, &R::GetFloat, 5, 6)},
        {"double from 4 bytes", REG_BINARY, Filled(4), ReadKeeps<double>(&W::GetDouble, &R::GetDouble, 5, 6)},
        {"double from 16 bytes", REG_BINARY, Filled(16), ReadKeeps<double>(&W::GetDouble, &R::GetDouble, 5, 6)},
        {"long double from 10 bytes", REG_BINARY, Filled(10),
         ReadKeeps<long double>(&W::GetLongDouble, &R::GetLongDouble, 5, 6)},
        {"GUID from 15 bytes", REG_BINARY, Filled(15),
         ReadKeeps<GUID>(&W::GetGuid, &R::GetGuid, sentinelGuid, GUID_NULL)},
        {"GUID from 17 bytes", REG_BINARY, Filled(17),
         ReadKeeps<GUID>(&W::GetGuid, &R::GetGuid, sentinelGuid, GUID_NULL)},
        {"GUID from 64 bytes", REG_BINARY, Filled(64),
         ReadKeeps<GUID>(&W::GetGuid, &R::GetGuid, sentinelGuid, GUID_NULL)},
    };
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    IKzReadOnlySettingsManager* readOnly = Face<IKzReadOnlySettingsManager>(IID_IKzReadOnlySettingsManager);
    for (const SRefusedCase& row : cases) {
        SCOPED_TRACE(row.label);
        // Every row overwrites the same value, because the functions made by ReadKeeps read the
        // fixed place "Bad", "v".
        ASSERT_TRUE(KzTestWriteValue(HKEY_CURRENT_USER, "Bad", "v", row.storedType, row.stored.data(),
                                     static_cast<DWORD>(row.stored.size())));
        // An unusable stored value is not treated as a missing one: the default is not handed out.
        // The two interfaces report the same refusal with different codes, and callers of each may
        // depend on its own.
        EXPECT_EQ(row.read(settings, readOnly, false), KZ_E_FAIL);
        EXPECT_EQ(row.read(settings, readOnly, true), KZ_E_NOT_FOUND);
    }
}

TEST_F(SettingsStore, ANarrowTextReadTakesAnyStoredTypeAndEndsTerminated)
{
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    // Fills the whole buffer with '#' but announces only bufferBytes of it. On failure all 16
    // bytes are compared, so a partial copy and a write beyond the announced size are both caught.
    const auto Read = [&](size_t bufferBytes, HRESULT expected, const char* expectedText) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        // Inside the lambda this leaves only the lambda and not the test.
        ASSERT_LE(bufferBytes, sizeof buffer);
        EXPECT_EQ(settings->GetString("Text", "v", buffer, bufferBytes, "default"), expected);
        if (expected == S_OK) {
            EXPECT_STREQ(buffer, expectedText);
        } else {
            EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, '#')) << "the buffer was touched";
        }
    };
    // A REG_DWORD gives its 4 bytes.
    const DWORD abc = 0x00636261;
    // In little-endian order the bytes are 61 62 63 00, which is "abc" with its terminator already
    // in place, so a buffer of four is enough.
    ASSERT_TRUE(KzTestWriteValue(HKEY_CURRENT_USER, "Text", "v", REG_DWORD, &abc, 4));
    Read(4, S_OK, "abc");
    // Four bytes without a zero: terminated after them when the buffer has room.
    const DWORD abcd = 0x64636261;
    ASSERT_TRUE(KzTestWriteValue(HKEY_CURRENT_USER, "Text", "v", REG_DWORD, &abcd, 4));
    Read(5, S_OK, "abcd");
    // The four characters would fit, but the terminator would not. The read fails instead of
    // handing out an unterminated text.
    Read(4, KZ_E_FAIL, nullptr);
    // A REG_SZ stored without its terminator.
    ASSERT_TRUE(KzTestWriteValue(HKEY_CURRENT_USER, "Text", "v", REG_SZ, "quor", 4));
    Read(5, S_OK, "quor");
    Read(4, KZ_E_FAIL, nullptr);
    // With its terminator: a buffer of exactly its size is enough, one byte less fails.
    ASSERT_EQ(settings->SetString("Text", "v", "quor", false), S_OK);
    Read(5, S_OK, "quor");
    Read(4, KZ_E_FAIL, nullptr);
    // An empty stored value is the empty text.
    ASSERT_TRUE(KzTestWriteValue(HKEY_CURRENT_USER, "Text", "v", REG_BINARY, "", 0));
    // One byte is enough, as only the terminator has to be written.
    Read(1, S_OK, "");
}

TEST_F(SettingsStore, AWideTextReadEndsWithAZeroCharacterInsideTheBuffer)
{
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    // The size is counted in characters here, whereas GetString counts bytes. The buffer has eight
    // characters whatever size is announced, so the failure check also covers the part beyond that
    // size.
    const auto Read = [&](size_t bufferChars, HRESULT expected, const std::u16string& expectedText) {
        WCHAR buffer[8];
        for (WCHAR& c : buffer)
            c = u'#';
        EXPECT_EQ(settings->GetWideString("Wide", "v", buffer, bufferChars, u"default"), expected);
        if (expected == S_OK) {
            EXPECT_EQ(std::u16string(buffer), expectedText);
        } else {
            EXPECT_EQ(std::u16string(buffer, 8), std::u16string(8, u'#')) << "the buffer was touched";
        }
    };
    // Stored without a terminator.
    ASSERT_TRUE(KzTestWriteWideValue(HKEY_CURRENT_USER, "Wide", u"v", REG_SZ, u"abc", 6));
    // Six stored bytes are three characters; the terminator added by the read makes four.
    Read(4, S_OK, u"abc");
    Read(3, KZ_E_FAIL, u"");
    // Stored with it.
    ASSERT_EQ(settings->SetWideString("Wide", "v", u"abc", false), S_OK);
    Read(4, S_OK, u"abc");
    Read(3, KZ_E_FAIL, u"");
    // An odd number of bytes is no wide text.
    ASSERT_TRUE(KzTestWriteWideValue(HKEY_CURRENT_USER, "Wide", u"v", REG_BINARY, "abc", 3));
    // The buffer has ample room, so the failure comes from the three-byte length alone.
    Read(8, KZ_E_FAIL, u"");
    // The default: handed out only when it fits.
    WCHAR small[4];
    // "default" takes eight characters with its terminator. Four are too few, and the read fails
    // instead of cutting the text; the buffer of eight below is an exact fit.
    EXPECT_EQ(settings->GetWideString("Wide", "missing", small, 4, u"default"), KZ_E_FAIL);
    WCHAR large[8];
    EXPECT_EQ(settings->GetWideString("Wide", "missing", large, 8, u"default"), S_OK);
    EXPECT_EQ(std::u16string(large), u"default");
}

TEST_F(SettingsStore, AWideValueNameIsLimitedTo256Characters)
{
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    // The limit does not count a terminator: 256 characters pass and 257 fail. The names are plain
    // ASCII, so bytes and characters agree in number.
    const std::string longest(256, 'n');
    const std::string tooLong(257, 'n');
    EXPECT_EQ(settings->SetWideString("Wide", longest.c_str(), u"fits", false), S_OK);
    EXPECT_EQ(settings->SetWideString("Wide", tooLong.c_str(), u"too long", false), KZ_E_FAIL);
    WCHAR buffer[8];
    // The name is refused before the default comes into play: "d" would fit in the buffer and is
    // still not handed out.
    EXPECT_EQ(settings->GetWideString("Wide", tooLong.c_str(), buffer, 8, u"d"), KZ_E_FAIL);
}

TEST_F(SettingsStore, ADefaultTextLongerThanTheBufferFails)
{
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // Seven bytes hold the letters of "default" but not its terminator, so the call fails and
    // leaves the buffer alone. Eight are enough.
    EXPECT_EQ(settings->GetString("Text", "missing", buffer, 7, "default"), KZ_E_FAIL);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(settings->GetString("Text", "missing", buffer, 8, "default"), S_OK);
    EXPECT_STREQ(buffer, "default");
}

TEST_F(SettingsStore, ASettingsObjectLoadsOnlyABlobOfItsOwnIdentifier)
{
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    // Stored under kSettingB and then requested through an object of kSettingA, so the value
    // exists and has a valid form but belongs to another kind.
    CKzTestSetting written(kSettingB, "other kind", 7);
    ASSERT_EQ(settings->SetSetting("Obj", "v", &written, false), S_OK);
    CKzTestSetting mine(kSettingA, "untouched");
    CKzTestSetting fallback(kSettingA, "default");
    EXPECT_EQ(settings->GetSetting("Obj", "v", &mine, &fallback), KZ_E_FAIL);
    // The identifier is compared before the object is asked to load anything, so a foreign blob
    // never reaches its reading code. The default is not used as a substitute either.
    EXPECT_EQ(mine.m_reads, 0);
    EXPECT_EQ(mine.m_payload, "untouched");
    // Its own kind loads, with the stored version byte.
    CKzTestSetting same(kSettingB, "");
    // The fallback here is of the other kind, which does not matter as long as a stored value is
    // found and loaded.
    EXPECT_EQ(settings->GetSetting("Obj", "v", &same, &fallback), S_OK);
    EXPECT_EQ(same.m_payload, "other kind");
    EXPECT_EQ(same.m_readVersion, 7);
}

TEST_F(SettingsStore, ABlobShorterThanItsHeaderOrOfAnotherTypeIsRefused)
{
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    CKzTestSetting object(kSettingA, "untouched");
    CKzTestSetting fallback(kSettingA, "default");
    // The identifier alone, without the version byte.
    const std::vector<BYTE> identifierOnly = KzTestBytes(kSettingA);
    // A blob starts with the 16-byte identifier and one version byte, so 17 bytes is the least
    // that can load. These 16 are one short although the identifier matches.
    ASSERT_TRUE(KzTestWriteValue(HKEY_CURRENT_USER, "Obj", "short", REG_BINARY, identifierOnly.data(), 16));
    EXPECT_EQ(settings->GetSetting("Obj", "short", &object, &fallback), KZ_E_FAIL);
    // A header with no payload is a valid blob.
    std::vector<BYTE> header = identifierOnly;
    header.push_back(2);
    ASSERT_TRUE(KzTestWriteValue(HKEY_CURRENT_USER, "Obj", "header", REG_BINARY, header.data(), 17));
    // Starts with a payload of its own, so the empty one seen afterwards must come from the load.
    CKzTestSetting empty(kSettingA, "x");
    EXPECT_EQ(settings->GetSetting("Obj", "header", &empty, &fallback), S_OK);
    EXPECT_EQ(empty.m_payload, "");
    EXPECT_EQ(empty.m_readVersion, 2);
    ASSERT_TRUE(KzTestWriteValue(HKEY_CURRENT_USER, "Obj", "dword", REG_DWORD, "\1\0\0\0", 4));
    EXPECT_EQ(settings->GetSetting("Obj", "dword", &object, &fallback), KZ_E_FAIL);
    // The same object went through the too short blob and the REG_DWORD value. A count of zero
    // covers both refusals.
    EXPECT_EQ(object.m_reads, 0);
}

// UpdateSetting loads the stored object, calls Modify on it and writes it back if that succeeds.
// The steps below build on each other: "v" keeps its first content until the third one replaces
// it.
TEST_F(SettingsStore, UpdateSettingStoresAgainOnlyWhenModifySucceeds)
{
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    // The base Modify fails: S_OK, nothing written, the object loaded.
    CKzTestSetting stored(kSettingA, "stored");
    ASSERT_EQ(settings->SetSetting("Upd", "v", &stored, false), S_OK);
    CKzTestSetting object(kSettingA, "mine");
    EXPECT_EQ(settings->UpdateSetting("Upd", "v", &object), S_OK);
    EXPECT_EQ(object.m_payload, "stored");
    EXPECT_EQ(object.m_modifyCalls, 1);
    EXPECT_EQ(KzTestReadValue(HKEY_CURRENT_USER, "Upd", "v")->bytes, stored.Blob());
    // Missing, ForceKeyCreation off: the object is its own default; nothing is written.
    CKzTestSetting lone(kSettingA, "lone");
    EXPECT_EQ(settings->UpdateSetting("Upd", "missing", &lone), S_OK);
    EXPECT_EQ(lone.m_payload, "lone");
    EXPECT_FALSE(KzTestReadValue(HKEY_CURRENT_USER, "Upd", "missing").has_value());
    // A Modify that succeeds stores the modified object.
    CKzTestSetting upgrading(kSettingA, "", 0, true);
    EXPECT_EQ(settings->UpdateSetting("Upd", "v", &upgrading), S_OK);
    EXPECT_EQ(upgrading.m_payload, "stored+");
    EXPECT_EQ(KzTestReadValue(HKEY_CURRENT_USER, "Upd", "v")->bytes, upgrading.Blob());
    // Another identifier: the read fails, nothing is modified.
    CKzTestSetting foreign(kSettingB, "", 0, true);
    // This object's Modify would succeed as well, so the call count of zero shows that the failed
    // read ends the operation before Modify is reached.
    EXPECT_EQ(settings->UpdateSetting("Upd", "v", &foreign), KZ_E_FAIL);
    EXPECT_EQ(foreign.m_modifyCalls, 0);
}

TEST_F(SettingsStore, UpdateSettingWritesAMissingObjectWithForceKeyCreation)
{
    const DWORD on = 1;
    ASSERT_TRUE(KzTestSetForceKeyCreation(REG_DWORD, &on, 4));
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    // Built without the argument that lets Modify succeed, so the value found afterwards comes
    // from writing the default back and not from a modification.
    CKzTestSetting lone(kSettingA, "lone", 3);
    EXPECT_EQ(settings->UpdateSetting("Upd", "missing", &lone), S_OK);
    const auto stored = KzTestReadValue(HKEY_CURRENT_USER, "Upd", "missing");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->bytes, lone.Blob());
}

TEST_F(SettingsStore, GetValueSizeNeverCreatesTheFolder)
{
    IKzSettingsManager2* settings = Manager();
    ASSERT_EQ(settings->SetString("Size", "text", "abc", false, true), S_OK);
    ASSERT_EQ(settings->SetUInt64("Size", "wide", 1, false, false), S_OK);
    ASSERT_TRUE(KzTestWriteValue(HKEY_CURRENT_USER, "Size", "multi", REG_MULTI_SZ, "a\0b\0", 5));
    // A value that none of the calls should return, so that the zero expected after a failure is
    // seen to be written by the call. It is set again before the missing folder is tried.
    size_t size = 99;
    EXPECT_EQ(settings->GetValueSize("Size", "text", &size, true), S_OK);
    // The size is that of the stored data, so the terminator counts: three letters and a zero.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(settings->GetValueSize("Size", "wide", &size, false), S_OK);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(settings->GetValueSize("Size", "multi", &size, true), S_OK);
    // The literal holds a, 0, b, 0 and its own closing zero, which makes the five bytes stored
    // above. The reported size is one larger.
    EXPECT_EQ(size, 6u) << "one more for a multi-string value";
    EXPECT_EQ(settings->GetValueSize("Size", "missing", &size, true), KZ_E_FAIL);
    EXPECT_EQ(size, 0u);
    size = 99;
    EXPECT_EQ(settings->GetValueSize("Nowhere", "v", &size, true), KZ_E_FAIL);
    EXPECT_EQ(size, 0u);
    // Differs from the value getters, which create the folder they look in even when they only
    // hand out the default.
    EXPECT_FALSE(KzTestFolderCounts(HKEY_CURRENT_USER, "Nowhere").has_value());
}

// Each call has one argument wrong and the others usable, so the code can be traced to that
// argument. A default is required even though it might not be needed, and a buffer size of zero is
// refused like a null buffer.
TEST_F(SettingsStore, MissingArgumentsAreInvalidParameters)
{
    IKzSettingsManager2* s = Manager();
    bool b = false;
    char text[4];
    WCHAR wide[4];
    size_t size = 0;
    CKzTestSetting object(kSettingA, "");
    IKzFolderEnumerator* enumerator = nullptr;
    EXPECT_EQ(s->GetBool(nullptr, "n", &b, false, true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->GetBool("p", nullptr, &b, false, true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->GetBool("p", "n", nullptr, false, true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->GetString("p", "n", nullptr, 4, "", true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->GetString("p", "n", text, 0, "", true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->GetString("p", "n", text, 4, nullptr, true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->GetWideString("p", "n", wide, 0, u"", true), KZ_E_INVALID_PARAMETER);
    // A count of SIZE_MAX characters cannot be expressed in bytes: doubled, it wraps around. It
    // must be refused before such a size is computed and used.
    EXPECT_EQ(s->GetWideString("p", "n", wide, SIZE_MAX, u"", true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->GetWideString("p", "n", wide, 4, nullptr, true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->GetSetting("p", "n", &object, nullptr, true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->GetSetting("p", "n", nullptr, &object, true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->UpdateSetting("p", "n", nullptr, true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->GetValueSize("p", "n", nullptr, true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->SetString("p", "n", nullptr, false, true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->SetWideString("p", "n", nullptr, false, true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->SetSetting("p", "n", nullptr, false, true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->SetULong(nullptr, "n", 1, false, true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->GetFolderEnumerator(nullptr, &enumerator, true), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(s->GetFolderEnumerator("p", nullptr, true), KZ_E_INVALID_PARAMETER);
    IKzReadOnlySettingsManager* readOnly = Face<IKzReadOnlySettingsManager>(IID_IKzReadOnlySettingsManager);
    EXPECT_EQ(readOnly->GetString("p", "n", text, 4, nullptr), KZ_E_INVALID_PARAMETER);
    // The contrast to the lines above: all arguments are there and the value is merely missing,
    // which gives KZ_E_FAIL.
    EXPECT_EQ(readOnly->GetValueSize("p", "n", &size), KZ_E_FAIL);
}

// IKzSettingsManager, IKzPerUserSettingsManager and IKzReadOnlySettingsManager read and
// write HKEY_CURRENT_USER; IKzSettingsManager2 chooses per call.
TEST_F(SettingsStore, TheInterfacesAnswerTheirHives)
{
    // The same folder and name hold a different number in each hive, so the value read tells which
    // hive answered.
    const DWORD machine = 1;
    const DWORD user = 2;
    ASSERT_TRUE(KzTestWriteValue(HKEY_LOCAL_MACHINE, "Hive", "v", REG_DWORD, &machine, 4));
    ASSERT_TRUE(KzTestWriteValue(HKEY_CURRENT_USER, "Hive", "v", REG_DWORD, &user, 4));
    IKzSettingsManager2* settings2 = Manager();
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    IKzPerUserSettingsManager* perUser = Face<IKzPerUserSettingsManager>(IID_IKzPerUserSettingsManager);
    IKzReadOnlySettingsManager* readOnly = Face<IKzReadOnlySettingsManager>(IID_IKzReadOnlySettingsManager);
    ULONG value = 0;
    EXPECT_EQ(settings->GetULong("Hive", "v", &value, 0), S_OK);
    EXPECT_EQ(value, user);
    EXPECT_EQ(perUser->GetULong("Hive", "v", &value, 0), S_OK);
    EXPECT_EQ(value, user);
    EXPECT_EQ(readOnly->GetULong("Hive", "v", &value, 0), S_OK);
    EXPECT_EQ(value, user);
    EXPECT_EQ(settings2->GetULong("Hive", "v", &value, 0, false), S_OK);
    EXPECT_EQ(value, machine);
    EXPECT_EQ(settings2->GetULong("Hive", "v", &value, 0, true), S_OK);
    EXPECT_EQ(value, user);
    // Each interface writes under a name of its own, so the lookups below can tell the two writes
    // apart.
    ASSERT_EQ(settings->SetULong("Hive", "a", 10, false), S_OK);
    ASSERT_EQ(perUser->SetULong("Hive", "b", 11, false), S_OK);
    EXPECT_TRUE(KzTestReadValue(HKEY_CURRENT_USER, "Hive", "a").has_value());
    EXPECT_TRUE(KzTestReadValue(HKEY_CURRENT_USER, "Hive", "b").has_value());
    EXPECT_FALSE(KzTestReadValue(HKEY_LOCAL_MACHINE, "Hive", "a").has_value());
    EXPECT_FALSE(KzTestReadValue(HKEY_LOCAL_MACHINE, "Hive", "b").has_value());
}

// A folder of HKLM that cannot be opened for writing fails every getter, even with a default.
TEST_F(SettingsStore, AFolderThatCannotBeOpenedFailsEveryGetter)
{
    IKzSettingsManager2* settings = Manager();
    // Set after the manager was obtained, so the denial has to take effect on a manager that
    // already exists.
    setenv("KZ_REGISTRY_DENY_HKLM_WRITES", "1", 1);
    ULONG value = 5;
    // The getter opens the folder in a way that needs write access, so the denial makes even a
    // read fail. The output keeps its 5 and does not become the default 9.
    EXPECT_EQ(settings->GetULong("Denied", "v", &value, 9, false), KZ_E_FAIL);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(settings->SetULong("Denied", "v", 1, false, false), KZ_E_FAIL);
    // HKCU is not affected.
    EXPECT_EQ(settings->GetULong("Denied", "v", &value, 9, true), S_OK);
    EXPECT_EQ(value, 9u);
    // The variable belongs to the whole process, and leaving it set would make HKLM writes fail in
    // tests that run later. The checks since setenv are EXPECT, so a failed one still reaches this
    // line.
    unsetenv("KZ_REGISTRY_DENY_HKLM_WRITES");
}

// Requests up to count names and returns those delivered, sorted, so the tests do not depend on
// the order of enumeration. With three folders left and a count of 5 it returns three names.
std::vector<std::string> NextAll(IKzFolderEnumerator* enumerator, UINT count, HRESULT expected)
{
    std::vector<std::string> names(count);
    // An absurd starting number, so a call that forgets to report its count fails the check that
    // follows.
    UINT fetched = 12345;
    EXPECT_EQ(enumerator->Next(count, names.data(), &fetched), expected);
    EXPECT_LE(fetched, count);
    // Drops the unused strings at the end. A count above the request is not used as a size, so the
    // list then becomes empty and the test goes on with a failure recorded.
    names.resize(fetched <= count ? fetched : 0);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SettingsStore, TheFolderEnumeratorListsSubFolders)
{
    // Much longer than the other names, to show that an enumerated name is not cut short.
    const std::string longName(200, 'L');
    for (const std::string& sub : {std::string("A"), std::string("B"), longName})
        ASSERT_TRUE(KzTestCreateFolder(HKEY_LOCAL_MACHINE, "Enum\\" + sub));
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    IKzFolderEnumerator* enumerator = nullptr;
    ASSERT_EQ(settings->GetFolderEnumerator("Enum", &enumerator), S_OK);
    ASSERT_NE(enumerator, nullptr);
    // A batch that is only partly filled still returns S_OK. The end is reported by the next call,
    // which delivers nothing, so a caller must go by the fetched count and not by the code alone.
    EXPECT_EQ(NextAll(enumerator, 5, S_OK), (std::vector<std::string>{"A", "B", longName}));
    EXPECT_EQ(NextAll(enumerator, 5, KZ_E_END_OF_ENUM), std::vector<std::string>{});
    // Reset, then one by one; Skip passes one over.
    EXPECT_EQ(enumerator->Reset(), S_OK);
    EXPECT_EQ(NextAll(enumerator, 2, S_OK).size(), 2u);
    EXPECT_EQ(NextAll(enumerator, 1, S_OK).size(), 1u);
    EXPECT_EQ(enumerator->Reset(), S_OK);
    EXPECT_EQ(enumerator->Skip(1), S_OK);
    EXPECT_EQ(NextAll(enumerator, 5, S_OK).size(), 2u);
    // Skipping past the end is not an error in itself; the following Next reports that nothing is
    // left.
    EXPECT_EQ(enumerator->Skip(10), S_OK);
    EXPECT_EQ(NextAll(enumerator, 1, KZ_E_END_OF_ENUM).size(), 0u);
    // fetched may be null; no names with a count needs none.
    EXPECT_EQ(enumerator->Reset(), S_OK);
    std::string one;
    EXPECT_EQ(enumerator->Next(1, &one, nullptr), S_OK);
    EXPECT_EQ(enumerator->Next(1, nullptr, nullptr), KZ_E_INVALID_PARAMETER);
    // It answers IUnknown only.
    IUnknown* unknown = nullptr;
    EXPECT_EQ(enumerator->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    unknown->Release();
    void* other = nullptr;
    EXPECT_EQ(enumerator->QueryInterface(IID_IKzSettingsManager, &other), E_NOINTERFACE);
    // The reference from QueryInterface was released above, so this drops the last one. A count
    // other than zero would mean that one of the calls kept a reference.
    EXPECT_EQ(enumerator->Release(), 0u);
}

// Enumeration does not follow the hive of the values. IKzSettingsManager and
// IKzReadOnlySettingsManager read values from HKCU but list the folders of HKLM; only the per-user
// interface lists HKCU by itself, and IKzSettingsManager2 goes by its argument.
TEST_F(SettingsStore, EachInterfaceEnumeratesItsHive)
{
    ASSERT_TRUE(KzTestCreateFolder(HKEY_LOCAL_MACHINE, "Hives\\Machine"));
    ASSERT_TRUE(KzTestCreateFolder(HKEY_CURRENT_USER, "Hives\\User"));
    // Takes over the caller's reference and releases it after reading, so e can be filled again by
    // the next call without a leak.
    const auto Names = [](IKzFolderEnumerator* enumerator) {
        std::vector<std::string> names = NextAll(enumerator, 4, S_OK);
        enumerator->Release();
        return names;
    };
    IKzFolderEnumerator* e = nullptr;
    ASSERT_EQ(Face<IKzSettingsManager>(IID_IKzSettingsManager)->GetFolderEnumerator("Hives", &e), S_OK);
    EXPECT_EQ(Names(e), std::vector<std::string>{"Machine"});
    ASSERT_EQ(Face<IKzReadOnlySettingsManager>(IID_IKzReadOnlySettingsManager)->GetFolderEnumerator("Hives", &e),
              S_OK);
    EXPECT_EQ(Names(e), std::vector<std::string>{"Machine"});
    ASSERT_EQ(Face<IKzPerUserSettingsManager>(IID_IKzPerUserSettingsManager)->GetFolderEnumerator("Hives", &e), S_OK);
    EXPECT_EQ(Names(e), std::vector<std::string>{"User"});
    ASSERT_EQ(Manager()->GetFolderEnumerator("Hives", &e, true), S_OK);
    EXPECT_EQ(Names(e), std::vector<std::string>{"User"});
    ASSERT_EQ(Manager()->GetFolderEnumerator("Hives", &e, false), S_OK);
    EXPECT_EQ(Names(e), std::vector<std::string>{"Machine"});
}

TEST_F(SettingsStore, AnEnumeratorOfAFolderThatCannotBeOpenedIsNotInitialized)
{
    IKzSettingsManager* settings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
    setenv("KZ_REGISTRY_DENY_HKLM_WRITES", "1", 1);
    IKzFolderEnumerator* enumerator = nullptr;
    // Creating the enumerator succeeds although its folder cannot be opened. A caller sees the
    // failure only when it uses the enumerator.
    ASSERT_EQ(settings->GetFolderEnumerator("Never\\Created", &enumerator), S_OK);
    // Lifted before the enumerator is used. The calls below still fail, so the folder is opened
    // when the enumerator is created and not tried again later, not even by Reset.
    unsetenv("KZ_REGISTRY_DENY_HKLM_WRITES");
    ASSERT_NE(enumerator, nullptr);
    std::string names[2];
    UINT fetched = 7;
    EXPECT_EQ(enumerator->Next(2, names, &fetched), KZ_E_NOT_INITIALIZED);
    // The count is set to zero on this failure too, so a caller that looks only at the count finds
    // no names.
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(enumerator->Skip(1), KZ_E_NOT_INITIALIZED);
    EXPECT_EQ(enumerator->Reset(), KZ_E_NOT_INITIALIZED);
    enumerator->Release();
}

// --- The object ---

IUnknown* Identity(IUnknown* object)
{
    // COM requires that a query for IUnknown gives the same pointer whichever interface of an
    // object it is made through, so comparing these pointers tells whether two interfaces belong
    // to one object.
    IUnknown* identity = nullptr;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
        return nullptr;
    // Gives the reference back at once. The returned pointer is borrowed and holds only as long as
    // the caller keeps another reference to the object.
    identity->Release();
    return identity;
}

TEST_F(SettingsStore, OneObjectPerProcessBehindEveryInterface)
{
    IUnknown* first = Identity(Manager());
    ASSERT_NE(first, nullptr);
    for (REFIID iid : {IID_IKzSettingsManager, IID_IKzPerUserSettingsManager, IID_IKzReadOnlySettingsManager,
                       IID_IKzSettingsManager2, IID_IKzManagerInitializer}) {
        IUnknown* other = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_KzSettingsManager, nullptr, CLSCTX_INPROC_SERVER, iid,
                                   reinterpret_cast<void**>(&other)),
                  S_OK);
        EXPECT_EQ(Identity(other), first);
        other->Release();
    }
    // No outer object can own the object that the whole process shares.
    IUnknown* aggregated = nullptr;
    // Asks for IID_IUnknown, the one interface COM allows when an outer object is given, so the
    // refusal can only be about aggregation itself.
    EXPECT_EQ(CoCreateInstance(CLSID_KzSettingsManager, first, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&aggregated)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregated, nullptr);
    void* none = nullptr;
    EXPECT_EQ(first->QueryInterface(kUnknownInterface, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
}

TEST_F(SettingsStore, AfterTheLastReleaseANewObjectIsBuilt)
{
    // Created directly instead of through Manager(), so that this test owns the references and can
    // bring the count down to zero itself.
    IKzSettingsManager* settings = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KzSettingsManager, nullptr, CLSCTX_INPROC_SERVER, IID_IKzSettingsManager,
                               reinterpret_cast<void**>(&settings)),
              S_OK);
    IKzManagerInitializer* initializer = nullptr;
    ASSERT_EQ(settings->QueryInterface(IID_IKzManagerInitializer, reinterpret_cast<void**>(&initializer)), S_OK);
    EXPECT_EQ(initializer->Initialize(), S_OK);
    // Initialize works once per object; the second call is refused. That makes it a usable sign
    // further down of whether the object is a new one.
    EXPECT_EQ(initializer->Initialize(), KZ_E_FAIL);
    // Both pointers hold references to the same object, so this one has to go first for the next
    // Release to return zero.
    initializer->Release();
    EXPECT_EQ(settings->Release(), 0u);
    // A new object: its Initialize is a first call again.
    EXPECT_EQ(Initialize(), S_OK);
}

} // namespace
