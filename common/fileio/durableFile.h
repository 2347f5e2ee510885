#pragma once
// Files that are either complete or absent: written under a temporary name beside the target,
// flushed to disk, renamed into place and the folder flushed, so that a crash or a full disk never
// leaves half a file and a write reported done survives a power cut.

#include <string>
#include <sys/types.h>

// Writes `bytes` to `path` that way; a new file gets `mode`. False on any failure, and the old
// file stays as it was. Only when the folder takes no new files is an existing file that may be
// written overwritten in place instead; the room for the new bytes is reserved first, so a full
// disk still leaves it as it was. The temporary is "<path>.new-XXXXXX.part" (sweeps of leftovers
// look for ".part"); those a crash left beside the target are removed once they are an hour old.
bool writeFileDurably(const std::string& path, const std::string& bytes, mode_t mode = 0600);

// Flushes a folder's entries (a rename into it) to disk. A file system that cannot flush folders
// and a folder that may not be opened for reading count as flushed: nothing more can be done there.
bool syncFolder(const std::string& folder);

// Flushes an already written temporary file and renames it to path.
bool commitFile(const std::string& temporaryPath, const std::string& path);
