#pragma once
// Moves a file into the user's home trash by its name's bytes. Qt's own trash takes a QString,
// which cannot hold a name that is not valid in the locale's encoding (a Latin-1 name on a
// UTF-8 desktop); such files go through here.

#include <string>

namespace platform {

// False when the file stays where it was (the trash lies on another file system, or a step
// failed).
bool moveToHomeTrash(const std::string& path);

} // namespace platform
