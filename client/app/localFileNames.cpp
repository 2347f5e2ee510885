/*
 * Decides from a file name's extension whether a local pane lists it, splits a name into item name
 * and type, and builds the names for copies and renames. Every extension step goes through
 * extensionDot, which takes the last dot only when no backslash, slash or colon follows it. A dot
 * inside a folder name therefore never starts an extension.
 */
#include "app/localFileNames.h"

#include "formats/formatCatalogue.h"
#include "midi/midiFileExtensions.h"
#include "text/asciiCase.h"
#include "text/utf8Text.h"

namespace {

// Position of the dot that starts the extension, or npos.
std::size_t extensionDot(const std::string& fileName) {
    const std::size_t dot = fileName.rfind('.');
    const std::size_t separator = fileName.find_last_of("\\/:");
    // A separator after the dot means the dot belongs to a folder name: "my.dir/song" has no
    // extension.
    if (dot == std::string::npos || (separator != std::string::npos && separator > dot)) {
        return std::string::npos;
    }
    return dot;
}

} // namespace

bool isListedFileName(const std::string& fileName, TLocalPaneKind kind) {
    const std::size_t dot = extensionDot(fileName);
    if (dot == std::string::npos) {
        return false;
    }
    // Upper-casing before both lookups makes "song.mid" and "SONG.MID" match alike; a trailing dot
    // passes an empty extension on.
    const std::string extension = asciiUpperCase(fileName.substr(dot + 1));
    if (kind == TLocalPaneKind::midi) {
        return isMidiFileExtension(extension);
    }
    return formatEntryOfCode(extension) != nullptr;
}

TListedName splitListedName(const std::string& fileName) {
    const std::size_t dot = extensionDot(fileName);
    if (dot == std::string::npos) {
        return {fileName, ""};
    }
    // Only three characters are kept: "a.midi" gives type "MID".
    return {fileName.substr(0, dot), asciiUpperCase(fileName.substr(dot + 1, 3))};
}

std::string freeCopyName(const std::string& fileName,
                         const std::function<TNameUse(const std::string&)>& nameUse) {
    const std::size_t dot = extensionDot(fileName);
    const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    // The extension keeps its dot and goes after the copy suffix; a name without one simply ends
    // with the suffix.
    const std::string extension = dot == std::string::npos ? "" : fileName.substr(dot);
    for (int number = 1; number <= copyNameAttempts; ++number) {
        const std::string candidate =
            stem + (number == 1 ? " - Copy" : " - Copy (" + std::to_string(number) + ")") + extension;
        switch (nameUse(candidate)) {
        case TNameUse::free:
            return candidate;
        case TNameUse::taken:
            continue;
        // An unusable name ends the search at once with empty, without trying the remaining
        // numbers.
        case TNameUse::unusable:
            return {};
        }
    }
    return {};
}

std::string renamedFileName(const std::string& typedName, const std::string& type) {
    const std::size_t dot = extensionDot(typedName);
    // The same separator rule applies, so "dir.x/Tune" keeps its dot and becomes "dir.x/Tune.MID".
    return (dot == std::string::npos ? typedName : typedName.substr(0, dot)) + "." + type;
}

std::string fileNameForDisplay(const std::string& bytes) {
    return utf8OrLatin1(bytes);
}
