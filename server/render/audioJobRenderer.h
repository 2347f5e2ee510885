#pragma once
// A render worker's job runner: MIDI file -> sequence -> synthesizers -> kept audio and its
// loudness -> gain and true-peak limiter -> encoder, the encoded file decoded and checked.

#include "formats/formatCatalogue.h"
#include "midi/midiSequence.h"
#include "server/base/libraryMessages.h"
#include "server/config/serviceConfig.h"
#include "server/jobs/renderQueue.h"
#include "server/render/renderBudget.h"
#include "server/render/twoSynthRenderer.h"

#include <memory>

class TAudioJobRenderer : public TJobRenderer {
public:
    explicit TAudioJobRenderer(const TServiceConfig& config);
    bool render(const std::string& midiPath, const std::string& param, const std::string& outputPath,
                std::string& extension, std::string& error) override;

private:
    bool renderJob(const std::string& midiPath, const std::string& param, const std::string& outputPath,
                   std::string& extension, std::string& error);
    bool renderSequence(const TMidiSequence& sequence, const TPresetSettings& preset,
                        const std::string& outputPath, std::string& extension, std::string& error);
    // True once the service stops or the job went over its processor time.
    bool stopped() const { return cancelled() || (budget && budget->exceeded()); }

    TTwoSynthRenderer synth;
    const double tailSeconds;
    const double cpuFactor;              // processor seconds per second of song
    const double cpuAllowance;           // and besides, per job
    TJobMessages* jobMessages = nullptr; // of the running job
    TRenderBudget* budget = nullptr;     // of the running job, once its SoundFont is loaded
};

// What a job's account is told when its render took more processor time than its budget.
std::string overBudgetReason(double usedSeconds, double boundSeconds);

std::unique_ptr<TJobRenderer> makeAudioJobRenderer(const TServiceConfig& config);
