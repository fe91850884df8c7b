// Short spellings for the tests' Russian texts and names.
#pragma once

#include <QString>

namespace pellix::screens::testing {

inline QString u(const char* text) { return QString::fromUtf8(text); }

}  // namespace pellix::screens::testing
