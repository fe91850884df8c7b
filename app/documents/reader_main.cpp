// pellix-reader: parses one office document in a process of its own.
//
//   pellix-reader <docx|xlsx|doc|xls>  < document bytes  > reply (see wire.h)
//
// The worker answers exactly once: the document or a FileIssue. Any other
// failure ends the process without a reply, which the app reads as a
// damaged document. It never takes instructions from the document itself.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

#include "core/file_kind.h"
#include "documents/office.h"
#include "documents/wire.h"
#include "documents/worker_limits.h"

namespace {

constexpr uint64_t kMemoryCap = 1ull << 30;

struct Free {
  void operator()(uint8_t* p) const { std::free(p); }
};

// All of stdin, up to one byte beyond the size limit (enough to know the file
// is too large). The buffer grows with realloc, which moves large blocks by
// remapping their pages rather than copying them.
bool readInput(std::unique_ptr<uint8_t, Free>& bytes, size_t& length) {
  size_t capacity = 1 << 16;
  bytes.reset(static_cast<uint8_t*>(std::malloc(capacity)));
  length = 0;
  while (bytes && length <= pellix::Office::kMaxBytes) {
    if (length == capacity) {
      capacity = std::min<size_t>(2 * capacity, pellix::Office::kMaxBytes + 1);
      auto* grown = static_cast<uint8_t*>(std::realloc(bytes.get(), capacity));
      if (!grown) return false;
      bytes.release();
      bytes.reset(grown);
    }
    size_t n = std::fread(bytes.get() + length, 1, capacity - length, stdin);
    if (n == 0) break;
    length += n;
  }
  return bytes && !std::ferror(stdin);
}

bool writeAll(std::span<const uint8_t> part) {
  size_t done = 0;
  while (done < part.size()) {
    size_t n = std::fwrite(part.data() + done, 1, part.size() - done, stdout);
    if (n == 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  pellix::capWorkerMemory(kMemoryCap);
  pellix::binaryStandardStreams();
  if (argc != 2) return 2;
  std::optional<pellix::FileKind> kind;
  for (auto k : {pellix::FileKind::docx, pellix::FileKind::xlsx, pellix::FileKind::doc, pellix::FileKind::xls}) {
    if (pellix::fileKindName(k) == argv[1]) kind = k;
  }
  if (!kind) return 2;

  std::unique_ptr<uint8_t, Free> bytes;
  size_t length = 0;
  if (!readInput(bytes, length)) return 3;

  // The reply goes out as it is written, so the app reads while the rest is
  // still being encoded.
  bool written = true;
  auto sink = [&](std::span<const uint8_t> part) { written = written && writeAll(part); };
  try {
    // Never freed: the process ends right after the reply.
    auto* office = new pellix::Office(pellix::Office::parse(std::span<const uint8_t>(bytes.get(), length), *kind));
    pellix::OfficeWire::write(*office, sink);
  } catch (pellix::FileIssue issue) {
    sink(pellix::OfficeWire::encode(issue));
  }
  // Ends without taking the document apart: that is wasted time.
  std::_Exit(written && std::fflush(stdout) == 0 ? 0 : 3);
}
