// What the reader worker sets on itself before it reads a byte: its limits
// and its standard streams.
#pragma once

#include <cstdint>

namespace pellix {

// Caps the worker's address space, so a document that would expand without
// bound fails with an allocation error instead of taking the machine's memory.
void capWorkerMemory(uint64_t bytes);

// Makes stdin and stdout carry bytes unchanged (no line-end translation).
void binaryStandardStreams();

}  // namespace pellix
