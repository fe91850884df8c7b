// The API paths a tunnel carries, per method, and the image paths fetched
// in image mode.
#pragma once

#include <string_view>

namespace pellix::tunnel {

// Whether `path` (what follows "/api/v1/") is allowed for `method`.
bool allowed(std::string_view path, std::string_view method);

// Whether a whole path is an avatar or server image.
bool isImagePath(std::string_view path);

}  // namespace pellix::tunnel
