// Overwrites our own copy of a request with zeros before it is freed; the
// compiler may not drop these stores as dead.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#include <windows.h>
#else
#include <string.h>
#endif

namespace pellix {

inline void awgZero(void* data, std::size_t size) {
  if (!data || size == 0) return;
#if defined(_WIN32)
  SecureZeroMemory(data, size);
#else
  explicit_bzero(data, size);
#endif
}

}  // namespace pellix
