// Media types: by file extension for uploads, by content for images.
#pragma once

#include <string>
#include <string_view>

namespace pellix::tunnel {

// The type registered for the extension of `name` (from its last "."),
// or "application/octet-stream".
std::string mediaTypeForName(std::string_view name);

// "image/gif", "image/png", "image/jpeg" or "image/webp" from the first
// bytes; empty for anything else.
std::string sniffImage(std::string_view bytes);

// The type and subtype of a Content-Type value, lower case, without
// parameters; empty when it cannot be read.
std::string essence(std::string_view contentType);

}  // namespace pellix::tunnel
