#pragma once
// Hints to the operating system about large buffers.

#include <cstddef>

// Asks for huge pages over the whole 2 MiB pages inside [data, data + size), so that filling a
// large body costs a few hundred page faults instead of tens of thousands. No effect where the
// system has no such hint.
void adviseHugePages(void* data, std::size_t size);
