#pragma once
// Files that are either complete or absent: written under a temporary name, flushed to disk,
// then renamed into place (and the folder flushed), so a crash never leaves half a file.

#include <string>

bool syncFolder(const std::string& folder);
// Writes data to path that way.
bool writeFileDurably(const std::string& path, const std::string& data);
// Flushes an already written temporary file and renames it to path.
bool commitFile(const std::string& temporaryPath, const std::string& path);
