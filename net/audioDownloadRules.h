#pragma once
// What the audio download decides without widgets: the request of a file, the dialog's
// caption and progress, the texts of a failure and the reading of a received file's head.

#include <cstddef>
#include <functional>
#include <string>

class TNet;

// Script address + "?LNG=us&VER=1.0&UID=...&PWD=...&CMD=getaudio&FNM=": the escaped file name
// follows.
std::string audioRequestPrefix(const std::string& serviceHost, const std::string& userID,
                               const std::string& password);

// "Downloading file:" for one file, "Downloading file (2/3):" for the second of three.
std::string downloadCaption(int number, int count);

// "An error occurred while downloading the file\n\n" + name + "\n\n" + message.
std::string downloadErrorText(const std::string& name, const std::string& message);

// The progress bar's position (0..1000) for a finished fraction, rounded to the nearest.
int downloadProgressPosition(double fraction);

// The file's first bytes, at most `count`, exactly as stored. False when the file cannot be
// opened or read; `head` is then empty or incomplete.
bool readFileHead(const std::string& path, std::size_t count, std::string& head);

enum class TAudioFetchResult {
    kept,    // the new file is at the target now
    failed,  // the transfer failed or was aborted, or the file could not be put in place
    refused, // `acceptHead` refused what arrived
};

// Fetches `url` into "<target>.part", shows `acceptHead` its first 4096 bytes and renames it
// over the target when accepted. Unless the result is `kept`, the part file is gone and an
// earlier target is left byte for byte; on `failed`, `response` holds the failure text. A
// received file that cannot be read back is kept unchecked.
TAudioFetchResult fetchAudioFile(TNet& net, const std::string& url, const std::string& targetPath,
                                 const std::function<bool(const std::string& head)>& acceptHead,
                                 std::string& response);
