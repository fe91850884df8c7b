// Routes one decoded request to the operation that carries it out.
#pragma once

#include "records.h"

namespace pellix::tunnel {

Result dispatch(const Call& call);

}  // namespace pellix::tunnel
