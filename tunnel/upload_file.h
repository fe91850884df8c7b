// The local file of an upload, opened so that what is sent is the file
// that was examined: a regular file, not a link, of the stated size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pellix::tunnel {

class UploadFile {
 public:
  // Nothing when the path is not a regular file of `size` bytes (links are
  // not followed), cannot be opened, or changed between look and open.
  static std::unique_ptr<UploadFile> open(const std::string& path, std::uint64_t size);
  // Whether `path` names a file without a current folder or drive to
  // resolve it against.
  static bool absolute(const std::string& path);
  virtual ~UploadFile() = default;
  // Up to `room` bytes; 0 at the end or on a failure.
  virtual std::size_t read(char* out, std::size_t room) = 0;
};

}  // namespace pellix::tunnel
