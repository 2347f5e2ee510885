/*
 * Catches FluidSynth's and FFmpeg's log output through their callbacks. Each message goes either
 * to the job collection that TJobMessagesScope installed on the current thread or, outside a job,
 * to the log function given to routeLibraryMessages. A job's collection folds repeats into counts,
 * keeps up to keptTexts different texts and gathers FluidSynth's missing-preset warnings by
 * channel; summary turns all of it into one line. Because the collection pointer is thread-local,
 * a job's messages reach it only from threads inside a scope.
 */
#include "server/base/libraryMessages.h"

#include "text/trimming.h"

extern "C" {
#include <libavutil/log.h>
}

#include <fluidsynth.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>

namespace {

thread_local TJobMessages* currentJob = nullptr;
std::mutex outsideJobMutex;
std::function<void(const std::string&)> outsideJob;

// Called for every message the libraries print, millions of times when a synthesizer is
// flooded: a job's message is only compared and counted.
void deliver(const char* library, const char* text) {
    if (currentJob) {
        currentJob->add(library, text);
        return;
    }
    const std::string line = oneLine(text);
    // Lines that are blank once control characters have become spaces are dropped.
    if (line.find_first_not_of(' ') == std::string::npos)
        return;
    // The mutex keeps routeLibraryMessages from swapping the log function while it runs.
    std::lock_guard lock(outsideJobMutex);
    if (outsideJob)
        outsideJob(std::string(library) + ": " + line);
}

void fluidMessage(int, const char* message, void*) {
    deliver("FluidSynth", message ? message : "");
}

void ffmpegMessage(void* object, int level, const char* format, va_list arguments) {
    // FFmpeg's levels grow less severe as they rise, so anything beyond warning (info, verbose,
    // debug) is dropped.
    if (level > AV_LOG_WARNING)
        return;
    char text[1024];
    int prefix = 1;
    // A prefix flag of 1 asks FFmpeg to put the context's prefix before the text; the line is cut
    // to what the 1024-byte buffer holds.
    av_log_format_line2(object, level, format, arguments, text, sizeof text, &prefix);
    deliver("FFmpeg", text);
}

// Without surrounding blanks, line ends and the closing full stops, so that repeats count as one.
std::string_view trimmed(std::string_view text) {
    // For example, ' Ringbuffer full.' followed by a line break becomes 'Ringbuffer full'.
    return withoutLeading(withoutTrailing(text, " .\r\n"), " \r\n");
}

// The channel of FluidSynth's "No preset found on channel N ...", or -1.
int channelWithoutPreset(std::string_view library, std::string_view text) {
    static constexpr std::string_view noPreset = "No preset found on channel ";
    const std::size_t at = text.find(noPreset);
    if (library != "FluidSynth" || at == std::string_view::npos)
        return -1;
    const char* digits = text.data() + at + noPreset.size();
    int channel = -1;
    // For 'No preset found on channel 9 ...' this reads 9; without digits after the phrase the
    // result is -1.
    if (std::from_chars(digits, text.data() + text.size(), channel).ec != std::errc())
        return -1;
    return channel;
}

} // namespace

void TJobMessages::add(std::string_view library, std::string_view text) {
    text = trimmed(text);
    if (text.empty())
        return;
    std::lock_guard lock(mutex);
    // A flood repeats one text, so the last match is tried before the linear search over kept.
    if (lastMatch < kept.size() && kept[lastMatch].text == text && kept[lastMatch].library == library) {
        ++kept[lastMatch].count;
        return;
    }
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (kept[i].text == text && kept[i].library == library) {
            ++kept[i].count;
            lastMatch = i;
            return;
        }
    // Missing-preset warnings are reduced to their channel and never take one of the keptTexts
    // places.
    if (const int channel = channelWithoutPreset(library, text); channel >= 0) {
        channelsWithoutPreset.insert(channel);
        return;
    }
    if (kept.size() == keptTexts) {
        ++otherMessages;
        return;
    }
    kept.push_back({std::string(library), std::string(text), 1});
    lastMatch = kept.size() - 1;
}

std::string TJobMessages::summary() const {
    std::lock_guard lock(mutex);
    std::string line;
    auto append = [&line](const std::string& part) { line += (line.empty() ? "" : "; ") + part; };
    if (!channelsWithoutPreset.empty()) {
        std::string channels;
        for (int channel : channelsWithoutPreset)
            channels += (channels.empty() ? "" : ", ") + std::to_string(channel);
        append("FluidSynth: no preset found on channel" +
               std::string(channelsWithoutPreset.size() > 1 ? "s " : " ") + channels);
    }
    std::vector<std::pair<std::string, unsigned long long>> texts;
    for (const TKept& message : kept)
        texts.emplace_back(message.library + ": " + oneLine(message.text), message.count);
    // Sorted by 'library: text', so the order does not depend on which message came first.
    std::sort(texts.begin(), texts.end());
    for (const auto& [text, count] : texts)
        append(count > 1 ? text + " (" + std::to_string(count) + " times)" : text);
    if (otherMessages > 0)
        append(std::to_string(otherMessages) + " other message" + (otherMessages > 1 ? "s" : ""));
    return line;
}

// Saving the previous pointer lets scopes nest: the destructor restores the outer job's
// collection.
TJobMessagesScope::TJobMessagesScope(TJobMessages& messages) : previous(currentJob) {
    currentJob = &messages;
}

TJobMessagesScope::~TJobMessagesScope() {
    currentJob = previous;
}

TJobMessages* currentJobMessages() {
    return currentJob;
}

void routeLibraryMessages(std::function<void(const std::string&)> log) {
    {
        std::lock_guard lock(outsideJobMutex);
        outsideJob = std::move(log);
    }
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN})
        fluid_set_log_function(level, fluidMessage, nullptr);
    for (int level : {FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, nullptr, nullptr);
    av_log_set_callback(ffmpegMessage);
}

std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return text;
}
