/*
 * Converts a local folder to the value the settings file keeps, and a kept value back to a folder.
 * Folders are compared only after lexical normalisation, so paths written differently to the same
 * place match.
 */
#include "app/portableFolders.h"

#include <filesystem>

#include "app/dirsUnit.h"

namespace {

namespace fs = std::filesystem;

// "a/./b/../c" -> "a/c/": the same folder, written one way, so that prefixes compare.
std::string normalFolder(const std::string& folder) {
    return withTrailingBackslash(fs::path(folder).lexically_normal().string());
}

} // namespace

std::string storedFolderValue(const std::string& folder, const std::string& programFolder,
                              const std::string& defaultFolder) {
    const std::string normal = normalFolder(folder);
    if (normal == normalFolder(defaultFolder))
        return {};
    const std::string program = normalFolder(programFolder);
    // Both folders end in the separator, so a sibling such as "Prog2" is not taken for a folder
    // below "Prog".
    if (program.empty() || normal.compare(0, program.size(), program) != 0)
        return folder;
    const std::string below = normal.substr(program.size());
    return below.empty() ? "./" : below;
}

std::string folderFromStoredValue(const std::string& stored, const std::string& programFolder,
                                  const std::string& defaultFolder) {
    if (stored.empty())
        return defaultFolder;
    // An absolute value only gets its trailing separator; a relative one is joined to the program
    // folder and normalised.
    if (fs::path(stored).is_absolute())
        return withTrailingBackslash(stored);
    return normalFolder(programFolder + stored);
}
