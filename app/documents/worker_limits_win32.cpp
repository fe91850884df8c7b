#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "documents/worker_limits.h"

namespace pellix {

void capWorkerMemory(uint64_t bytes) {
  // A job object with a process memory limit, closed with the process.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  info.ProcessMemoryLimit = static_cast<SIZE_T>(bytes);
  if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info)) {
    AssignProcessToJobObject(job, GetCurrentProcess());
  }
}

void binaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace pellix
