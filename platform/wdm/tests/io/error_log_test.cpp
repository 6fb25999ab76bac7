// The error log: entries bounded by ERROR_LOG_MAXIMUM_SIZE, written against device and
// driver objects, with strings read within the entry.
#include <cstring>

#include "io_fixture.h"

namespace {

// The size is passed on as a UCHAR, so a value above 255 would lose its high bits and ask for a
// smaller entry.
PIO_ERROR_LOG_PACKET Allocate(PVOID object, ULONG size)
{
    return static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(object, static_cast<UCHAR>(size)));
}

TEST_F(IoTest, EntriesAreRefusedAboveTheMaximumSizeAndForOtherObjects)
{
    PDEVICE_OBJECT device = MakeDevice();
    EXPECT_EQ(Allocate(device, ERROR_LOG_MAXIMUM_SIZE + 1), nullptr);
    int notAnObject = 0;
    EXPECT_EQ(Allocate(&notAnObject, 64), nullptr);
    // The maximum itself is still allowed; only one byte more is refused.
    PIO_ERROR_LOG_PACKET entry = Allocate(device, ERROR_LOG_MAXIMUM_SIZE);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->ErrorCode, 0); // zeroed
    // An entry that is freed instead of written leaves no trace in the log.
    IoFreeErrorLogEntry(entry);
    EXPECT_TRUE(KzEventLogRead().empty());
}

TEST_F(IoTest, EntriesKeepTheirFieldsAndStringsWithinTheEntry)
{
    // Drops earlier entries, so that log[0] and log[1] are the two written below.
    KzEventLogClear();
    PDEVICE_OBJECT device = MakeDevice(64, u"\\Device\\KzLogDevice");
    const ULONG size = sizeof(IO_ERROR_LOG_PACKET) + 12;
    PIO_ERROR_LOG_PACKET entry = Allocate(device, size);
    ASSERT_NE(entry, nullptr);
    entry->ErrorCode = static_cast<NTSTATUS>(0x40500002u);
    entry->UniqueErrorValue = 7;
    entry->NumberOfStrings = 2;
    // The strings start where dump data would, which is free because this entry carries none.
    entry->StringOffset = FIELD_OFFSET(IO_ERROR_LOG_PACKET, DumpData);
    // "ab", then a second string that runs to the end of the entry without a terminator.
    auto* text = reinterpret_cast<WCHAR*>(reinterpret_cast<char*>(entry) + entry->StringOffset);
    // Counted in characters from the first string to the end of the entry. "ab" and its terminator
    // take 3, leaving room - 3 for the second string.
    const size_t room = (size - entry->StringOffset) / sizeof(WCHAR);
    text[0] = u'a';
    text[1] = u'b';
    text[2] = 0;
    for (size_t i = 3; i < room; ++i)
        text[i] = u'z';
    // Writing hands the entry over, so it must not be touched or freed afterwards.
    IoWriteErrorLogEntry(entry);

    PIO_ERROR_LOG_PACKET driverEntry = Allocate(Driver(), sizeof(IO_ERROR_LOG_PACKET));
    ASSERT_NE(driverEntry, nullptr);
    driverEntry->ErrorCode = static_cast<NTSTATUS>(0xC0500004u);
    IoWriteErrorLogEntry(driverEntry);

    const auto log = KzEventLogRead();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].source, "kzwdmIo");
    EXPECT_EQ(log[0].ioObject, u"\\Device\\KzLogDevice");
    EXPECT_EQ(static_cast<ULONG>(log[0].errorCode), 0x40500002u);
    EXPECT_EQ(log[0].uniqueErrorValue, 7u);
    ASSERT_EQ(log[0].strings.size(), 2u);
    EXPECT_EQ(log[0].strings[0], u"ab");
    // Without a terminator, only the entry's size ends this string.
    EXPECT_EQ(log[0].strings[1], std::u16string(room - 3, u'z'));
    EXPECT_EQ(log[1].ioObject, u"\\Driver\\kzwdmIo");
    EXPECT_TRUE(log[1].strings.empty());
}

} // namespace
