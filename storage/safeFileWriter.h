#pragma once
#include <string>
#include <sys/types.h>

// Writes the bytes to a new file beside the target, flushes it to disk and renames it over
// the target, so a crash or a full disk never leaves a truncated file. New files get `mode`.
// False (and the old file untouched) on any failure.
bool writeFileSafely(const std::string& path, const std::string& bytes, mode_t mode);
