#include "server/render/synthRenderer.h"

#include "server/base/libraryMessages.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace {

constexpr int blockFrames = 4096;
constexpr float silentPeak = 1e-6f; // -120 dBFS: nothing audible is left at any gain we apply
// Events dispatched between two questions whether the render stops.
constexpr std::size_t eventsBetweenLooks = 256;

void dispatch(fluid_synth_t* synth, const TTimedMidiEvent& event) {
    const int channel = event.status & 0x0F;
    switch (event.status & 0xF0) {
    case 0x80:
        fluid_synth_noteoff(synth, channel, event.data1);
        break;
    case 0x90:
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
        fluid_synth_pitch_bend(synth, channel, (event.data2 << 7) | event.data1);
        break;
    default:
        break;
    }
}

// One job's synthesizer: made at the job's sample rate with every setting at its initial value,
// playing the shared SoundFont, and deleted with the job. A used synthesizer cannot be brought
// back to that state: fluid_synth_system_reset clears the voices, the controllers and the effect
// delay lines, but not the chorus and reverb modulators or the reverb's filter memories, nor
// what a voice slot keeps from its last note (the first 64 frames of its next note differ), nor
// the synthesizer's position inside its 64-frame block, which moves every event of the next job
// by up to 63 frames. After other songs a sustained string chord mixed to mono had its true
// peak up to 1.8 dB higher or lower, so the loudness normalisation made the file that much
// quieter or louder, and its tail up to 3072 frames longer.
class TJobSynth {
public:
    // `effects` false: no reverb or chorus, for a synthesizer that is not listened to.
    TJobSynth(int sampleRate, fluid_sfont_t* font, bool effects = true) : font(font) {
        // A new synthesizer has no SoundFont yet and warns of a missing preset on every channel.
        TJobMessages creationNoise;
        TJobMessagesScope creation(creationNoise);
        settings = new_fluid_settings();
        if (!settings)
            return;
        fluid_settings_setnum(settings, "synth.sample-rate", sampleRate);
        fluid_settings_setint(settings, "synth.threadsafe-api", 0);
        fluid_settings_setint(settings, "synth.cpu-cores", 1);
        fluid_settings_setint(settings, "synth.reverb.active", effects);
        fluid_settings_setint(settings, "synth.chorus.active", effects);
        synth = new_fluid_synth(settings);
        if (synth && fluid_synth_add_sfont(synth, font) != FLUID_FAILED)
            fontAdded = true;
    }
    ~TJobSynth() {
        // Taking the SoundFont away leaves every channel without its preset, and FluidSynth says so.
        TJobMessages removalNoise;
        TJobMessagesScope removal(removalNoise);
        if (synth) {
            // The SoundFont stays loaded in its holder for the next job.
            if (fontAdded)
                fluid_synth_remove_sfont(synth, font);
            delete_fluid_synth(synth);
        }
        if (settings)
            delete_fluid_settings(settings);
    }
    TJobSynth(const TJobSynth&) = delete;
    TJobSynth& operator=(const TJobSynth&) = delete;

    fluid_synth_t* get() const { return fontAdded ? synth : nullptr; }

private:
    fluid_sfont_t* font;
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    bool fontAdded = false;
};

float peakOf(const std::vector<float>& samples, std::size_t count) {
    float peak = 0;
    for (std::size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

} // namespace

bool soundFontReadable(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::fclose(file);
    return fluid_is_soundfont(path.c_str()) != 0;
}

TSynthRenderer::TSynthRenderer(std::string soundFont, double maxTailSeconds)
    : soundFont(std::move(soundFont)), maxTailSeconds(maxTailSeconds) {}

TSynthRenderer::~TSynthRenderer() {
    if (holder)
        delete_fluid_synth(holder); // and the SoundFont with it
    if (holderSettings)
        delete_fluid_settings(holderSettings);
}

bool TSynthRenderer::loadSoundFont(std::string& error) {
    if (font)
        return true;
    if (!holderSettings) {
        holderSettings = new_fluid_settings();
        if (!holderSettings) {
            error = "can't create the synthesizer settings";
            return false;
        }
        fluid_settings_setint(holderSettings, "synth.threadsafe-api", 0);
        fluid_settings_setint(holderSettings, "synth.polyphony", 1);
        fluid_settings_setint(holderSettings, "synth.reverb.active", 0);
        fluid_settings_setint(holderSettings, "synth.chorus.active", 0);
    }
    if (!holder)
        holder = new_fluid_synth(holderSettings);
    int id = FLUID_FAILED;
    if (holder) {
        // FluidSynth's sample cache reads a file's samples only when no other load has them,
        // but two loads at the same time would both read them: one at a time keeps one copy.
        static std::mutex loading;
        std::lock_guard lock(loading);
        id = fluid_synth_sfload(holder, soundFont.c_str(), 0);
    }
    if (id != FLUID_FAILED)
        font = fluid_synth_get_sfont_by_id(holder, id);
    if (!font) {
        error = "can't load the SoundFont " + soundFont;
        return false;
    }
    return true;
}

bool TSynthRenderer::findExclusiveClasses(const TMidiSequence& sequence, TExclusiveClasses& classes,
                                          std::string& error, const std::function<bool()>& stopRequested) {
    classes = {};
    if (!loadSoundFont(error))
        return false;
    // What the synthesizer says of presets the song lacks, it says again when the song plays.
    TJobMessages probeRemarks;
    TJobMessagesScope probing(probeRemarks);
    TJobSynth probe(44100, font, false);
    fluid_synth_t* synth = probe.get();
    if (!synth) {
        error = "can't create a synthesizer";
        return false;
    }
    // Each key of each preset is struck once, however often the song changes programs.
    std::map<std::tuple<int, int, int>, int> classOfPresetKey; // (bank, program, key)
    std::vector<fluid_voice_t*> voices(256);
    std::vector<float> quiet(2 * 64);
    std::size_t sinceLook = 0;
    for (const TTimedMidiEvent& event : sequence.events) {
        if (stopRequested && ++sinceLook == eventsBetweenLooks) {
            sinceLook = 0;
            if (stopRequested()) {
                error = "rendering stopped";
                return false;
            }
        }
        const int channel = event.status & 0x0F;
        const int kind = event.status & 0xF0;
        const int key = event.data1 & 0x7F;
        if (kind == 0xC0 || (kind == 0xB0 && (event.data1 == 0 || event.data1 == 32))) {
            dispatch(synth, event);
            continue;
        }
        if (kind != 0x90 || event.data2 == 0)
            continue;
        int fontId = 0, bank = 0, program = 0;
        if (fluid_synth_get_program(synth, channel, &fontId, &bank, &program) != FLUID_OK)
            continue;
        const auto [found, added] = classOfPresetKey.emplace(std::tuple{bank, program, key}, 0);
        if (added) {
            fluid_synth_noteon(synth, channel, key, event.data2);
            fluid_synth_get_voicelist(synth, voices.data(), static_cast<int>(voices.size()), -1);
            for (fluid_voice_t* voice : voices) {
                if (!voice)
                    break;
                if (fluid_voice_get_channel(voice) == channel)
                    found->second = std::max(
                        found->second, static_cast<int>(fluid_voice_gen_get(voice, GEN_EXCLUSIVECLASS)));
            }
            fluid_synth_all_sounds_off(synth, channel);
            // Frees the voices for the next key.
            fluid_synth_write_float(synth, 64, quiet.data(), 0, 2, quiet.data(), 1, 2);
        }
        if (found->second != 0)
            classes[channel][key] = found->second;
    }
    return true;
}

bool TSynthRenderer::render(const TMidiSequence& sequence, int sampleRate, const TSink& sink,
                            std::string& error, const std::function<bool()>& stopRequested) {
    if (!loadSoundFont(error))
        return false;
    TJobSynth jobSynth(sampleRate, font);
    fluid_synth_t* synth = jobSynth.get();
    if (!synth) {
        error = "can't create a synthesizer at " + std::to_string(sampleRate) + " Hz";
        return false;
    }

    std::vector<float> buffer(static_cast<std::size_t>(blockFrames) * 2);
    long long rendered = 0;
    auto renderUntil = [&](long long target) {
        while (rendered < target) {
            const int frames = static_cast<int>(std::min<long long>(blockFrames, target - rendered));
            fluid_synth_write_float(synth, frames, buffer.data(), 0, 2, buffer.data(), 1, 2);
            if (!sink(buffer.data(), frames, false))
                return false;
            rendered += frames;
        }
        return true;
    };
    std::size_t sinceLook = 0;
    for (const TTimedMidiEvent& event : sequence.events) {
        if (!renderUntil(std::llround(event.seconds * sampleRate)) ||
            (stopRequested && ++sinceLook == eventsBetweenLooks && stopRequested())) {
            error = "rendering stopped";
            return false;
        }
        if (sinceLook == eventsBetweenLooks)
            sinceLook = 0;
        dispatch(synth, event);
    }
    // Release and reverb tail.
    const long long maxTailFrames = std::llround(maxTailSeconds * sampleRate);
    for (long long tail = 0; tail < maxTailFrames; tail += tailBlockFrames) {
        const int frames = static_cast<int>(std::min<long long>(tailBlockFrames, maxTailFrames - tail));
        fluid_synth_write_float(synth, frames, buffer.data(), 0, 2, buffer.data(), 1, 2);
        if (peakOf(buffer, static_cast<std::size_t>(frames) * 2) < silentPeak)
            break;
        if (!sink(buffer.data(), frames, true))
            break;
    }
    return true;
}
