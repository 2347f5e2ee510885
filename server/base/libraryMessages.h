#pragma once
// What FluidSynth and FFmpeg print while a job renders is gathered per job and summed up in one
// log line: a General MIDI file on a small SoundFont draws the same warning for every channel,
// and a synthesizer flooded with notes warns millions of times ("Ringbuffer full"). Adding a
// message that was said before only counts it; the first few different texts are kept, the
// others are counted.

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class TJobMessages {
public:
    // Different texts kept with their counts; further ones are only counted.
    static constexpr std::size_t keptTexts = 8;

    void add(std::string_view library, std::string_view text);
    // One line, or "" when nothing was said.
    std::string summary() const;

private:
    struct TKept {
        std::string library;
        std::string text; // trimmed as received
        unsigned long long count = 0;
    };
    mutable std::mutex mutex;
    std::set<int> channelsWithoutPreset;
    std::vector<TKept> kept;
    std::size_t lastMatch = 0;            // where the previous message was found
    unsigned long long otherMessages = 0; // past keptTexts different texts
};

// While it lives, the libraries' messages of this thread go to the job's collection.
class TJobMessagesScope {
public:
    explicit TJobMessagesScope(TJobMessages& messages);
    ~TJobMessagesScope();
    TJobMessagesScope(const TJobMessagesScope&) = delete;
    TJobMessagesScope& operator=(const TJobMessagesScope&) = delete;

private:
    TJobMessages* previous;
};

// The collection of this thread's job, or null: for the threads a job starts.
TJobMessages* currentJobMessages();

// Routes the libraries' messages: to the collection of the thread's job, else to `log` (one
// line each). Warnings and errors only.
void routeLibraryMessages(std::function<void(const std::string&)> log);

// Control characters (line breaks above all) become spaces: every log entry stays one line.
std::string oneLine(std::string text);
