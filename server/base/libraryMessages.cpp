#include "server/base/libraryMessages.h"

#include "text/trimming.h"

extern "C" {
#include <libavutil/log.h>
}

#include <fluidsynth.h>

#include <cstdarg>
#include <cstdio>
#include <regex>

namespace {

thread_local TJobMessages* currentJob = nullptr;
std::mutex outsideJobMutex;
std::function<void(const std::string&)> outsideJob;

void deliver(const std::string& library, const std::string& text) {
    const std::string line = oneLine(text);
    if (line.find_first_not_of(' ') == std::string::npos)
        return;
    if (currentJob) {
        currentJob->add(library, line);
        return;
    }
    std::lock_guard lock(outsideJobMutex);
    if (outsideJob)
        outsideJob(library + ": " + line);
}

void fluidMessage(int, const char* message, void*) {
    deliver("FluidSynth", message ? message : "");
}

void ffmpegMessage(void* object, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_WARNING)
        return;
    char text[1024];
    int prefix = 1;
    av_log_format_line2(object, level, format, arguments, text, sizeof text, &prefix);
    deliver("FFmpeg", text);
}

// Without surrounding blanks and the closing full stops, so that repeats count as one.
std::string trimmed(const std::string& text) {
    return std::string(withoutLeading(withoutTrailing(text, " ."), " "));
}

} // namespace

void TJobMessages::add(const std::string& library, const std::string& text) {
    static const std::regex noPreset(R"(No preset found on channel (\d+))");
    std::smatch match;
    std::lock_guard lock(mutex);
    if (library == "FluidSynth" && std::regex_search(text, match, noPreset))
        channelsWithoutPreset.insert(std::stoi(match[1]));
    else
        ++others[library + ": " + trimmed(oneLine(text))];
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
    for (const auto& [text, count] : others)
        append(count > 1 ? text + " (" + std::to_string(count) + " times)" : text);
    return line;
}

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
