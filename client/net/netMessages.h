#pragma once
// Every text the network session and its transfer threads show. The threads add only the
// fixed pieces "System error ", "Server error ", "Error", ": " and " ".

namespace netMessages {
inline constexpr const char* goingOnline = "Going online...";
inline constexpr const char* cantEstablishConnection = "Can't establish Internet connection!";
inline constexpr const char* connected = "Connected";
inline constexpr const char* hangingUp = "Hanging up...";
inline constexpr const char* disconnected = "Disconnected";
// The misspelling is the text users and the service's support already know.
inline constexpr const char* invalidProtocol = "Ivalid protocol";
inline constexpr const char* invalidUrl = "Invalid URL";
inline constexpr const char* cantOpenSession = "Can't open Internet session!";
inline constexpr const char* cantConnect = "Can't connect to host";
inline constexpr const char* cantOpenUrl = "Can't open URL";
inline constexpr const char* cantReadUrl = "Can't read from URL";
inline constexpr const char* cantWriteUrl = "Can't write to URL";
inline constexpr const char* cantCloseUrl = "Can't close URL";
inline constexpr const char* cantDisconnect = "Can't disconnect from host";
inline constexpr const char* cantCloseSession = "Can't close Internet session!";
inline constexpr const char* connectionError = "Connection error!";
inline constexpr const char* connectionAborted = "Internet connection aborted!";
inline constexpr const char* doneRetrieving = "Done retrieving";
inline constexpr const char* cantCreateBoundary = "Can't create unique multipart boundary!";
inline constexpr const char* cantOpenFile = "Can't open file";
inline constexpr const char* cantSeekFile = "Can't seek file";
inline constexpr const char* cantWriteFile = "Can't write file";
inline constexpr const char* outOfMemory = "Out of memory!";
} // namespace netMessages
