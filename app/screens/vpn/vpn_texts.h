// The fixed texts shown for tunnel failures: by the VPN page, the connection
// page and the workspace.
#pragma once

#include "core/awg_binding.h"
#include "core/fault.h"

#include <QString>

#include <exception>
#include <vector>

namespace pellix::screens {

// The text for one failure.
QString vpnIssue(Fault fault);
// The same for anything thrown; what is not a Fault gets the generic text.
QString vpnIssue(std::exception_ptr error);

// The text of a failed connection: for the gateway-side kinds, followed by
// an empty line and one line per gateway attempt.
QString vpnConnectionIssue(Fault fault, const std::vector<GatewayAttempt>& attempts);

}  // namespace pellix::screens
