#pragma once
// A render worker's job runner: MIDI file -> sequence -> synthesizers -> kept audio and its
// loudness -> gain and true-peak limiter -> encoder, the encoded file decoded and checked.

#include "server/base/libraryMessages.h"
#include "server/config/serviceConfig.h"
#include "server/jobs/renderQueue.h"
#include "server/render/channelSplitRenderer.h"

#include <memory>

class TAudioJobRenderer : public TJobRenderer {
public:
    explicit TAudioJobRenderer(const TServiceConfig& config);
    bool render(const std::string& midiPath, const std::string& param, const std::string& outputPath,
                std::string& extension, std::string& error) override;

private:
    bool renderJob(const std::string& midiPath, const std::string& param, const std::string& outputPath,
                   std::string& extension, std::string& error);

    TChannelSplitRenderer synth;
    TJobMessages* jobMessages = nullptr; // of the running job
};

std::unique_ptr<TJobRenderer> makeAudioJobRenderer(const TServiceConfig& config);
