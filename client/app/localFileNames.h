#pragma once
// File names of the local panes: which files are listed, how a file name splits into
// the item's name and type, the free name of a copy and the target of a rename.

#include <functional>
#include <string>

enum class TLocalPaneKind { midi, audio };

// ".MID" and ".RMI" for MIDI; ".MP3", ".OGG", ".WMA", ".WAV" for audio (any letter case).
bool isListedFileName(const std::string& fileName, TLocalPaneKind kind);

// "my.song.mid" -> name "my.song", type "MID" (upper-cased, at most three characters).
struct TListedName {
    std::string name;
    std::string type;
};
TListedName splitListedName(const std::string& fileName);

// What the folder says about a name a copy might take.
enum class TNameUse {
    free,
    taken,
    unusable // the name cannot be checked or used (too long, folder unreadable...)
};

// The most names a copy tries before it gives up.
inline constexpr int copyNameAttempts = 10000;

// The first free name for a copy of `fileName` in the same folder: "Song - Copy.MID", then
// "Song - Copy (2).MID", "Song - Copy (3).MID"... `nameUse` checks one name. Empty when a name
// is unusable (a longer one would be too) or none of the first copyNameAttempts names is free.
std::string freeCopyName(const std::string& fileName,
                         const std::function<TNameUse(const std::string&)>& nameUse);

// The file name a typed item name gets: the typed text with its extension (the part from its
// last dot, when that dot comes after every folder separator) replaced by "." + type, or with
// "." + type appended. "Tune" -> "Tune.MID", "Tune.mid" -> "Tune.MID", "a.b.c" -> "a.b.MID".
std::string renamedFileName(const std::string& typedName, const std::string& type);

// A file name's bytes as UTF-8 text for the screen. File names are bytes: a name that is not
// valid UTF-8 (written on a Latin-1 system, say) is shown as Latin-1. Only for showing; the
// file is always addressed by its bytes.
std::string fileNameForDisplay(const std::string& bytes);
