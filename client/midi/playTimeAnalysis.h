#pragma once
// The play times of MIDI files as the local MIDI pane needs them: each file loaded and analysed,
// many files spread over the processor cores.

#include <optional>
#include <string>
#include <vector>

// The play time of the MIDI file at `path` in seconds, or none when the reader cannot load it
// or its analysis fails in any way (such as a zero tick divisor). A walk that stopped at
// garbled data gives the time it reached.
std::optional<long double> midiFilePlayTime(const std::string& path);

// The play times of many files, in the order of `paths`. The files are analysed on several
// threads at once (at most `threads`, 0 for one per processor core); the call returns when
// every file is done.
std::vector<std::optional<long double>> midiFilePlayTimes(const std::vector<std::string>& paths,
                                                          unsigned threads = 0);
