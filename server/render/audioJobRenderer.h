#pragma once
// A render worker's job runner: MIDI file -> sequence -> synthesizer -> gain and true-peak
// limiter -> encoder, then the encoded file is decoded and checked.

#include "server/base/libraryMessages.h"
#include "server/config/serviceConfig.h"
#include "server/jobs/renderQueue.h"
#include "server/render/channelSplitRenderer.h"
#include "server/render/synthRenderer.h"

#include <memory>

struct TMidiSequence;
struct TPresetSettings;
struct TLoudnessReading;

class TAudioJobRenderer : public TJobRenderer {
public:
    explicit TAudioJobRenderer(const TServiceConfig& config);
    bool render(const std::string& midiPath, const std::string& param, const std::string& outputPath,
                std::string& extension, std::string& error) override;

private:
    bool renderJob(const std::string& midiPath, const std::string& param, const std::string& outputPath,
                   std::string& extension, std::string& error);
    // The gain (dB) that brings the song to the target loudness, from a render at a low rate.
    bool predictGain(const TMidiSequence& sequence, const TPresetSettings& preset, double ceilingDb,
                     double& gainDb, std::string& error);
    // Synthesizes on a second thread while this one limits and encodes. beforeEncoding runs
    // here while the synthesizer already works.
    // The file's audio is decoded and measured as it is encoded: `reading`.
    bool encodePass(const TMidiSequence& sequence, const TPresetSettings& preset,
                    const std::string& outputPath, const std::function<bool()>& beforeEncoding,
                    const double& gainDb, double ceilingDb, TLoudnessReading& reading, std::string& error);

    TChannelSplitRenderer synth;
    // Plays the low-rate render at the same time as `synth` plays the job: a SoundFont of its own,
    // since FluidSynth counts the uses of a sample without locking.
    TSynthRenderer predictionSynth;
    TJobMessages* jobMessages = nullptr; // of the running job
};

std::unique_ptr<TJobRenderer> makeAudioJobRenderer(const TServiceConfig& config);
