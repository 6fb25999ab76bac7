// The device enumerator against the emulated machine: the board family rule, the
// interface-class walk filtered by family and board, and the board walk over every
// present device.
#include <KzqDeviceEnumeratorWin.h>
#include <KzResultCodes.h>

#include <cstring>

#include "KzqDeviceTestMachine.h"

namespace {

// The size field is filled in correctly here, so a test that wants it wrong spells the record out
// itself.
SKzqProfileIdentification Profile(ULONG type, ULONG board = 0)
{
    return {KZQ_PROFILE_IDENTIFICATION_SIZE, type, board};
}

TEST(BoardFamily, RegisteredBoardsAreTakenByTheirFamilies)
{
    // The rule has three ways to match. Pemba1000 takes Pemba1000IO because the board name
    // contains the family name, Pemba1000DX takes it through the alias table, and PembaBelmo
    // matches itself. Aliases run one way: RindoDX takes a Rindo board, but Rindo does not take
    // RindoDX. Comparison is case-sensitive, so pemba1000 fails, and the empty family is turned
    // away before the substring search, which would otherwise find it in any name.
    struct Case
    {
        const char* family;
        const char* board;
        bool match;
    } cases[] = {
        {"Pemba1000", "Pemba1000IO", true},     {"Pemba1000IO", "Pemba1000IO", true},
        {"Pemba1000DX", "Pemba1000IO", true},   {"PembaBelmo", "PembaBelmo", true},
        {"PembaBelmoFX", "PembaBelmo", true},   {"PembaBelmoDX", "PembaBelmo", true},
        {"PembaBelmoDX with GPU Playback", "PembaBelmo", true},
        {"PembaLE", "PembaBelmo", false},       {"Kavu", "Kavu2", false},
        {"Zentro", "Zentroio", false},          {"Kavu2DX", "Kavu2", true},
        {"RindoFX", "Pemba1000FX", true},       {"Pemba1000", "Pemba1000FX", true},
        {"Rindo", "RindoDX", false},            {"pemba1000", "Pemba1000IO", false},
        {"", "Pemba1000IO", false},             {"Kavuwith GPU Playback", "Kavu", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsBoardOfFamily(c.family, c.board), c.match) << c.family << " / " << c.board;
}

TEST(DeviceEnumeratorProfile, TheProfileRecordChoosesTheFamily)
{
    // The profile type is an index into the family table, whose rows run from 0 to 36, so 36 is
    // the last one accepted and 37 is one past the end. The last row has a good type but a wrong
    // size, which is enough to refuse it. A refused profile leaves the family name empty.
    struct Case
    {
        SKzqProfileIdentification profile;
        HRESULT result;
        const char* family;
    } cases[] = {
        {Profile(3, 2), S_OK, "Pemba1000IO"},
        {Profile(36), S_OK, "PembaBelmo2 Plus"},
        {Profile(0), S_OK, "Not supported"},
        {Profile(37), E_FAIL, ""},
        {{523, 3, 0}, E_FAIL, ""},
    };
    for (const Case& c : cases)
    {
        // S_FALSE is neither of the expected results, so a constructor that left hr alone would
        // fail the check.
        HRESULT hr = S_FALSE;
        CKzqDeviceEnumeratorWin enumerator(&c.profile, &hr);
        EXPECT_EQ(hr, c.result) << c.profile.ulProfileType;
        EXPECT_EQ(enumerator.GetFamilyName(), c.family);
    }
    HRESULT hr = S_FALSE;
    CKzqDeviceEnumeratorWin none(nullptr, &hr);
    EXPECT_EQ(hr, E_FAIL);
}

class DeviceEnumerator : public CKzqDeviceMachineTest
{
protected:
    // The device numbers (the test devices' tags) the enumerator lists for a class.
    static std::vector<ULONG> Listed(CKzqDeviceEnumeratorWin& enumerator, REFGUID c)
    {
        ULONG count = 0;
        EXPECT_EQ(enumerator.GetDeviceCount(c, &count), S_OK);
        std::vector<ULONG> out;
        for (ULONG i = 0; i < count; ++i)
        {
            // A fresh record for each index, with its size set, because the enumerator refuses a
            // record whose dwSize is wrong.
            SKzqDeviceDescription d{};
            d.dwSize = KZQ_DEVICE_DESCRIPTION_SIZE;
            EXPECT_EQ(enumerator.GetDeviceDescription(c, i, &d), S_OK);
            // The configuration writes each device's tag as its DeviceNumber value, so the numbers
            // collected here are tags.
            out.push_back(d.ulDeviceNumber);
        }
        return out;
    }
};

TEST_F(DeviceEnumerator, WithoutAKernelNoClassHasDevices)
{
    // Boot is not called here. The enumerator must still construct and answer S_OK with no
    // devices, both for an interface class and for the board walk.
    HRESULT hr = E_FAIL;
    const SKzqProfileIdentification profile = Profile(3);
    CKzqDeviceEnumeratorWin enumerator(&profile, &hr);
    ASSERT_EQ(hr, S_OK);
    for (const GUID& c : {kKzqTestClasses[keKzqTestMiscellaneous], GUID_KzqBoardEnumeration})
    {
        // Starts away from zero, so the check below proves that the count was written.
        ULONG count = 7;
        EXPECT_EQ(enumerator.GetDeviceCount(c, &count), S_OK);
        EXPECT_EQ(count, 0u);
    }
}

TEST_F(DeviceEnumerator, AnInterfaceClassListsTheDevicesOfTheFamilyAndBoard)
{
    const unsigned misc = KzqTestClassBit(keKzqTestMiscellaneous);
    // Devices 1 and 2 differ by board number alone. Device 7 would suit the Pemba1000IO family but
    // publishes another interface class, so it stays out of each list below.
    Boot({{1, misc, "Pemba1000IO", 0},
          {2, misc, "Pemba1000IO", 1},
          {3, misc, "PembaBelmo", 1},
          {4, misc, "Kavu2", 1},
          {5, misc, "Kavu", 1},
          {6, misc, "Pemba1000IO", 1, "", "Device", "ROOT\\KzqTest", "", false},  // no registry values
          {7, KzqTestClassBit(keKzqTestPrivate), "Pemba1000IO", 1}});
    const GUID& c = kKzqTestClasses[keKzqTestMiscellaneous];
    // A device must pass both filters, family and board number. Profile 2 is Pemba1000, which
    // takes the Pemba1000IO boards 1 and 2, and board number 1 then leaves device 2. Profile 10 is
    // PembaLE, which takes none of the booted names.
    struct Case
    {
        ULONG profileType;
        ULONG board;
        std::vector<ULONG> listed;
    } cases[] = {
        {2, 1, {2}},        // Pemba1000
        {3, 0, {1}},        // Pemba1000IO
        {8, 1, {2}},        // Pemba1000DX
        {6, 1, {3}},        // PembaBelmoFX
        {25, 1, {3}},       // PembaBelmoDX with GPU Playback
        {10, 1, {}},        // PembaLE
        {20, 1, {5}},       // Kavu, not Kavu2
        {29, 1, {4}},       // Kavu2
        {21, 1, {5}},       // KavuDX with GPU Playback
    };
    for (const Case& k : cases)
    {
        HRESULT hr = E_FAIL;
        const SKzqProfileIdentification profile = Profile(k.profileType, k.board);
        CKzqDeviceEnumeratorWin enumerator(&profile, &hr);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(Listed(enumerator, c), k.listed) << "profile " << k.profileType;
    }

    // Without a family every device with its values is listed.
    HRESULT hr = E_FAIL;
    CKzqDeviceEnumeratorWin all(&hr);
    EXPECT_EQ(Listed(all, c), (std::vector<ULONG>{1, 2, 3, 4, 5}));
    SKzqDeviceDescription d{};
    d.dwSize = KZQ_DEVICE_DESCRIPTION_SIZE;
    // Index 2 counts from zero within the unfiltered list, so it is device 3.
    ASSERT_EQ(all.GetDeviceDescription(c, 2, &d), S_OK);
    EXPECT_STREQ(d.szBoardName, "PembaBelmo");
    EXPECT_STREQ(d.szDeviceName, "Device");
    EXPECT_EQ(d.ulBoardNumber, 1u);
    // The path is the instance name with # for each backslash. Instance 1003 is boot 1 times 1000
    // plus tag 3. The search from position 0 tests the prefix alone, since the interface class
    // follows it.
    EXPECT_EQ(std::string(d.szDevicePath).rfind("\\\\?\\ROOT#KZQTEST#1003#", 0), 0u) << d.szDevicePath;
    const BYTE zero[12] = {};
    EXPECT_EQ(std::memcmp(d.abReserved, zero, sizeof zero), 0);
}

TEST_F(DeviceEnumerator, DescriptionsAreRefusedForAWrongSizeOrIndex)
{
    Boot({{1, KzqTestClassBit(keKzqTestMiscellaneous), "Jessa", 0}});
    const GUID& c = kKzqTestClasses[keKzqTestMiscellaneous];
    HRESULT hr = E_FAIL;
    CKzqDeviceEnumeratorWin enumerator(&hr);
    // The size must match exactly: one byte less or one byte more than 792 is refused. With one
    // device booted, index 1 is already past the end.
    struct Case
    {
        DWORD size;
        ULONG index;
        HRESULT result;
    } cases[] = {{792, 0, S_OK}, {791, 0, KZ_E_INVALID_PARAMETER}, {793, 0, KZ_E_INVALID_PARAMETER},
                 {792, 1, KZ_E_INVALID_PARAMETER}};
    for (const Case& k : cases)
    {
        SKzqDeviceDescription d;
        // The fill pattern makes a write into a refused record visible.
        std::memset(&d, 0xCD, sizeof d);
        d.dwSize = k.size;
        EXPECT_EQ(enumerator.GetDeviceDescription(c, k.index, &d), k.result) << k.size << " " << k.index;
        if (k.result != S_OK)
            EXPECT_EQ(static_cast<BYTE>(d.szBoardName[0]), 0xCD);  // nothing written
        else
            EXPECT_STREQ(d.szBoardName, "Jessa");
    }
    EXPECT_EQ(enumerator.GetDeviceDescription(c, 0, nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(enumerator.GetDeviceCount(c, nullptr), KZ_E_INVALID_PARAMETER);
}

TEST_F(DeviceEnumerator, TheBoardWalkListsEachBoardOnceAndItsBoxes)
{
    const std::string pci = "PCI\\VEN_1A7E&DEV_0001";
    // Class mask 0 publishes no interfaces, so the walk has to find these devices another way.
    // Devices 1 to 3 share board number 4 and count as one board. The PCI identifier sits in the
    // compatible IDs, while the USB boxes carry theirs in the hardware ID, one of them in mixed
    // case. Device 8 belongs to another family.
    Boot({{1, 0, "PembaBelmo", 4, "", "Video", "PCI\\Board", pci},
          {2, 0, "PembaBelmo", 4, "", "Audio", "PCI\\Board", pci},
          {3, 0, "PembaBelmo", 4, "", "Codec", "PCI\\Board", pci},
          {4, 0, "PembaBelmo", 7, "", "Video", "PCI\\Board", pci},
          {5, 0, "PembaBelmo", 9, "", "Video", "PCI\\Board", "PCI\\VEN_8086&DEV_0001"},  // another vendor
          {6, 0, "PembaBelmo", 2, "", "Box", "USB\\VID_1A7F&PID_0100"},
          {7, 0, "PembaBelmo", 3, "", "Box", "USB\\Vid_2c1b&Pid_0100"},
          {8, 0, "Jessa", 5, "", "Video", "PCI\\Board", pci}});
    HRESULT hr = E_FAIL;
    // The profile's board number is 0, yet boards 4, 7, 2 and 3 are listed: the walk filters by
    // family and not by the profile's board.
    const SKzqProfileIdentification profile = Profile(5);
    CKzqDeviceEnumeratorWin enumerator(&profile, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(Listed(enumerator, GUID_KzqBoardEnumeration), (std::vector<ULONG>{1, 4, 6, 7}));
    // Answered from the cache: the walk took each board number once.
    EXPECT_EQ(Listed(enumerator, GUID_KzqBoardEnumeration), (std::vector<ULONG>{1, 4, 6, 7}));
    SKzqDeviceDescription d{};
    d.dwSize = KZQ_DEVICE_DESCRIPTION_SIZE;
    ASSERT_EQ(enumerator.GetDeviceDescription(GUID_KzqBoardEnumeration, 0, &d), S_OK);
    EXPECT_STREQ(d.szDevicePath, "");

    // The boards are filed under the first row that names the family.
    struct Case
    {
        // Row 5 is PembaBelmo, whose boards come back in walk order. Row 6, PembaBelmoFX, would
        // take a PembaBelmo board by the family rule, but no board is filed there. Row 37 lies
        // outside the table.
        ULONG family;
        ULONG n;
        HRESULT result;
        ULONG board;
    } cases[] = {{5, 0, S_OK, 4},  {5, 1, S_OK, 7}, {5, 2, S_OK, 2}, {5, 3, S_OK, 3},
                 {5, 4, KZ_E_INVALID_PARAMETER, 0}, {6, 0, KZ_E_INVALID_PARAMETER, 0},
                 {37, 0, KZ_E_INVALID_PARAMETER, 0}};
    for (const Case& k : cases)
    {
        ULONG board = 0;
        EXPECT_EQ(enumerator.GetBoardNumber(k.family, k.n, &board), k.result) << k.family << " " << k.n;
        EXPECT_EQ(board, k.board);
    }
}

TEST(DeviceEnumeratorDX, OneBoardZero)
{
    HRESULT hr = E_FAIL;
    CKzqDeviceEnumeratorDX enumerator(&hr);
    EXPECT_EQ(hr, S_OK);
    ULONG count = 0;
    // Nonzero at the start, so reading 0 afterwards shows that the call wrote it.
    ULONG board = 9;
    EXPECT_EQ(enumerator.GetDeviceCount(&count), S_OK);
    // Index 3 succeeds although the count is 1, so the index is not checked against the count.
    EXPECT_EQ(enumerator.GetBoardNumber(11, 3, &board), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(board, 0u);
}

}  // namespace
