/*
 * Runs one render job. It reads the preset and the MIDI file, builds the sequence and synthesizes
 * it under a processor-time budget into kept audio and its loudness. It then encodes that audio up
 * to maxPasses times, correcting the gain and the limiter's ceiling until the file's measured
 * loudness and true peak fall within bounds. jobMessages and budget point at the running job's
 * objects only while render and renderJob have them set, which stopped() and the message calls
 * depend on.
 */
#include "server/render/audioJobRenderer.h"

#include "server/base/libraryMessages.h"
#include "server/render/keptAudioEncoding.h"
#include "server/render/loudness.h"
#include "server/render/songAudio.h"
#include "server/render/songSynthesis.h"
#include "server/render/titleText.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

// A file further than this from the target loudness (LU) is encoded again with a corrected gain.
// The gain comes from the loudness of the very audio encoded; what is left is what the limiter
// takes from the loudest songs' peaks and what lossy codecs cut from the highest frequencies.
constexpr double loudnessTolerance = 0.5;
// Our meter and FFmpeg's differ by a few hundredths; FFmpeg rounds to tenths.
constexpr double peakCheckMargin = 0.1;
// The first encoding plus up to three more; the last pass is accepted when its peak is kept, even
// if its loudness is still off.
constexpr int maxPasses = 4;

// A bare file name has an empty parent, so "." is given instead.
std::string folderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
}

} // namespace

TAudioJobRenderer::TAudioJobRenderer(const TServiceConfig& config)
    : synth(config.soundFont, config.tailSeconds), tailSeconds(config.tailSeconds),
      cpuFactor(config.renderCpuFactor), cpuAllowance(config.renderCpuAllowance) {}

std::string overBudgetReason(double usedSeconds, double boundSeconds) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "the file asks for far more sound at once than any instrument can play, so its "
                  "conversion was stopped after %.1f seconds of processing (a song of its length is "
                  "given %.1f)",
                  usedSeconds, boundSeconds);
    return text;
}

std::unique_ptr<TJobRenderer> makeAudioJobRenderer(const TServiceConfig& config) {
    return std::make_unique<TAudioJobRenderer>(config);
}

bool TAudioJobRenderer::render(const std::string& midiPath, const std::string& param,
                               const std::string& outputPath, std::string& extension, std::string& error) {
    TJobMessages messages;
    // Set before the job and cleared after it; notes is rebuilt from the collected messages
    // whether or not the job succeeded.
    jobMessages = &messages;
    bool done;
    {
        TJobMessagesScope messagesOfThisThread(messages);
        done = renderJob(midiPath, param, outputPath, extension, error);
    }
    jobMessages = nullptr;
    notes = messages.summary();
    return done;
}

bool TAudioJobRenderer::renderJob(const std::string& midiPath, const std::string& param,
                                  const std::string& outputPath, std::string& extension, std::string& error) {
    TPresetSettings preset;
    if (!findPresetByParam(param, preset)) {
        error = "unknown parameters " + param;
        return false;
    }
    TMidiProperties properties;
    if (!loadMidiFile(midiPath, false, properties, error))
        return false;
    TMidiSequence sequence;
    if (!buildMidiSequence(properties, sequence, error))
        return false;
    if (sequence.noteOnsLeftOut > 0)
        jobMessages->add("MIDI", std::to_string(sequence.noteOnsLeftOut) +
                                     " note-ons beyond what a synthesizer sounds at once left out");
    // Loading the SoundFont (the first job of a worker) is no work of the song's.
    if (!synth.loadSoundFont(error))
        return false;
    // Example: cpuFactor 0.5, a 180 s song, a 2 s tail and an allowance of 10 s give 0.5 × 182 +
    // 10 = 101 processor seconds.
    TRenderBudget jobBudget(cpuFactor * (sequence.lastEventSeconds + tailSeconds) + cpuAllowance);
    bool rendered;
    {
        TRenderBudget::TThreadScope counted(jobBudget);
        budget = &jobBudget;
        rendered = renderSequence(sequence, preset, outputPath, extension, error);
        budget = nullptr;
    }
    // Only a failure with the budget exceeded gets the over-budget text, which replaces whatever
    // the stopped render reported.
    if (!rendered && jobBudget.wentOver())
        error = overBudgetReason(jobBudget.usedSeconds(), jobBudget.boundSeconds());
    return rendered;
}

bool TAudioJobRenderer::renderSequence(const TMidiSequence& sequence, const TPresetSettings& preset,
                                       const std::string& outputPath, std::string& extension,
                                       std::string& error) {
    const auto stopped = [this] { return this->stopped(); };
    TSongAudio audio(preset.channels, folderOf(outputPath));
    TSynthesizedSong song;
    if (!synthesizeSong(synth, sequence, preset.sampleRate, audio, preset.channels, stopped, song, error))
        return false;
    TKeptAudioEncoding encoding{outputPath, titleText(sequence.trackName), normalisingGainDb(song.loudness),
                                maxTruePeak - truePeakMargin(preset)};
    // Checks allow up to peakCheckMargin below maxTruePeak, while the limiter aims lower, at the
    // preset's truePeakMargin below it.
    const double peakLimit = maxTruePeak - peakCheckMargin;
    for (int pass = 0; pass < maxPasses; ++pass) {
        TLoudnessReading reading;
        if (!encodeKeptAudio(audio, preset, encoding, stopped, reading, error))
            return false;
        if (stopped()) {
            error = "stopped";
            return false;
        }
        // Silence has no finite integrated loudness, so there is nothing to correct.
        if (!std::isfinite(reading.integrated))
            break; // silence
        const bool peakKept = reading.truePeak <= peakLimit;
        const double loudnessError = targetLoudness - reading.integrated;
        if (peakKept && std::fabs(loudnessError) <= loudnessTolerance)
            break;
        if (pass == maxPasses - 1) {
            if (!peakKept) {
                error = "the true peak stays above the limit";
                return false;
            }
            break;
        }
        char reason[128];
        std::snprintf(reason, sizeof reason, "encoded again after %.1f LUFS, %.2f dBTP", reading.integrated,
                      reading.truePeak);
        jobMessages->add("check", reason);
        if (!peakKept)
            encoding.ceilingDb -= reading.truePeak - peakLimit + 0.1;
        if (std::fabs(loudnessError) > loudnessTolerance)
            encoding.gainDb += loudnessError;
    }
    // The extension is set only when the job succeeds.
    extension = preset.format;
    return true;
}
