// Host names as a profile's endpoint and a server address write them.
#pragma once

#include <string_view>

namespace pellix::tunnel {

// Dot-separated labels of letters, digits and hyphens, at least two; a label
// of 1 to 63 characters that neither starts nor ends with a hyphen, 253 in all.
bool isHostName(std::string_view host);

}  // namespace pellix::tunnel
