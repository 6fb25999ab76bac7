// The SPI controller: a chip's register access as one frame of the engine (select, address
// and value bytes, end of frame, deselect), queued after one wait for room.
#include "KzkSerialController.h"

// Register 1 takes the control words and register 2 the data bytes. Each access waits for room,
// takes the lock and then queues its frame through the base class.
CKzkSpiController::CKzkSpiController(CKzkDebugManager* manager, IKzkSriController* sri)
    : CKzkSerialControllerBase(manager, "leSPICtl", sri, 1, 2)
{
}

bool CKzkSpiController::WaitForSpiQueue(ULONG needed, ULONG width)
{
    // The sleep grows with the entries and the width. A write of width 4 needs 14 entries: (14 +
    // 160) * 2250 + 220000 = 611500, divided by 1000 gives 611 microseconds.
    ULONGLONG microseconds = ((static_cast<ULONGLONG>(needed) + 40ull * width) * 2250 + 220000) / 1000;
    return WaitForQueue(needed, static_cast<ULONG>(microseconds));
}

// Sends the highest byte first: 0x1234 with width 2 goes out as 0x12, then 0x34. The top-bit
// options change the first byte alone, and a width of 0 sends nothing.
void CKzkSpiController::WriteBytes(ULONG value, ULONG width, bool clearTop, bool setTop)
{
    for (ULONG i = 0; i < width; ++i) {
        ULONG byte = (value >> (8 * (width - 1 - i))) & 0xFF;
        if (i == 0 && clearTop)
            byte &= 0x7F;
        if (i == 0 && setTop)
            byte |= 0x80;
        WriteData(byte);
    }
}

// A byte has to be clocked out before one can be read, so each round queues a filler write first.
// Bytes arrive highest first: 0x12 then 0x34 gives 0x1234.
ULONG CKzkSpiController::ReadBytes(ULONG width)
{
    ULONG value = 0;
    for (ULONG i = 0; i < width; ++i) {
        WriteData(kKzkSerialReadClock);
        value = (value << 8) | ReadData();
    }
    return value;
}

void CKzkSpiController::BeginFrame(ULONG chipSelect, ULONG address, ULONG width)
{
    WriteControl(chipSelect);
    WriteControl(chipSelect);
    WriteControl(chipSelect | kKzkSpiBegin);
    // Address 0 sends no address bytes, which leaves a frame with the value alone.
    if (address != 0)
        WriteBytes(address, width, false, false);
}

void CKzkSpiController::EndFrame(ULONG chipSelect)
{
    WriteControl(chipSelect);
    WriteControl(chipSelect | kKzkSpiEnd);
    WriteControl(0);
}

NTSTATUS CKzkSpiController::Write(ULONG chipSelect, ULONG address, ULONG value, ULONG width)
{
    // Wider values would make WriteBytes shift a 32-bit value by 32 bits or more, which is
    // undefined.
    if (width > 4)
        return STATUS_INVALID_PARAMETER;
    // Room for the whole frame: width address bytes, width value bytes, three control words to
    // begin and three to end.
    if (m_sri == nullptr || !WaitForSpiQueue(2 * width + 6, width))
        return STATUS_UNSUCCESSFUL;
    // Taken after the wait, since the wait may sleep and this is a spin lock. Holding it over the
    // frame keeps bytes of another access on this controller from landing between select and
    // deselect.
    CKzkLockGuard guard(m_lock);
    BeginFrame(chipSelect, address, width);
    WriteBytes(value, width, false, false);
    EndFrame(chipSelect);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkSpiController::Read(ULONG chipSelect, ULONG address, ULONG* value, ULONG width)
{
    if (value == nullptr || width > 4)
        return STATUS_INVALID_PARAMETER;
    *value = 0;
    // A read waits until the level equals the full queue depth, not just the size of its own
    // frame.
    if (m_sri == nullptr || !WaitForSpiQueue(m_sri->GetFifoDepth(), width))
        return STATUS_UNSUCCESSFUL;
    CKzkLockGuard guard(m_lock);
    BeginFrame(chipSelect, address, width);
    *value = ReadBytes(width);
    EndFrame(chipSelect);
    return STATUS_SUCCESS;
}

// A shorter frame than Write: one select word before the begin word and no plain select before the
// end, so four control words in all. The address has its own width and is sent even when it is 0.
NTSTATUS CKzkSpiController::WriteEx(ULONG chipSelect, ULONG address, ULONG addressWidth, ULONG value, ULONG width,
                                    BOOLEAN sendAddress, BOOLEAN clearTopBit)
{
    if (width > 4 || addressWidth > 4)
        return STATUS_INVALID_PARAMETER;
    // Without an address the width becomes 0, so the wait does not count those bytes and
    // WriteBytes below sends none.
    ULONG aw = sendAddress ? addressWidth : 0;
    if (m_sri == nullptr || !WaitForSpiQueue(width + aw + 4, width))
        return STATUS_UNSUCCESSFUL;
    CKzkLockGuard guard(m_lock);
    WriteControl(chipSelect);
    WriteControl(chipSelect | kKzkSpiBegin);
    WriteBytes(address, aw, clearTopBit != 0, false);
    WriteBytes(value, width, false, false);
    WriteControl(chipSelect | kKzkSpiEnd);
    WriteControl(0);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkSpiController::ReadEx(ULONG chipSelect, ULONG address, ULONG addressWidth, ULONG* value, ULONG width,
                                   ULONG dummyCount, BOOLEAN sendAddress, BOOLEAN setTopBit)
{
    if (value == nullptr || width > 4 || addressWidth > 4)
        return STATUS_INVALID_PARAMETER;
    *value = 0;
    if (m_sri == nullptr || !WaitForSpiQueue(m_sri->GetFifoDepth(), width))
        return STATUS_UNSUCCESSFUL;
    CKzkLockGuard guard(m_lock);
    WriteControl(chipSelect);
    WriteControl(chipSelect | kKzkSpiBegin);
    if (sendAddress)
        WriteBytes(address, addressWidth, false, setTopBit != 0);
    // Each filler byte is read back and dropped, so that the value bytes are the next ones
    // ReadBytes gets.
    for (ULONG i = 0; i < dummyCount; ++i) {
        WriteData(kKzkSerialReadClock);
        ReadData();
    }
    *value = ReadBytes(width);
    WriteControl(chipSelect | kKzkSpiEnd);
    WriteControl(0);
    return STATUS_SUCCESS;
}
