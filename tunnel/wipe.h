// Zeroing of our own copies of requests, keys and answers.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace pellix::tunnel {

// Overwrites every byte the string owns (its spare capacity too) and empties it.
void wipe(std::string& text) noexcept;
void wipeBytes(void* data, std::size_t size) noexcept;

// Grows `text` to hold at least `size` bytes, wiping the buffer it leaves.
void reserveWiped(std::string& text, std::size_t size);

// An allocator that zeroes memory before it gives it back.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    wipeBytes(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const WipingAllocator<U>&) const {
    return false;
  }
};

// A string that wipes itself when it goes away.
struct WipedString {
  std::string text;
  WipedString() = default;
  explicit WipedString(std::string t) : text(std::move(t)) {}
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;
  ~WipedString() { wipe(text); }
};

}  // namespace pellix::tunnel
