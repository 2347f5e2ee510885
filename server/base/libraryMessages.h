#pragma once
// What FluidSynth and FFmpeg print while a job renders is gathered per job and summed up in one
// log line: a General MIDI file on a small SoundFont draws the same warning for every channel.

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

class TJobMessages {
public:
    void add(const std::string& library, const std::string& text);
    // One line, or "" when nothing was said.
    std::string summary() const;

private:
    mutable std::mutex mutex;
    std::set<int> channelsWithoutPreset;
    std::map<std::string, int> others; // "library: text" and how often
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
