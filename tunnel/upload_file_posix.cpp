#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "upload_file.h"

namespace pellix::tunnel {

namespace {

class PosixFile final : public UploadFile {
 public:
  explicit PosixFile(int fd) : _fd(fd) {}
  ~PosixFile() override { ::close(_fd); }
  std::size_t read(char* out, std::size_t room) override {
    ssize_t n = ::read(_fd, out, room);
    return n > 0 ? std::size_t(n) : 0;
  }

 private:
  int _fd;
};

}  // namespace

std::unique_ptr<UploadFile> UploadFile::open(const std::string& path, std::uint64_t size) {
  struct stat examined {};
  if (::lstat(path.c_str(), &examined) != 0 || !S_ISREG(examined.st_mode) || std::uint64_t(examined.st_size) != size)
    return nullptr;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto file = std::make_unique<PosixFile>(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != examined.st_dev ||
      opened.st_ino != examined.st_ino || opened.st_size != examined.st_size)
    return nullptr;
  return file;
}

bool UploadFile::absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace pellix::tunnel
