// The fixed Russian text of a failure, as the sign-in page, the connection
// page and the thread view's send show it.
#pragma once

#include "core/fault.h"

#include <QString>

#include <exception>

namespace pellix::screens {

QString friendlyFault(Fault fault);
// Any failure: a Fault gets its text, anything else the no-connection text.
QString friendlyFault(std::exception_ptr failure);

}  // namespace pellix::screens
