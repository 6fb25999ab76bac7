// The board's PCI configuration space: the type-0 header with its identity, two memory
// BARs, the interrupt line and pin, and a PCI Express capability whose link status reports
// the negotiated width. Writes reach only the fields that are writable on the hardware.
#include <cstring>

#include "board_state.h"

namespace {

constexpr ULONG kBar0 = 0x10;
constexpr ULONG kBar1Low = 0x14;
constexpr ULONG kBar1High = 0x18;
constexpr ULONG kBarMemory64Prefetchable = 0x0000000C;
constexpr USHORT kCommandWritable = PCI_ENABLE_MEMORY_SPACE | PCI_ENABLE_BUS_MASTER | PCI_DISABLE_LEVEL_INTERRUPT;

template <typename T>
void Put(std::array<UCHAR, 4096>& c, ULONG offset, T value)
{
    std::memcpy(&c[offset], &value, sizeof value);
}

template <typename T>
T Get(const std::array<UCHAR, 4096>& c, ULONG offset)
{
    T value;
    std::memcpy(&value, &c[offset], sizeof value);
    return value;
}

} // namespace

void CKzSimPciBoard::State::InitConfig()
{
    const KzSimPciIdentity& id = model.identity;
    config.fill(0);
    Put<USHORT>(config, 0x00, id.vendorId);
    Put<USHORT>(config, 0x02, id.deviceId);
    Put<USHORT>(config, 0x06, PCI_STATUS_CAPABILITIES_LIST);
    config[0x08] = id.revision;
    config[0x09] = static_cast<UCHAR>(id.classCode);
    config[0x0A] = static_cast<UCHAR>(id.classCode >> 8);
    config[0x0B] = static_cast<UCHAR>(id.classCode >> 16);
    Put<USHORT>(config, 0x2C, id.subsystemVendorId);
    Put<USHORT>(config, 0x2E, id.subsystemId);
    config[0x34] = KZSIM_PCI_CAP_EXPRESS;
    config[0x3D] = 1; // INTA
    // PCI Express capability, version 2, an endpoint, 256-byte maximum payload.
    const ULONG cap = KZSIM_PCI_CAP_EXPRESS;
    config[cap + 0x00] = PCI_CAPABILITY_ID_PCI_EXPRESS;
    config[cap + 0x01] = 0;
    Put<USHORT>(config, cap + 0x02, 0x0002);
    Put<ULONG>(config, cap + 0x04, 0x00000001);
    Put<ULONG>(config, KZSIM_PCI_EXPRESS_LINK_CAPABILITIES,
               (model.linkSpeed & KZSIM_PCI_LINK_SPEED_MASK) | (ULONG{model.linkMaxWidth} << KZSIM_PCI_LINK_WIDTH_SHIFT));
    Put<USHORT>(config, KZSIM_PCI_EXPRESS_LINK_STATUS,
                static_cast<USHORT>((model.linkSpeed & KZSIM_PCI_LINK_SPEED_MASK) |
                                    (model.linkWidth << KZSIM_PCI_LINK_WIDTH_SHIFT)));
    PlaceBars();
}

void CKzSimPciBoard::State::PlaceBars()
{
    Put<ULONG>(config, kBar0, static_cast<ULONG>(placement.registerBase) & ~0xFu);
    Put<ULONG>(config, kBar1Low, (static_cast<ULONG>(placement.memoryBase) & ~0xFu) | kBarMemory64Prefetchable);
    Put<ULONG>(config, kBar1High, static_cast<ULONG>(placement.memoryBase >> 32));
    config[0x3C] = static_cast<UCHAR>(placement.vector);
}

void CKzSimPciBoard::State::ConfigWriteDword(ULONG offset, ULONG value)
{
    const ULONG old = Get<ULONG>(config, offset);
    auto sizeOf = [&](ULONG length) { return length ? length : 0x1000u; };
    switch (offset) {
    case 0x04: { // command; the status half is kept
        const USHORT command = static_cast<USHORT>((old & ~ULONG{kCommandWritable}) | (value & kCommandWritable));
        Put<USHORT>(config, 0x04, command);
        UpdateLine();
        break;
    }
    case 0x0C: // cache line size and latency timer
        Put<ULONG>(config, offset, (old & 0xFFFF0000u) | (value & 0x0000FFFFu));
        break;
    case kBar0: {
        const ULONG mask = ~(sizeOf(placement.registerLength) - 1);
        Put<ULONG>(config, offset, value & mask);
        break;
    }
    case kBar1Low: {
        const ULONG mask = ~(sizeOf(placement.memoryLength) - 1);
        Put<ULONG>(config, offset, (value & mask) | kBarMemory64Prefetchable);
        break;
    }
    case kBar1High:
        Put<ULONG>(config, offset, value);
        break;
    case 0x3C: // interrupt line
        config[0x3C] = static_cast<UCHAR>(value);
        break;
    case KZSIM_PCI_CAP_EXPRESS + 0x08: // device control; the status half is kept
    case KZSIM_PCI_CAP_EXPRESS + 0x10: // link control; the link status half is kept
        Put<ULONG>(config, offset, (old & 0xFFFF0000u) | (value & 0x0000FFFFu));
        break;
    default:
        break;
    }
}

ULONG CKzSimPciBoard::State::PciFunction::ReadConfig(ULONG offset, PVOID buffer, ULONG length)
{
    std::lock_guard<std::recursive_mutex> guard(state->lock);
    if (!buffer || offset >= state->config.size())
        return 0;
    if (length > state->config.size() - offset)
        length = static_cast<ULONG>(state->config.size() - offset);
    std::memcpy(buffer, &state->config[offset], length);
    return length;
}

ULONG CKzSimPciBoard::State::PciFunction::WriteConfig(ULONG offset, const VOID* buffer, ULONG length)
{
    std::lock_guard<std::recursive_mutex> guard(state->lock);
    if (!buffer || offset >= state->config.size())
        return 0;
    if (length > state->config.size() - offset)
        length = static_cast<ULONG>(state->config.size() - offset);
    const auto* bytes = static_cast<const UCHAR*>(buffer);
    // Each dword touched is written whole: the bytes given over the dword as it reads now.
    for (ULONG at = offset & ~3u; at < offset + length; at += 4) {
        ULONG value = Get<ULONG>(state->config, at);
        for (ULONG b = 0; b < 4; ++b) {
            const ULONG byte = at + b;
            if (byte >= offset && byte < offset + length)
                reinterpret_cast<UCHAR*>(&value)[b] = bytes[byte - offset];
        }
        state->ConfigWriteDword(at, value);
    }
    return length;
}
