// Chip classes that several board drivers share: the EL4511 sync separator (on the SPI
// controller), the TCN75-type temperature sensor that guards the board against
// overheating (on the I2C controller, with its over-temperature named event) and the
// DS1021 programmable delay line that fine-tunes the horizontal phase of the analog
// reference (its register reached by the board's own primitives).
#pragma once

#include <wdm.h>

#include "KzkSerialController.h"
#include "KzkSettingsTable.h"
#include "KzkSharedEvent.h"
#include "KzkString.h"

// ---- Sync separator ------------------------------------------------------------------------
constexpr ULONG kKzkEl4511RegisterCount = 11;
constexpr ULONG kKzkEl4511ChipSelect = 8;
// Reads go to the register address with this bit set.
constexpr ULONG kKzkEl4511ReadBit = 0x80;

enum EKzkEl4511Standard : UCHAR {
    keKzkEl4511StandardDefinition = 0,
    keKzkEl4511HighDefinition = 1,
};

class CEl4511Chip : public CKzkSpiChip {
public:
    // "El4511", read and write rights, the protocol fields at their defaults; a second
    // debug section "El4511Sec". The standard selector picks the power-up values.
    CEl4511Chip(CKzkDebugManager* manager, IKzkSpiController* controller, UCHAR standard,
                ULONG chipSelect = kKzkEl4511ChipSelect);

    // Creates the 11 register descriptors and writes the power-up values of the standard
    // to the writable ones, in index order; the first failure is returned.
    NTSTATUS CreateRegisters() override;
    // Reads register (address OR 0x80).
    ULONG ReadRegister(ULONG address, ULONG width) override;

    UCHAR Standard() const { return m_standard; }
    // The power-up value of an index for a selector (the read-only entries are never
    // written).
    static UCHAR PowerUpValue(UCHAR standard, ULONG index);

private:
    CKzkKernelDebugSection m_secondDebug;
    UCHAR m_standard;
};

// ---- Temperature sensor --------------------------------------------------------------------
constexpr ULONG kKzkTnc75DeviceAddress = 0x90;
constexpr ULONG kKzkTnc75RegisterCount = 4;
constexpr ULONG kKzkTnc75ConfigPowerUp = 0x1A;
// The name of the notification event: the board name, then this, 20 characters at most.
constexpr const char* kKzkTnc75EventSuffix = "TempNotif";
constexpr ULONG kKzkTnc75EventNameLength = 20;

enum EKzkTnc75Register : ULONG {
    keKzkTnc75Temp = 0,
    keKzkTnc75Config = 1,
    keKzkTnc75Hysteresis = 2,
    keKzkTnc75Set = 3,
};

class CTnc75Chip : public CKzkI2cChip {
public:
    // Mode 1, 4 registers. The chip is named "Tnc75_" and its debug section "Tnc75Sec",
    // each followed by the driver-wide count of sensors (raised here, lowered by the
    // destructor). The threshold is in whole degrees Celsius; the board name (cut at 10
    // characters) names the event.
    CTnc75Chip(CKzkDebugManager* manager, IKzkI2cController* controller, LONG thresholdDegrees,
               ULONG deviceAddress = kKzkTnc75DeviceAddress, const char* boardName = nullptr);
    // Deletes the event, lowers the count.
    ~CTnc75Chip() override;

    // Creates "Temp", "Config", "THyst", "TSet" and writes the power-up values, then the
    // threshold to TSet and THyst (degrees in the upper byte); the first failure of the
    // creation or of the power-up writes is returned.
    NTSTATUS CreateRegisters() override;

    // Reads the temperature from the hardware; true (and the event signalled, when it
    // exists) when the board is too hot: the reading is at or above the threshold or the
    // TSet limit. A failed read gives 0. Callable up to DISPATCH_LEVEL.
    bool ReadTemperature();
    // Creates the event on first use (notification type, cleared) and gives its name and
    // length with the terminator; STATUS_INSUFFICIENT_RESOURCES when it cannot be made
    // (a later call tries again), STATUS_INVALID_PARAMETER for a null out pointer.
    NTSTATUS CreateNotificationEvent(const char** name, ULONG* length);
    // The effective limit in 16.16 degrees: the threshold, or TSet's cached value when
    // that is non-zero and lower.
    LONG GetAlarmLimit() const;

    // The last reading in 16.16 degrees.
    LONG LastTemperature() const { return m_lastTemperature; }
    LONG Threshold() const { return m_threshold; }
    CKzkSharedEvent* NotificationEvent() const { return m_event; }
    // Sensors alive in this driver.
    static LONG LiveCount();
    // A register value (nine significant bits, degrees in the upper byte) in 16.16 degrees.
    static LONG ToFixed(ULONG registerValue);

private:
    CKzkSharedEvent* m_event = nullptr;
    LONG m_threshold;
    CKzkKernelDebugSection m_ownDebug;
    CKzkFixedString<10> m_boardName;
    LONG m_lastTemperature = 0;
};

// ---- Delay line ----------------------------------------------------------------------------
// The descriptor of the delay line's one setting.
constexpr const char* kKzkDs1021SettingName = "Fine H-Pos";

class CDs1021Chip : public CKzkChipDevice {
public:
    // "Ds1021", one register; a second debug section "Ds1021Sec". The board supplies
    // ReadRegister and WriteRegister (its own primitives) and its settings accessor (may
    // be null: hardware reads then answer the default). The board sets the timing before
    // CreateRegisters.
    CDs1021Chip(CKzkDebugManager* manager, IKzkSettingsAccessor* accessor = nullptr);
    ~CDs1021Chip() override;

    void SetTiming(ULONG period, ULONG delayOrigin)
    {
        m_period = period;
        m_delayOrigin = delayOrigin;
    }

    // Creates the one-entry settings table with "Fine H-Pos" and the write-only
    // "REGISTER", then reads the setting from the hardware and stores it, which programs
    // the delay code; the first failure is returned.
    NTSTATUS CreateRegisters() override;

    // The settings access of the entry (buffer of size bytes). A store (kind 3) of value
    // v first programs the code (origin - (v mod period) x 65536 / second step) AND 0xFF:
    // STATUS_INVALID_PARAMETER without a valid entry or a 4-byte value,
    // STATUS_NOT_IMPLEMENTED when v mod period lies outside the entry's range,
    // STATUS_INVALID_DEVICE_STATE while the period (or the step) is 0, or the failure of
    // the register write. Then the table's own access for the entry.
    NTSTATUS AccessSetting(ULONG kind, void* buffer, ULONG size);

    // The code a value programs (see AccessSetting); false when it has none.
    bool DelayCode(LONG value, UCHAR* code, NTSTATUS* status) const;

    CKzkSettingsTable* Settings() const { return m_settings; }
    ULONG Period() const { return m_period; }
    ULONG DelayOrigin() const { return m_delayOrigin; }
    // The descriptor the table is given.
    static KzkSettingDescriptor SettingDescriptor();

private:
    CKzkSettingsTable* m_settings = nullptr;
    ULONG m_period = 0;
    ULONG m_delayOrigin = 0;
    CKzkKernelDebugSection m_secondDebug;
    IKzkSettingsAccessor* m_accessor;
};
