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

// The first free name for a copy of `fileName` in the same folder: "Song - Copy.MID", then
// "Song - Copy (2).MID", "Song - Copy (3).MID"... `isTaken` says whether a name is in use.
std::string freeCopyName(const std::string& fileName, const std::function<bool(const std::string&)>& isTaken);

// The file name a typed item name gets: the typed text with its extension (the part from its
// last dot, when that dot comes after every folder separator) replaced by "." + type, or with
// "." + type appended. "Tune" -> "Tune.MID", "Tune.mid" -> "Tune.MID", "a.b.c" -> "a.b.MID".
std::string renamedFileName(const std::string& typedName, const std::string& type);
