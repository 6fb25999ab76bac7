// The I2C and SPI controllers of the board's serial engine and the chip devices on them.
//
// The serial engine inside the board's FPGA is programmed through a control and a data
// register per bus, reached through the serial register interface (every write takes one
// entry of the engine's command queue; the engine runs the queue in order). A controller
// turns a chip's register access into the engine's command sequence, waits for room in
// the queue before it takes its spin lock, and keeps one transfer's sequence together in
// the queue under that lock.
//
// Controllers are held by reference through their interface: each chip takes one, and
// the last release deletes the controller (which then releases the serial register
// interface it referenced at construction).
#pragma once

#include <wdm.h>

#include "KzkChip.h"
#include "KzkDebug.h"
#include "KzkInterface.h"
#include "KzkLock.h"
#include "KzkOnBoardMemory.h"

KZ_DEFINE_GUID(kKzkIidI2cController, 0x4CA28BD4, 0xF25A, 0x4844, 0x91, 0xE9, 0x54, 0x38, 0x6F, 0xC4, 0x55, 0x78);
KZ_DEFINE_GUID(kKzkIidSpiController, 0x67D2E5D1, 0xF096, 0x4C7B, 0xBC, 0x91, 0x46, 0xDC, 0x45, 0xAA, 0x99, 0xB3);

// I2C addressing modes. Modes 1, 2, 17 and 18 send the subaddress byte; modes 1 and 4 read
// with a repeated start, the others end the write phase with a stop first. Modes 17 and
// 18 carry port bits in bits 8-15 of the device address, ORed into every control value.
constexpr ULONG kKzkI2cModeSubaddressRepeatedStart = 1;
constexpr ULONG kKzkI2cModeSubaddressStop = 2;
constexpr ULONG kKzkI2cModeNoSubaddress = 4;
constexpr ULONG kKzkI2cModePortRepeatedStop = 17;
constexpr ULONG kKzkI2cModePortStop = 18;

// Control codes of the engine's I2C side (the port bits are ORed in): a start (or repeated
// start), a stop, the idle word that follows each of them and clocks in the last byte of a
// read without acknowledging it, and the word that clocks in a byte with an acknowledge.
constexpr ULONG kKzkI2cStart = 6;
constexpr ULONG kKzkI2cStop = 5;
constexpr ULONG kKzkI2cIdle = 7;
constexpr ULONG kKzkI2cReceiveAck = 3;

// Control codes of the engine's SPI side (the chip select is ORed in): select the chip
// and begin a frame, end the frame, and 0 to deselect every chip.
constexpr ULONG kKzkSpiBegin = 1;
constexpr ULONG kKzkSpiEnd = 2;

// The byte written to the data register to clock one byte in.
constexpr ULONG kKzkSerialReadClock = 0xFF;

// Tries of a queue wait before the transfer fails with STATUS_UNSUCCESSFUL.
constexpr ULONG kKzkSerialQueueTries = 100;

// ---- Controller interfaces ----------------------------------------------------------------
// Every operation returns 0, STATUS_UNSUCCESSFUL when the queue did not make room in time
// (what was queued already stays queued), or STATUS_INVALID_PARAMETER for a width above 4,
// a missing buffer or out pointer. The device address is the 8-bit bus form (the read
// phase sends it + 1). Values of several bytes go most significant byte first.
class IKzkI2cController : public IKzkInterface {
public:
    virtual NTSTATUS Write(ULONG mode, ULONG deviceAddress, ULONG subaddress, ULONG value, ULONG width) = 0;
    virtual NTSTATUS WriteBlock(ULONG mode, ULONG deviceAddress, ULONG subaddress, const UCHAR* bytes,
                                ULONG count) = 0;
    virtual NTSTATUS Read(ULONG mode, ULONG deviceAddress, ULONG subaddress, ULONG* value, ULONG width) = 0;
    virtual NTSTATUS ReadBlock(ULONG mode, ULONG deviceAddress, ULONG subaddress, UCHAR* bytes, ULONG count) = 0;
};

class IKzkSpiController : public IKzkInterface {
public:
    // A register address of 0 sends no address bytes; otherwise width bytes of it.
    virtual NTSTATUS Write(ULONG chipSelect, ULONG address, ULONG value, ULONG width) = 0;
    virtual NTSTATUS Read(ULONG chipSelect, ULONG address, ULONG* value, ULONG width) = 0;
    // The extended protocol: addressWidth address bytes (none unless sendAddress), the
    // first with bit 7 cleared (clearTopBit) or set (setTopBit); a read clocks dummyCount
    // bytes in and drops them before the value.
    virtual NTSTATUS WriteEx(ULONG chipSelect, ULONG address, ULONG addressWidth, ULONG value, ULONG width,
                             BOOLEAN sendAddress, BOOLEAN clearTopBit) = 0;
    virtual NTSTATUS ReadEx(ULONG chipSelect, ULONG address, ULONG addressWidth, ULONG* value, ULONG width,
                            ULONG dummyCount, BOOLEAN sendAddress, BOOLEAN setTopBit) = 0;
};

// ---- Controllers -------------------------------------------------------------------------
// What both controllers share: the reference count (0 at construction; the last release
// deletes the object), the serial register interface, the two register numbers and the
// spin lock. Query-interface answers the controller's own GUID and IID_IUnknown with a
// reference taken, STATUS_INVALID_PARAMETER for a null out pointer and
// STATUS_INVALID_DEVICE_REQUEST for any other GUID.
class CKzkSerialControllerBase : public CKzkPoolObject {
public:
    CKzkSerialControllerBase(CKzkDebugManager* manager, const char* name, IKzkSriController* sri,
                             ULONG controlRegister, ULONG dataRegister);
    // Releases the serial register interface.
    ~CKzkSerialControllerBase() override;
    CKzkSerialControllerBase(const CKzkSerialControllerBase&) = delete;
    CKzkSerialControllerBase& operator=(const CKzkSerialControllerBase&) = delete;

    ULONG ControlRegister() const { return m_controlRegister; }
    ULONG DataRegister() const { return m_dataRegister; }
    LONG RefCount() const { return m_refCount; }
    CKzkDebugSection& Debug() { return m_debug; }

protected:
    LONG AddReference() { return InterlockedIncrement(&m_refCount); }
    // The count after the release, never below 0; the last release deletes the object.
    LONG ReleaseReference();
    // The query-interface of both controllers: their own GUID and IID_IUnknown give the
    // controller's interface with a reference taken.
    NTSTATUS QueryOwnInterface(REFGUID iid, REFGUID own, IKzkInterface* self, IKzkInterface** object);

    // Waits until the queue has needed free entries: at most kKzkSerialQueueTries more
    // reads of the level, each after a 1-microsecond stall at DISPATCH_LEVEL or above, and
    // below it a sleep of the given microseconds. False when the tries run out.
    bool WaitForQueue(ULONG needed, ULONG sleepMicroseconds);

    // One queued write of the control or data register, and one byte read back from the
    // data register (0 when the interface fails: its results are not examined).
    void WriteControl(ULONG value);
    void WriteData(ULONG value);
    UCHAR ReadData();

    CKzkKernelDebugSection m_debug;
    ULONG m_controlRegister;
    ULONG m_dataRegister;
    IKzkSriController* m_sri;
    CKzkLock m_lock;

private:
    volatile LONG m_refCount = 0;
};

class CKzkI2cController : public CKzkSerialControllerBase, public IKzkI2cController {
public:
    // The debug section takes the given name; the register numbers are those of the bus on
    // the serial register interface.
    CKzkI2cController(CKzkDebugManager* manager, const char* name, IKzkSriController* sri, ULONG controlRegister,
                      ULONG dataRegister);

    NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) override
    {
        return QueryOwnInterface(iid, kKzkIidI2cController, Interface(), object);
    }
    LONG AddRef() override { return AddReference(); }
    LONG Release() override { return ReleaseReference(); }

    NTSTATUS Write(ULONG mode, ULONG deviceAddress, ULONG subaddress, ULONG value, ULONG width) override;
    NTSTATUS WriteBlock(ULONG mode, ULONG deviceAddress, ULONG subaddress, const UCHAR* bytes,
                        ULONG count) override;
    NTSTATUS Read(ULONG mode, ULONG deviceAddress, ULONG subaddress, ULONG* value, ULONG width) override;
    NTSTATUS ReadBlock(ULONG mode, ULONG deviceAddress, ULONG subaddress, UCHAR* bytes, ULONG count) override;

    IKzkI2cController* Interface() { return this; }

    struct STransfer;

private:
    NTSTATUS Run(const STransfer& transfer);
};

class CKzkSpiController : public CKzkSerialControllerBase, public IKzkSpiController {
public:
    // The debug section is "leSPICtl"; the bus is always control register 1, data
    // register 2.
    CKzkSpiController(CKzkDebugManager* manager, IKzkSriController* sri);

    NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) override
    {
        return QueryOwnInterface(iid, kKzkIidSpiController, Interface(), object);
    }
    LONG AddRef() override { return AddReference(); }
    LONG Release() override { return ReleaseReference(); }

    NTSTATUS Write(ULONG chipSelect, ULONG address, ULONG value, ULONG width) override;
    NTSTATUS Read(ULONG chipSelect, ULONG address, ULONG* value, ULONG width) override;
    NTSTATUS WriteEx(ULONG chipSelect, ULONG address, ULONG addressWidth, ULONG value, ULONG width,
                     BOOLEAN sendAddress, BOOLEAN clearTopBit) override;
    NTSTATUS ReadEx(ULONG chipSelect, ULONG address, ULONG addressWidth, ULONG* value, ULONG width,
                    ULONG dummyCount, BOOLEAN sendAddress, BOOLEAN setTopBit) override;

    IKzkSpiController* Interface() { return this; }

private:
    // The wait of an SPI transfer: below DISPATCH_LEVEL each try sleeps
    // ((needed + 40 x width) x 2250 + 220000) / 1000 microseconds.
    bool WaitForSpiQueue(ULONG needed, ULONG width);
    // width bytes of the value, most significant first.
    void WriteBytes(ULONG value, ULONG width, bool clearTop, bool setTop);
    ULONG ReadBytes(ULONG width);
    // The frame of Write and Read: the chip selected twice, the frame begun and the
    // address (when not 0) in width bytes; after the value, selected, ended, deselected.
    void BeginFrame(ULONG chipSelect, ULONG address, ULONG width);
    void EndFrame(ULONG chipSelect);
};

// ---- Chips on the controllers ------------------------------------------------------------
// An I2C chip: its registers are subaddresses of the device address, reached in the
// chip's mode. A failed read gives 0.
class CKzkI2cChip : public CKzkChipDevice {
public:
    // Takes a reference on the controller (released by the destructor).
    CKzkI2cChip(CKzkDebugManager* manager, const char* name, IKzkI2cController* controller, ULONG deviceAddress,
                ULONG registerCapacity, ULONG mode);
    ~CKzkI2cChip() override;

    ULONG ReadRegister(ULONG address, ULONG width) override;
    NTSTATUS WriteRegister(ULONG address, ULONG value, ULONG width) override;
    // count single bytes from the start subaddress on.
    virtual NTSTATUS WriteRegisterBlock(ULONG start, const UCHAR* bytes, ULONG count);
    virtual NTSTATUS ReadRegisterBlock(ULONG start, UCHAR* bytes, ULONG count);

    IKzkI2cController* Controller() const { return m_controller; }
    ULONG Mode() const { return m_mode; }
    ULONG DeviceAddress() const { return m_deviceAddress; }

protected:
    IKzkI2cController* m_controller;
    ULONG m_mode;
    ULONG m_deviceAddress;
};

// The read value an SPI chip without the read right answers (the code of
// STATUS_NOT_SUPPORTED).
constexpr ULONG kKzkSpiNotReadableValue = 0xC00000BBu;

// An SPI chip: its chip select is ORed into every control value; the access rights say
// whether it may be read (kKzkRegisterReadRight) and written (kKzkRegisterWriteRight). A
// chip class may change the protocol fields after construction.
class CKzkSpiChip : public CKzkChipDevice {
public:
    // Takes a reference on the controller (released by the destructor).
    CKzkSpiChip(CKzkDebugManager* manager, const char* name, IKzkSpiController* controller, ULONG registerCapacity,
                ULONG accessRights, ULONG chipSelect);
    ~CKzkSpiChip() override;

    // kKzkSpiNotReadableValue when the chip is not readable; 0 when the controller fails.
    ULONG ReadRegister(ULONG address, ULONG width) override;
    // STATUS_NOT_SUPPORTED when the chip is not writable.
    NTSTATUS WriteRegister(ULONG address, ULONG value, ULONG width) override;

    // The extended protocol (WriteEx and ReadEx) with its fields.
    void SetProtocol(bool extended, bool sendAddress, ULONG addressWidth, ULONG dummyCount, bool topBit)
    {
        m_extended = extended ? 1 : 0;
        m_sendAddress = sendAddress ? 1 : 0;
        m_addressWidth = addressWidth;
        m_dummyCount = dummyCount;
        m_topBit = topBit ? 1 : 0;
    }

    ULONG ChipSelect() const { return m_chipSelect; }
    IKzkSpiController* Controller() const { return m_controller; }
    ULONG AccessRights() const { return m_accessRights; }

protected:
    ULONG m_chipSelect;
    IKzkSpiController* m_controller;
    ULONG m_accessRights;
    UCHAR m_extended = 0;
    UCHAR m_sendAddress = 1;
    ULONG m_addressWidth = 1;
    ULONG m_dummyCount = 0;
    UCHAR m_topBit = 0;
};
