/*
 * Copies chosen MIDI files into the MIDI folder one by one, in the given order. importMidiFiles
 * first rejects names without a MIDI extension and paths that are not regular files. importOne
 * then reuses the name when the folder already holds that very file, or identical bytes under the
 * same name. Otherwise it picks the plain name or a free copy name and copies without overwriting.
 * Each path ends up in either fileNames or failures.
 */
#include "app/midiImport.h"

#include <filesystem>
#include <system_error>

#include "app/localFileNames.h"
#include "fileio/readWholeFile.h"

namespace fs = std::filesystem;

namespace {

bool sameBytes(const fs::path& first, const fs::path& second) {
    std::error_code error;
    // Comparing sizes first spares reading files that cannot match; an error left by the size
    // calls also counts as different.
    if (fs::file_size(first, error) != fs::file_size(second, error) || error)
        return false;
    std::string firstBytes;
    std::string secondBytes;
    // Both reads must succeed, so a failed read counts as different and the file is copied under
    // another name.
    return readWholeFile(first.string(), firstBytes) == TWholeFileRead::read &&
           readWholeFile(second.string(), secondBytes) == TWholeFileRead::read && firstBytes == secondBytes;
}

TNameUse nameUseIn(const fs::path& folder, const std::string& name) {
    std::error_code error;
    if (fs::exists(folder / name, error))
        return TNameUse::taken;
    // An error from exists makes the name unusable, which stops freeCopyName from trying further
    // numbers.
    return error ? TNameUse::unusable : TNameUse::free;
}

// The name in the folder that holds `source` afterwards, or empty when it could not be copied.
std::string importOne(const fs::path& source, const fs::path& folder) {
    const std::string name = source.filename().string();
    std::error_code error;
    const fs::path sameName = folder / name;
    // The file under the same name is either the source itself or holds the same bytes, so nothing
    // is copied and its name is reported.
    if (fs::exists(sameName, error) &&
        (fs::equivalent(source, sameName, error) || sameBytes(source, sameName)))
        return name;
    std::string target = nameUseIn(folder, name) == TNameUse::free
                             ? name
                             : freeCopyName(name, [&folder](const std::string& candidate) {
                                   return nameUseIn(folder, candidate);
                               });
    // copy_file refuses an existing target, so a file that appeared meanwhile is kept.
    if (target.empty() || !fs::copy_file(source, folder / target, error))
        return {};
    return target;
}

} // namespace

TMidiImport importMidiFiles(const std::vector<std::string>& sourcePaths, const std::string& midiFolder) {
    TMidiImport result;
    const fs::path folder(midiFolder);
    for (const std::string& path : sourcePaths) {
        const fs::path source(path);
        std::error_code error;
        // The extension is tested first, so a non-MIDI name is rejected without touching the file
        // system.
        if (!isListedFileName(source.filename().string(), TLocalPaneKind::midi) ||
            !fs::is_regular_file(source, error)) {
            result.failures.push_back("not a MIDI file: " + path);
            continue;
        }
        const std::string name = importOne(source, folder);
        if (name.empty())
            result.failures.push_back("can't copy file " + path);
        else
            result.fileNames.push_back(name);
    }
    return result;
}
