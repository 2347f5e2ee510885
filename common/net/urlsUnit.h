#pragma once
// Splitting and checking of the addresses the transfers accept.

#include <string>

// Splits "scheme://host:port/path?query" (the scheme defaults to "http://"). Only "http://"
// and "ftp://" are accepted; the path keeps its leading "/" or "?". False when the address
// is unusable; the outputs may then be partly filled.
bool splitUrl(const std::string& url, std::string& scheme, std::string& host, std::string& path,
              std::string& port);
// A host name or dotted address with at least one dot, no empty label and a last label of
// two characters or more.
bool isValidHost(const std::string& host);
// Letters, digits, "-", "." and "_" only (the empty text passes).
bool isHostChars(const std::string& text);
// The address a transfer asks for, joined from the parts `splitUrl` gave. A port of 0 stands
// for the scheme's default port, as no port written does.
std::string transferAddress(const std::string& scheme, const std::string& host, const std::string& port,
                            const std::string& path);
