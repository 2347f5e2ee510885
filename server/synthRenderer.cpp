/*
 * Renders a timed MIDI event list to stereo float frames with FluidSynth. render takes the cached
 * synthesizer for the sample rate, resets it, then alternates between synthesizing frames up to
 * each event's time and dispatching that event. A release tail follows until silence or the tail
 * limit. Frames go out through the caller's sink, which stops the render by returning false.
 */
#include "server/synthRenderer.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int blockFrames = 4096;
constexpr float silentPeak = 1e-6f; // -120 dBFS: nothing audible is left at any gain we apply

// The low nibble of the status is the channel, the high nibble the message type; system messages
// (0xF0) are ignored.
void dispatch(fluid_synth_t* synth, const TTimedMidiEvent& event) {
    const int channel = event.status & 0x0F;
    switch (event.status & 0xF0) {
    case 0x80:
        fluid_synth_noteoff(synth, channel, event.data1);
        break;
    case 0x90:
        // A note-on with velocity 0 is a note-off by MIDI convention.
        if (event.data2 == 0)
            fluid_synth_noteoff(synth, channel, event.data1);
        else
            fluid_synth_noteon(synth, channel, event.data1, event.data2);
        break;
    case 0xA0:
        fluid_synth_key_pressure(synth, channel, event.data1, event.data2);
        break;
    case 0xB0:
        fluid_synth_cc(synth, channel, event.data1, event.data2);
        break;
    case 0xC0:
        fluid_synth_program_change(synth, channel, event.data1);
        break;
    case 0xD0:
        fluid_synth_channel_pressure(synth, channel, event.data1);
        break;
    case 0xE0:
        // The 14-bit bend value takes data2 as its high seven bits and data1 as its low seven; the
        // centre pair 0x00, 0x40 gives 8192.
        fluid_synth_pitch_bend(synth, channel, (event.data2 << 7) | event.data1);
        break;
    default:
        break;
    }
}

float peakOf(const std::vector<float>& samples, std::size_t count) {
    // Largest absolute sample among the first count entries; 0 when count is 0.
    float peak = 0;
    for (std::size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

} // namespace

bool soundFontReadable(const std::string& path) {
    // The fopen check turns a missing or unreadable path into false before FluidSynth inspects the
    // file.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::fclose(file);
    return fluid_is_soundfont(path.c_str()) != 0;
}

TSynthRenderer::TSynthRenderer(std::string soundFont, double maxTailSeconds)
    : soundFont(std::move(soundFont)), maxTailSeconds(maxTailSeconds) {}

TSynthRenderer::~TSynthRenderer() {
    for (auto& [rate, entry] : synths) {
        delete_fluid_synth(entry.synth);
        delete_fluid_settings(entry.settings);
    }
}

TSynthRenderer::TSynth* TSynthRenderer::synthFor(int sampleRate, std::string& error) {
    // Synthesizers are created once per sample rate and kept until destruction, so only the first
    // job at a rate pays for loading the SoundFont.
    auto found = synths.find(sampleRate);
    if (found != synths.end())
        return &found->second;
    TSynth entry;
    entry.settings = new_fluid_settings();
    fluid_settings_setnum(entry.settings, "synth.sample-rate", sampleRate);
    // With threadsafe-api off FluidSynth does no internal locking, so calls on one renderer must
    // not overlap.
    fluid_settings_setint(entry.settings, "synth.threadsafe-api", 0);
    fluid_settings_setint(entry.settings, "synth.cpu-cores", 1);
    fluid_settings_setint(entry.settings, "synth.reverb.active", 1);
    fluid_settings_setint(entry.settings, "synth.chorus.active", 1);
    entry.synth = new_fluid_synth(entry.settings);
    // On failure both objects are freed and nothing is cached, so the next call for this rate
    // tries again.
    if (!entry.synth || fluid_synth_sfload(entry.synth, soundFont.c_str(), 1) == FLUID_FAILED) {
        error = "can't load the SoundFont " + soundFont;
        if (entry.synth)
            delete_fluid_synth(entry.synth);
        delete_fluid_settings(entry.settings);
        return nullptr;
    }
    return &synths.emplace(sampleRate, entry).first->second;
}

bool TSynthRenderer::render(const TMidiSequence& sequence, int sampleRate, const TSink& sink,
                            std::string& error) {
    TSynth* entry = synthFor(sampleRate, error);
    if (!entry)
        return false;
    fluid_synth_t* synth = entry->synth;
    // A clean start: no voices, controllers, programs or effect state of the previous job.
    fluid_synth_system_reset(synth);

    // Two floats per frame: left at even and right at odd indexes, as the write_float offsets and
    // stride of 2 below lay them out.
    std::vector<float> buffer(static_cast<std::size_t>(blockFrames) * 2);
    long long rendered = 0;
    auto renderUntil = [&](long long target) {
        while (rendered < target) {
            // Blocks of at most blockFrames; at 44100 Hz an event at 0.25 s is frame 11025,
            // reached as 4096, 4096 and 2833 frames.
            const int frames = static_cast<int>(std::min<long long>(blockFrames, target - rendered));
            fluid_synth_write_float(synth, frames, buffer.data(), 0, 2, buffer.data(), 1, 2);
            if (!sink(buffer.data(), frames, false))
                return false;
            rendered += frames;
        }
        return true;
    };
    for (const TTimedMidiEvent& event : sequence.events) {
        // Frames are synthesized up to the event's rounded frame before it is dispatched; an event
        // at or before the frames already rendered is dispatched with none in between.
        if (!renderUntil(std::llround(event.seconds * sampleRate))) {
            error = "rendering stopped";
            return false;
        }
        dispatch(synth, event);
    }
    // Release and reverb tail.
    const long long maxTailFrames = std::llround(maxTailSeconds * sampleRate);
    // The tail runs in blocks of tailBlockFrames, up to maxTailSeconds worth of frames.
    for (long long tail = 0; tail < maxTailFrames; tail += tailBlockFrames) {
        const int frames = static_cast<int>(std::min<long long>(tailBlockFrames, maxTailFrames - tail));
        fluid_synth_write_float(synth, frames, buffer.data(), 0, 2, buffer.data(), 1, 2);
        // The first block whose peak falls below silentPeak ends the render and is not passed to
        // the sink.
        if (peakOf(buffer, static_cast<std::size_t>(frames) * 2) < silentPeak)
            break;
        if (!sink(buffer.data(), frames, true)) {
            error = "rendering stopped";
            return false;
        }
    }
    return true;
}
