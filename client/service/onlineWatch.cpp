/*
 * Decides when the online panes look again by themselves. uploaded() adds audio files owed and
 * resets the pause, known() seeds the audio names already seen, and looked() returns only names
 * not seen before. A look with nothing new, or a failed one, doubles the pause and counts a quiet
 * look; at the limit the watch stops waiting and nextDelayMs() gives nothing.
 */
#include "service/onlineWatch.h"

#include <algorithm>

void TOnlineWatch::uploaded(int fileCount) {
    if (fileCount <= 0)
        return;
    owedAudio += fileCount;
    // A fresh upload is worth a quick look again.
    delayMs = firstDelay;
    quietLooks = 0;
}

void TOnlineWatch::known(const std::vector<std::string>& midiNames,
                         const std::vector<std::string>& audioNames) {
    knownAudio.insert(audioNames.begin(), audioNames.end());
    midiWaiting = !midiNames.empty();
}

std::vector<std::string> TOnlineWatch::looked(const std::vector<std::string>& midiNames,
                                              const std::vector<std::string>& audioNames) {
    std::vector<std::string> fresh;
    for (const std::string& name : audioNames) {
        if (knownAudio.insert(name).second)
            fresh.push_back(name);
    }
    midiWaiting = !midiNames.empty();
    // Fresh names pay off what uploads owe, clamped at zero: 3 fresh names against 2 owed leaves
    // 0.
    owedAudio = std::max(0, owedAudio - int(fresh.size()));
    if (fresh.empty()) {
        backOff();
    } else {
        delayMs = firstDelay;
        quietLooks = 0;
    }
    return fresh;
}

void TOnlineWatch::lookFailed() {
    backOff();
}

void TOnlineWatch::backOff() {
    // With the default limits the pauses run 3000, 6000, 12000, 24000, 48000 ms, then stay at
    // 60000.
    delayMs = std::min(longestDelay, delayMs * 2);
    if (++quietLooks >= quietLooksBeforeGivingUp) {
        midiWaiting = false;
        owedAudio = 0;
    }
}

bool TOnlineWatch::waiting() const {
    return midiWaiting || owedAudio > 0;
}

std::optional<int> TOnlineWatch::nextDelayMs() const {
    if (!waiting())
        return std::nullopt;
    return delayMs;
}
