#include <sys/resource.h>

#include "documents/worker_limits.h"

namespace pellix {

void capWorkerMemory(uint64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer reserves terabytes of shadow memory up front; a cap
  // on the address space would stop the worker before it starts.
  (void)bytes;
#else
  rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_AS, &limit);
#endif
}

// POSIX streams never translate line ends.
void binaryStandardStreams() {}

}  // namespace pellix
