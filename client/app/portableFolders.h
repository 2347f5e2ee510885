#pragma once
// How the settings file keeps the local MIDI and audio folders, so that a folder inside the
// program's folder moves with it: the default is not stored, another folder inside the
// program's folder is stored relative to it, a folder elsewhere as the user chose it.

#include <string>

// The value to store for `folder`: empty (no key) for `defaultFolder`, the path below
// `programFolder` for a folder inside it ("./" for the program's folder itself), otherwise
// `folder` unchanged. All folders end in the folder separator.
std::string storedFolderValue(const std::string& folder, const std::string& programFolder,
                              const std::string& defaultFolder);

// The folder a stored value names, ending in the folder separator: `defaultFolder` for an
// empty value, a relative value below `programFolder`, an absolute one as it stands.
std::string folderFromStoredValue(const std::string& stored, const std::string& programFolder,
                                  const std::string& defaultFolder);
