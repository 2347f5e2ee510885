#pragma once
// When the online panes look again by themselves: while MIDI files wait on the service or
// audio files are still owed for accepted uploads. The first look comes after a few seconds;
// each look that finds nothing new waits longer, up to a minute, and after many such looks
// the watch gives up (a song the service never renders must not keep us asking).
//
//   TOnlineWatch watch;
//   watch.uploaded(2);                  // two files accepted: two audio files to come
//   delay = watch.nextDelayMs();         // none: stop asking
//   fresh = watch.looked(midiNames, audioNames);  // the audio files new since the last look

#include <optional>
#include <set>
#include <string>
#include <vector>

class TOnlineWatch {
public:
    static constexpr int quietLooksBeforeGivingUp = 40;
    // Tests shorten the pauses.
    explicit TOnlineWatch(int firstDelayMs = 3000, int longestDelayMs = 60000)
        : firstDelay(firstDelayMs), longestDelay(longestDelayMs), delayMs(firstDelayMs) {}
    int firstDelayMs() const { return firstDelay; }

    // Files were accepted by the service.
    void uploaded(int fileCount);
    // What the panes show now (from the cache, say), without counting as a look: MIDI files
    // waiting start the watch; the audio files known are not new.
    void known(const std::vector<std::string>& midiNames, const std::vector<std::string>& audioNames);
    // The lists as the service gave them; returns the audio files that were not there before.
    std::vector<std::string> looked(const std::vector<std::string>& midiNames,
                                    const std::vector<std::string>& audioNames);
    // After a look that could not be made: wait longer before the next.
    void lookFailed();
    // How long to wait before the next look; none while nothing waits.
    std::optional<int> nextDelayMs() const;

private:
    bool waiting() const;
    void backOff();

    int firstDelay;
    int longestDelay;
    std::set<std::string> knownAudio;
    bool midiWaiting = false;
    int owedAudio = 0;
    int delayMs;
    int quietLooks = 0;
};
