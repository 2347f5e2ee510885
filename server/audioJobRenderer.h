/*
 * Declares the job renderer that turns a MIDI file into an encoded audio file, holding one
 * synthesizer built from the configuration's SoundFont and tail length, and a factory that returns
 * it as a TJobRenderer.
 */
#pragma once
// A render worker's job runner: MIDI file -> sequence -> synthesizer -> loudness -> encoder.

#include "server/renderQueue.h"
#include "server/serviceConfig.h"
#include "server/synthRenderer.h"

#include <memory>

class TAudioJobRenderer : public TJobRenderer {
public:
    explicit TAudioJobRenderer(const TServiceConfig& config);
    bool render(const std::string& midiPath, const std::string& param, const std::string& outputPath,
                std::string& extension, std::string& error) override;

private:
    TSynthRenderer synth;
};

std::unique_ptr<TJobRenderer> makeAudioJobRenderer(const TServiceConfig& config);
