#pragma once
// The names the desktop program and the service agree on: where the script and the pages lie, the
// keys of a request, the protocol version the client speaks, the command names, how a response
// starts.

#include <string>

namespace protocol {

inline constexpr const char* scriptPath = "/cgi-bin/wmn.pl";
inline constexpr const char* addFundsPagePath = "/addfunds.html";

// Query keys and form fields.
inline constexpr const char* languageKey = "LNG";
inline constexpr const char* versionKey = "VER";
inline constexpr const char* userIdKey = "UID";
inline constexpr const char* passwordKey = "PWD";
inline constexpr const char* commandKey = "CMD";
inline constexpr const char* fileNameKey = "FNM";
inline constexpr const char* parametersKey = "PRM";
inline constexpr const char* uploadPartName = "BIN";

// "KEY=value": one pair of a request's query or one form field of an upload.
inline std::string field(const char* key, const std::string& value) {
    return std::string(key) + "=" + value;
}

// What the client sends as LNG and VER.
inline constexpr const char* clientLanguage = "us";
inline constexpr const char* clientVersion = "1.0";

namespace command {
inline constexpr const char* signup = "signup";
inline constexpr const char* confirm = "confirm";
inline constexpr const char* newPassword = "getnewpwd";
inline constexpr const char* viewFunds = "viewfunds";
inline constexpr const char* viewFees = "viewprices";
inline constexpr const char* listMidi = "listmidi";
inline constexpr const char* deleteMidi = "delmidi";
inline constexpr const char* listAudio = "listaudio";
inline constexpr const char* deleteAudio = "delaudio";
inline constexpr const char* getAudio = "getaudio";
inline constexpr const char* submitMidi = "submitmidi";
} // namespace command

// The start of a response that carries values, and of an error line ("!ERR code\t...").
inline constexpr const char* valueMarker = "!VAL ";
inline constexpr const char* errorMarker = "!ERR ";

} // namespace protocol
