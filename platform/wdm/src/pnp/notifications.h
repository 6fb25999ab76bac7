// PnP notifications: device-interface changes delivered on the system worker thread,
// target-device changes delivered synchronously by the PnP manager.
#pragma once

#include <string>

#include "io/io_internal.h"

namespace kzwdm::pnp {

// Queues the arrival or removal of an interface to every registration of its class.
void QueueInterfaceChange(const GUID& classGuid, const std::u16string& link, const GUID& event);
// The enabled links of a class, for the registrations that ask for existing interfaces.
std::vector<std::pair<std::u16string, GUID>> EnabledLinks(const GUID& classGuid);

} // namespace kzwdm::pnp
