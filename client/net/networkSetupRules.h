#pragma once
// What the network setup dialog reads from and writes to its fields, without the widgets.

#include <cstdint>
#include <string>
#include <vector>

// The port field read as a decimal integer (sign allowed), 80 when it is not one; the low
// 16 bits are kept.
std::uint16_t proxyPortFromText(const std::string& text);
// The test can run with no proxy, or with a valid proxy host and a port from 0 to 65535.
bool testButtonEnabled(const std::string& serverText, const std::string& portText);
// One line per entry; two commas in a row give an empty line, a trailing comma nothing.
std::vector<std::string> bypassLines(const std::string& bypassList);
// Lines trimmed, empty ones left out, joined by ",".
std::string bypassListFromLines(const std::vector<std::string>& lines);
// Follows every result of the test: the address it fetched, which is not the service's.
std::string testedAddressLine(const std::string& testURL);
// The test button's hint.
std::string testButtonHint(const std::string& testURL);
