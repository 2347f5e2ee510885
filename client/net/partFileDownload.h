#pragma once
// A download that never touches an earlier copy of its target until the new file has arrived
// whole and passed the caller's look at its first bytes: it is fetched beside the target
// under "<target>.part" and only then renamed over the target.

#include <cstddef>
#include <functional>
#include <string>

#include "net/netUnit.h"

// How many of the received file's first bytes the caller's check sees at most.
inline constexpr std::size_t receivedHeadSize = 4096;

// Judges the first bytes of a received file (all of it when it is shorter); false refuses it.
// A caller that needs to say why keeps its own record of the reason.
using TReceivedHeadCheck = std::function<bool(const std::string& head)>;

enum class TPartDownloadResult {
    replaced, // the new file is at the target now
    failed,   // the transfer failed or was aborted, or the file could not be put in place
    refused,  // the check refused what was received
};

// "<target>.part": where a download to `targetPath` is received.
std::string partFilePath(const std::string& targetPath);

// Fetches `url` with `net.get` (no user name or password, no hang-up, not verbose) into the
// part file, hands its head to `acceptHead`, and renames it over `targetPath` when accepted.
// Unless the result is `replaced`, the part file is removed and an earlier target is left
// byte for byte; on `failed`, `response` holds the failure text (that of `get`, or why the
// file could not be put in place). A received file that cannot be read back is put in place
// unchecked: the transfer itself succeeded.
TPartDownloadResult downloadViaPartFile(TNet& net, const std::string& url, const std::string& agent,
                                        int bufferSize, const std::string& targetPath,
                                        const TReceivedHeadCheck& acceptHead, std::string& response);
