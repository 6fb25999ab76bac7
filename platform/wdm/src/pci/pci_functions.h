// The PCI functions that boards put behind device instances, as the PnP manager serves
// them: the hardware IDs of a function's identity, and the configuration requests and the
// standard bus interface that the function's PDO answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pnp/device_tree.h"

namespace kzwdm::pci {

// The hardware and compatible IDs read from the configuration header of the function behind
// the instance path; false when none is attached.
bool IdentityOf(std::u16string_view instancePath, std::vector<std::u16string>* hardwareIds,
                std::vector<std::u16string>* compatibleIds);

// Completes IRP_MN_READ_CONFIG / IRP_MN_WRITE_CONFIG (STATUS_NOT_SUPPORTED without a
// function) and IRP_MN_QUERY_INTERFACE for GUID_BUS_INTERFACE_STANDARD (when a function is
// attached) sent to the devnode's PDO, with the final status in status. False, with the IRP
// left alone, for every other request.
bool HandlePnp(pnp::DeviceNode* node, PIRP irp, NTSTATUS* status);

} // namespace kzwdm::pci
