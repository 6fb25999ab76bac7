// The I2C controller: a chip's register access as the engine's start, address, data,
// acknowledge and stop sequence, queued in one burst when it fits in the queue and one
// entry at a time when it does not.
#include "KzkSerialController.h"

namespace {

// Below DISPATCH_LEVEL a queue wait sleeps a millisecond per try.
constexpr ULONG kI2cSleepMicroseconds = 1000;

enum class EStep { Control, Data, Receive };

bool SendsSubaddress(ULONG mode)
{
    return mode == kKzkI2cModeSubaddressRepeatedStart || mode == kKzkI2cModeSubaddressStop ||
           mode == kKzkI2cModePortRepeatedStop || mode == kKzkI2cModePortStop;
}

bool ReadsWithRepeatedStart(ULONG mode)
{
    return mode == kKzkI2cModeSubaddressRepeatedStart || mode == kKzkI2cModeNoSubaddress;
}

bool CarriesPort(ULONG mode)
{
    return mode == kKzkI2cModePortRepeatedStop || mode == kKzkI2cModePortStop;
}

}  // namespace

// One transfer: n values of width bytes (a block is n values of one byte).
struct CKzkI2cController::STransfer {
    ULONG mode;
    ULONG device;  // 8-bit bus form
    ULONG port;    // ORed into every control value
    ULONG subaddress;
    bool read;
    ULONG width;
    ULONG count;
    ULONG single;         // the value of Write
    const UCHAR* source;  // the bytes of WriteBlock
    ULONG* value;         // Read
    UCHAR* bytes;         // ReadBlock

    // A transfer of count values of width bytes to or from a device (its port, for the
    // modes that carry one, in the second byte of the address); no data pointer yet.
    static STransfer Of(ULONG mode, ULONG deviceAddress, ULONG subaddress, bool read, ULONG width, ULONG count)
    {
        STransfer t{};
        t.mode = mode;
        t.device = deviceAddress & 0xFF;
        t.port = CarriesPort(mode) ? deviceAddress & 0xFF00 : 0;
        t.subaddress = subaddress;
        t.read = read;
        t.width = width;
        t.count = count;
        return t;
    }

    // The byte at a position of the data, most significant byte of each value first.
    UCHAR ByteAt(ULONG position) const
    {
        if (source != nullptr)
            return source[position];
        ULONG shift = 8 * (width - 1 - position % width);
        return static_cast<UCHAR>((single >> shift) & 0xFF);
    }

    void Store(ULONG position, UCHAR byte) const
    {
        if (bytes != nullptr) {
            bytes[position] = byte;
            return;
        }
        if (position % width == 0)
            *value = 0;
        *value |= static_cast<ULONG>(byte) << (8 * (width - 1 - position % width));
    }

    // Calls step(kind, value, position) for each entry of the sequence in order; false
    // from the step stops the walk (and is returned).
    template <typename F>
    bool Walk(F&& step) const
    {
        bool sub = SendsSubaddress(mode);
        if (!step(EStep::Control, kKzkI2cStart, 0) || !step(EStep::Control, kKzkI2cIdle, 0) ||
            !step(EStep::Data, device, 0) || (sub && !step(EStep::Data, subaddress & 0xFF, 0)))
            return false;
        ULONG total = width * count;
        if (!read) {
            for (ULONG i = 0; i < total; ++i)
                if (!step(EStep::Data, ByteAt(i), i))
                    return false;
        } else {
            if (!ReadsWithRepeatedStart(mode) &&
                (!step(EStep::Control, kKzkI2cStop, 0) || !step(EStep::Control, kKzkI2cIdle, 0)))
                return false;
            if (!step(EStep::Control, kKzkI2cStart, 0) || !step(EStep::Control, kKzkI2cIdle, 0) ||
                !step(EStep::Data, (device + 1) & 0xFF, 0))
                return false;
            for (ULONG i = 0; i < total; ++i) {
                if (!step(EStep::Control, i + 1 == total ? kKzkI2cIdle : kKzkI2cReceiveAck, 0) ||
                    !step(EStep::Data, kKzkSerialReadClock, 0) || !step(EStep::Receive, 0, i))
                    return false;
            }
        }
        return step(EStep::Control, kKzkI2cStop, 0) && step(EStep::Control, kKzkI2cIdle, 0);
    }
};

CKzkI2cController::CKzkI2cController(CKzkDebugManager* manager, const char* name, IKzkSriController* sri,
                                     ULONG controlRegister, ULONG dataRegister)
    : CKzkSerialControllerBase(manager, name, sri, controlRegister, dataRegister)
{
}

NTSTATUS CKzkI2cController::Run(const STransfer& transfer)
{
    if (m_sri == nullptr)
        return STATUS_UNSUCCESSFUL;
    ULONGLONG needed = 5ull + (SendsSubaddress(transfer.mode) ? 1 : 0) +
                       static_cast<ULONGLONG>(transfer.width) * transfer.count;
    ULONG depth = m_sri->GetFifoDepth();
    auto perform = [&](EStep kind, ULONG value, ULONG position) {
        if (kind == EStep::Control)
            WriteControl(transfer.port | value);
        else if (kind == EStep::Data)
            WriteData(value);
        else
            transfer.Store(position, ReadData());
        return true;
    };

    if (needed < depth) {
        // The whole sequence after one wait: a write needs its entries, a read an empty
        // queue (its answers must come back behind its own commands).
        if (!WaitForQueue(transfer.read ? depth : static_cast<ULONG>(needed), kI2cSleepMicroseconds))
            return STATUS_UNSUCCESSFUL;
        CKzkLockGuard guard(m_lock);
        transfer.Walk(perform);
        return STATUS_SUCCESS;
    }

    // Larger than the queue: each entry waits for room and is queued under its own lock.
    bool completed = transfer.Walk([&](EStep kind, ULONG value, ULONG position) {
        if (!WaitForQueue(1, kI2cSleepMicroseconds))
            return false;
        CKzkLockGuard guard(m_lock);
        return perform(kind, value, position);
    });
    return completed ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CKzkI2cController::Write(ULONG mode, ULONG deviceAddress, ULONG subaddress, ULONG value, ULONG width)
{
    if (width > 4)
        return STATUS_INVALID_PARAMETER;
    STransfer t = STransfer::Of(mode, deviceAddress, subaddress, false, width, 1);
    t.single = value;
    return Run(t);
}

NTSTATUS CKzkI2cController::WriteBlock(ULONG mode, ULONG deviceAddress, ULONG subaddress, const UCHAR* bytes,
                                       ULONG count)
{
    if (bytes == nullptr && count != 0)
        return STATUS_INVALID_PARAMETER;
    STransfer t = STransfer::Of(mode, deviceAddress, subaddress, false, 1, count);
    t.source = bytes;
    return Run(t);
}

NTSTATUS CKzkI2cController::Read(ULONG mode, ULONG deviceAddress, ULONG subaddress, ULONG* value, ULONG width)
{
    if (value == nullptr || width > 4)
        return STATUS_INVALID_PARAMETER;
    STransfer t = STransfer::Of(mode, deviceAddress, subaddress, true, width, 1);
    t.value = value;
    *value = 0;
    return Run(t);
}

NTSTATUS CKzkI2cController::ReadBlock(ULONG mode, ULONG deviceAddress, ULONG subaddress, UCHAR* bytes,
                                      ULONG count)
{
    if (bytes == nullptr && count != 0)
        return STATUS_INVALID_PARAMETER;
    STransfer t = STransfer::Of(mode, deviceAddress, subaddress, true, 1, count);
    t.bytes = bytes;
    return Run(t);
}
