#pragma once
// Reading a whole file into memory, telling a missing file from one that cannot be read.

#include <string>

enum class TWholeFileRead { read, missing, failed };

// Reads every byte of the regular file at `path` into `bytes` (which it replaces). `missing`:
// nothing lies at the path. `failed`: the file cannot be opened or read whole, does not fit in
// memory, or is no regular file (a named pipe would hang the reader); `bytes` then holds what
// was read before the failure. Never throws.
TWholeFileRead readWholeFile(const std::string& path, std::string& bytes);
