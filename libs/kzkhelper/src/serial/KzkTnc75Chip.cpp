// The TCN75-type temperature sensor: its registers, the over-temperature check and the
// named event that tells user mode the board is too hot.
#include "KzkBoardChips.h"

namespace {

// Sensors alive in this driver; numbers their chip names.
volatile LONG g_tnc75Count = 0;

// Returned by value, so the text needs no allocation and lives until the end of the expression
// that uses it.
struct SChipName {
    char text[kKzkChipNameLength + 1];
};

// The increment both numbers the name and counts the sensor, so it must run once per sensor; the
// destructor takes the count back.
SChipName NextName(const char* prefix)
{
    SChipName name;
    CKzkStringBuffer text(name.text, sizeof(name.text));
    text.Assign(prefix);
    text.AppendNumber(InterlockedIncrement(&g_tnc75Count));
    return name;
}

// "Tnc75Sec" followed by the number at the end of the chip name made by NextName.
SChipName SectionName(const char* chipName)
{
    const char* number = chipName;
    while (*number != 0 && (*number < '0' || *number > '9'))
        ++number;
    SChipName name;
    CKzkStringBuffer text(name.text, sizeof(name.text));
    text.Assign("Tnc75Sec");
    text.Append(number);
    return name;
}

struct STnc75Row {
    const char* name;
    ULONG address;
    bool writable;
    ULONG width;
    ULONG powerUp;
};

// The row position is also the register index: CreateRegisters passes i to SetRegister and later
// reads the power-up value from the same row. The order must therefore match the keKzkTnc75
// indexes.
const STnc75Row kRows[kKzkTnc75RegisterCount] = {
    {"Temp", 0, false, 2, 0},
    {"Config", 1, true, 1, kKzkTnc75ConfigPowerUp},
    {"THyst", 2, true, 2, 0},
    {"TSet", 3, true, 2, 0},
};

}  // namespace

// The threshold is kept in 16.16 fixed point: 70 degrees become 70 * 65536 = 4587520. The shift is
// done unsigned because shifting a negative LONG is not portable.
CTnc75Chip::CTnc75Chip(CKzkDebugManager* manager, IKzkI2cController* controller, LONG thresholdDegrees,
                       ULONG deviceAddress, const char* boardName)
    : CKzkI2cChip(manager, NextName("Tnc75_").text, controller, deviceAddress, kKzkTnc75RegisterCount,
                  kKzkI2cModeSubaddressRepeatedStart),
      m_threshold(static_cast<LONG>(static_cast<ULONG>(thresholdDegrees) << 16)),
      m_ownDebug(manager, SectionName(Name()).text), m_boardName(boardName != nullptr ? boardName : "")
{
    m_ownDebug.m_levelMask = 7;
}

CTnc75Chip::~CTnc75Chip()
{
    delete m_event;
    m_event = nullptr;
    InterlockedDecrement(&g_tnc75Count);
}

LONG CTnc75Chip::LiveCount()
{
    return g_tnc75Count;
}

LONG CTnc75Chip::ToFixed(ULONG registerValue)
{
    // Two's complement with the nine significant bits on top: sign-extended, so readings
    // below 0 degrees stay below the limits.
    SHORT reading = static_cast<SHORT>(registerValue & 0xFF80);
    // A register degree is 256 steps and a fixed-point degree 65536, hence the factor 256. 0x1980
    // is 6528, which gives 1671168 or 25.5 degrees; 0xFF80 is -128, which gives -32768 or -0.5
    // degrees.
    return static_cast<LONG>(reading) * 256;
}

// Runs in three passes: the descriptors, then the power-up values of the writable registers, then
// the alarm limits. A failure in the first two stops at once and returns its status.
NTSTATUS CTnc75Chip::CreateRegisters()
{
    NTSTATUS status = CKzkI2cChip::CreateRegisters();
    if (!NT_SUCCESS(status))
        return status;
    for (ULONG i = 0; i < kKzkTnc75RegisterCount; ++i) {
        const STnc75Row& row = kRows[i];
        CKzkRegister* descriptor;
        if (row.writable)
            descriptor = new CKzkReadWriteRegister(this, row.address, row.width, row.name);
        else
            descriptor = new CKzkReadOnlyRegister(this, row.address, row.width, row.name);
        status = SetRegister(i, descriptor);
        if (!NT_SUCCESS(status))
            return status;
    }
    status = STATUS_SUCCESS;
    // Starts after all descriptors are in place, so a descriptor that cannot be set ends the
    // method before this loop writes to the chip.
    for (ULONG i = 0; i < kKzkTnc75RegisterCount; ++i) {
        CKzkRegister* descriptor = GetRegister(i);
        if (descriptor == nullptr || !descriptor->CanWrite())
            continue;
        status = descriptor->Write(kRows[i].powerUp);
        if (!NT_SUCCESS(status))
            return status;
    }
    // Degrees in the upper byte, as the sensor holds them; the results are not examined.
    ULONG limit = static_cast<ULONG>(m_threshold) >> 8;
    // Replaces the power-up value 0 in both limit registers. 70 degrees are 0x460000 in the
    // threshold and 0x4600 here, the layout that ToFixed reads back.
    GetRegister(keKzkTnc75Set)->Write(limit);
    GetRegister(keKzkTnc75Hysteresis)->Write(limit);
    return status;
}

// Compares a fresh reading with two limits, the driver's threshold and the value cached for the
// set register, and signals the event when either is reached.
bool CTnc75Chip::ReadTemperature()
{
    CKzkRegister* temp = GetRegister(keKzkTnc75Temp);
    CKzkRegister* set = GetRegister(keKzkTnc75Set);
    LONG t = ToFixed(temp != nullptr ? temp->Read() : 0);
    LONG limit = ToFixed(set != nullptr ? set->CachedValue() : 0);
    m_lastTemperature = t;
    // Only a reading below both limits is fine. With a threshold of 70 and a register limit of 65,
    // 66 degrees already count as too hot.
    if (t < m_threshold && t < limit)
        return false;
    // The low 16 bits are the fraction, scaled to hundredths: 0x8000 * 100 >> 16 prints as 50.
    m_debug.Print(1, "board too hot: %d.%02d degrees", static_cast<int>(t >> 16),
                  static_cast<int>(((t & 0xFFFF) * 100) >> 16));
    // The event exists only after CreateNotificationEvent succeeded; without it the result is
    // still returned and printed.
    if (m_event != nullptr)
        m_event->Set();
    return true;
}

NTSTATUS CTnc75Chip::CreateNotificationEvent(const char** name, ULONG* length)
{
    if (name == nullptr || length == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The event is made on the first call. Later calls return the same name and leave the event's
    // state alone.
    if (m_event == nullptr) {
        CKzkFixedString<kKzkTnc75EventNameLength> eventName(m_boardName.GetBuffer());
        eventName.Append(kKzkTnc75EventSuffix);
        CKzkSharedEvent* event = new CKzkSharedEvent(eventName.GetBuffer());
        if (event == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        if (!event->IsOpen()) {
            delete event;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // Cleared before the member is set, so ReadTemperature cannot have signalled it yet and
        // the first signal stands for a new reading.
        event->Clear();
        m_event = event;
    }
    m_event->GetName(name, length);
    return STATUS_SUCCESS;
}

LONG CTnc75Chip::GetAlarmLimit() const
{
    CKzkRegister* set = const_cast<CTnc75Chip*>(this)->GetRegister(keKzkTnc75Set);
    LONG limit = ToFixed(set != nullptr ? set->CachedValue() : 0);
    // The register's limit counts only when it is lower than the threshold; 0 is taken as not set.
    // With a threshold of 70, a register of 65 returns 65, while 80 or 0 returns 70.
    if (limit != 0 && limit < m_threshold)
        return limit;
    return m_threshold;
}
