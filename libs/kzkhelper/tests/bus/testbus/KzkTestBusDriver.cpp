// The test bus driver: the framework's board bus driver with its own board factory for
// the simulated test board.
#include "KzkBusDevice.h"
#include "KzkTestBoard.h"

// Decides from the hardware id of a device whether it is the test board, and builds the matching
// CKzkTestBoard. The ids start at 0, so a failed query, allocation or parse ends in the same null
// return as a foreign device. Only the device type with a link has its width read from PCI
// configuration space.
CKzkBusManager* CKzkBoardBusDevice::CreateBoard(CKzkDebugManager* manager, PDEVICE_OBJECT pdo)
{
    USHORT vendor = 0;
    USHORT device = 0;
    USHORT subsystemId = 0;
    USHORT subsystemVendor = 0;
    ULONG size = 0;
    // The first call passes no buffer and only asks for the size; the second fetches the text.
    if (NT_SUCCESS(GetHardwareId(pdo, 0, nullptr, &size)) && size != 0) {
        auto* text = static_cast<char*>(KzkAllocatePool(size + 1));
        if (text != nullptr) {
            ULONG length = 0;
            if (NT_SUCCESS(GetHardwareId(pdo, size, text, &length)))
                KzkParseDeviceIds(text, &vendor, &device, &subsystemId, &subsystemVendor);
            KzkFreePool(text);
        }
    }
    if (vendor != kKzkTestBusVendor || subsystemVendor != kKzkTestBusVendor || subsystemId != kKzkTestBusSubsystemId)
        return nullptr;

    CKzkTestBoard* board = nullptr;
    switch (device) {
    case kKzkTestBusDeviceWithLink: {
        ULONG word = 0;
        ULONG width = 0;
        // Takes bits 20 to 25: a word of 0x00400000 gives width 4. A failed read leaves 0.
        if (NT_SUCCESS(KzkReadPciConfig(pdo, &word, kKzkTestBusLinkOffset, true)))
            width = (word >> 20) & 0x3F;
        board = new CKzkTestBoard(manager, device, width);
        break;
    }
    case kKzkTestBusDeviceNoLink:
        board = new CKzkTestBoard(manager, device, 0);
        break;
    default:
        return nullptr;
    }
    if (board != nullptr)
        board->SetPciIds(vendor, device, subsystemId, subsystemVendor);
    return board;
}

KZK_DEFINE_DRIVER(CKzkBusDriver, "kzkBus", "kzkBus")
