#pragma once
#include <string>
#include <sys/types.h>

// Writes the bytes to a new file beside the target, flushes it to disk and renames it over
// the target, so a crash or a full disk never leaves a truncated file. New files get `mode`.
// False on any failure, and the old file stays untouched. Only when the folder takes no new
// files is the existing file, if it may be written, overwritten in place instead; the room for
// the new bytes is reserved first, so a full disk still leaves it as it was. Temporary files
// that a crash left beside the target are removed once they are an hour old.
bool writeFileSafely(const std::string& path, const std::string& bytes, mode_t mode);
