// A render worker keeps its renderer between jobs; a song must render the same whatever the
// worker rendered before it.

#include "server/render/synthRenderer.h"
#include "server/render/audioJobRenderer.h"
#include "server/render/twoSynthRenderer.h"
#include "tests/support/midiWriter.h"
#include "tests/support/temporaryFolder.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

const char* const soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::vector<uint8_t> fileOf(const TMidiTrackWriter& track) {
    TMidiFileWriter file;
    file.format = 0;
    file.division = 96;
    file.tracks = {track};
    return file.bytes();
}

TMidiSequence sequenceOf(const TMidiTrackWriter& track) {
    const std::vector<uint8_t> bytes = fileOf(track);
    TMidiProperties properties;
    TMidiSequence sequence;
    std::string error;
    EXPECT_TRUE(loadMidiData(bytes.data(), bytes.size(), "song.mid", false, properties, error)) << error;
    EXPECT_TRUE(buildMidiSequence(properties, sequence, error)) << error;
    return sequence;
}

// A sustained string chord with every controller at its default: it goes through the default
// reverb and chorus, which keep state of their own.
TMidiTrackWriter stringChordTrack() {
    TMidiTrackWriter track;
    track.tempo(0, 500000).programChange(0, 0, 48);
    for (int key : {48, 55, 60, 64, 67})
        track.noteOn(0, 0, key, 90);
    track.noteOff(96 * 6, 0, 48);
    for (int key : {55, 60, 64, 67})
        track.noteOff(0, 0, key);
    return track.endOfTrack(0);
}

TMidiSequence stringChord() {
    return sequenceOf(stringChordTrack());
}

// Leaves behind as much as a song can: bank select and other programs, volume, pan,
// expression, full reverb and chorus sends, modulation, filter and portamento controllers, a
// 12-semitone pitch bend range (RPN 0) with the wheel bent, an NRPN generator offset, channel
// and key pressure, the sustain pedal down, mono mode, notes still sounding at the end, and a
// length that is no whole number of the synthesizer's 64-frame blocks.
TMidiTrackWriter busySongTrack() {
    TMidiTrackWriter track;
    track.tempo(0, 500000);
    for (int channel : {0, 1, 2, 3, 9}) {
        track.controlChange(0, channel, 0, 8)
            .controlChange(0, channel, 32, 1)
            .programChange(0, channel, 80 + channel);
        track.controlChange(0, channel, 7, 30 + 20 * (channel % 4))
            .controlChange(0, channel, 10, channel % 2 ? 0 : 127);
        track.controlChange(0, channel, 11, 60)
            .controlChange(0, channel, 91, 127)
            .controlChange(0, channel, 93, 127);
        track.controlChange(0, channel, 1, 100)
            .controlChange(0, channel, 74, 10)
            .controlChange(0, channel, 71, 120);
        track.controlChange(0, channel, 5, 90).controlChange(0, channel, 65, 127);
        track.controlChange(0, channel, 101, 0)
            .controlChange(0, channel, 100, 0)
            .controlChange(0, channel, 6, 12);
        track.controlChange(0, channel, 99, 120)
            .controlChange(0, channel, 98, 8)
            .controlChange(0, channel, 6, 20);
        track.raw(0, {uint8_t(0xE0 | channel), 0x00, 0x30}).raw(0, {uint8_t(0xD0 | channel), 90});
        track.controlChange(0, channel, 64, 127);
    }
    track.controlChange(0, 3, 126, 1);
    for (int step = 0; step < 8; ++step) {
        const int channel = step % 4;
        const int key = 50 + step * 3;
        track.noteOn(37, channel, key, 127).raw(0, {uint8_t(0xA0 | channel), uint8_t(key), 100});
        track.noteOn(0, 9, 36 + step, 120).noteOff(11, channel, key);
    }
    track.noteOn(5, 0, 40, 127).noteOn(0, 1, 47, 127).noteOn(0, 2, 52, 127);
    return track.endOfTrack(0);
}

TMidiSequence busySong() {
    return sequenceOf(busySongTrack());
}

// Four bars for piano, strings, bass and drums: work for two synthesizers.
TMidiTrackWriter bandTrack() {
    TMidiTrackWriter track;
    track.tempo(0, 500000).programChange(0, 0, 0).programChange(0, 1, 48).programChange(0, 2, 33);
    for (int bar = 0; bar < 4; ++bar) {
        const int root = 48 + (bar % 2) * 5;
        for (int key : {root + 12, root + 16, root + 19})
            track.noteOn(0, 0, key, 100).noteOn(0, 1, key - 12, 80);
        track.noteOn(0, 2, root - 12, 110);
        for (int beat = 0; beat < 4; ++beat)
            track.noteOn(beat ? 96 : 0, 9, beat % 2 ? 38 : 36, 120).noteOn(0, 9, 42, 90);
        track.noteOff(0, 2, root - 12);
        for (int key : {root + 12, root + 16, root + 19})
            track.noteOff(0, 0, key).noteOff(0, 1, key - 12);
        track.noteOff(96, 9, 42);
    }
    return track.endOfTrack(0);
}

// A TSynthRenderer or a TTwoSynthRenderer.
template <typename TRenderer>
std::vector<float> render(TRenderer& renderer, const TMidiSequence& sequence, int sampleRate) {
    std::vector<float> stereo;
    std::string error;
    EXPECT_TRUE(renderer.render(
        sequence, sampleRate,
        [&](const float* frames, int count, bool) {
            stereo.insert(stereo.end(), frames, frames + 2 * count);
            return true;
        },
        error))
        << error;
    return stereo;
}

// Integrated loudness (LUFS) of the mono mix-down, as the service measures a mono preset.
double monoLoudness(const std::vector<float>& stereo, int sampleRate) {
    std::vector<float> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    ebur128_state* state = ebur128_init(1, static_cast<unsigned long>(sampleRate), EBUR128_MODE_I);
    ebur128_add_frames_float(state, mono.data(), mono.size());
    double loudness = 0;
    ebur128_loudness_global(state, &loudness);
    ebur128_destroy(&state);
    return loudness;
}

std::string difference(const std::vector<float>& expected, const std::vector<float>& actual, int sampleRate) {
    double largest = 0;
    for (std::size_t i = 0; i < std::min(expected.size(), actual.size()); ++i)
        largest = std::max(largest, static_cast<double>(std::fabs(expected[i] - actual[i])));
    return std::to_string(expected.size() / 2) + " against " + std::to_string(actual.size() / 2) +
           " frames, largest sample difference " + std::to_string(largest) + ", mono loudness " +
           std::to_string(monoLoudness(expected, sampleRate)) + " against " +
           std::to_string(monoLoudness(actual, sampleRate)) + " LUFS";
}

} // namespace

// Every job plays on synthesizers in their initial state, each on one thread, so the floats are
// expected to be identical, not merely close: any difference is state carried over.
TEST(SynthRenderer, SongRendersTheSameAfterOtherSongs) {
    if (!soundFontReadable(soundFont))
        GTEST_SKIP() << "no " << soundFont;
    const TMidiSequence song = stringChord();
    const TMidiSequence other = busySong();
    for (int sampleRate : {22050, 44100, 48000}) {
        SCOPED_TRACE(sampleRate);
        TSynthRenderer fresh(soundFont, 5.0);
        const std::vector<float> expected = render(fresh, song, sampleRate);
        ASSERT_FALSE(expected.empty());

        TSynthRenderer used(soundFont, 5.0);
        struct TCase {
            const char* before;
            const TMidiSequence* previous; // rendered just before the song, or none
            int previousRate;
        };
        const TCase cases[] = {
            {"the busy song", &other, sampleRate},
            {"the song itself", &song, sampleRate},
            {"the busy song at another rate", &other, sampleRate == 44100 ? 22050 : 44100},
            {"nothing since the last job", nullptr, 0},
        };
        for (const TCase& test : cases) {
            if (test.previous)
                render(used, *test.previous, test.previousRate);
            const std::vector<float> actual = render(used, song, sampleRate);
            EXPECT_TRUE(actual == expected)
                << "after " << test.before << ": " << difference(expected, actual, sampleRate);
        }
    }
}

// The whole job (synthesizer, loudness normalisation, encoder) on a worker that rendered other
// jobs before gives the same file bytes as on a fresh worker.
TEST(SynthRenderer, JobFileIsTheSameOnAUsedWorker) {
    TServiceConfig config;
    config.soundFont = soundFont;
    if (!soundFontReadable(soundFont))
        GTEST_SKIP() << "no " << soundFont;
    TemporaryFolder folder;
    const std::string chord = folder.file("chord.mid");
    const std::string band = folder.file("band.mid");
    ASSERT_TRUE(writeBytesToFile(chord, fileOf(stringChordTrack())));
    ASSERT_TRUE(writeBytesToFile(band, fileOf(bandTrack())));
    // The chord plays on one synthesizer, the band on two (each with a share of its notes).
    for (const auto& [song, other] : {std::pair{chord, band}, std::pair{band, chord}}) {
        for (const char* param : {"WAV,689,44100,C,1", "WAV,1500,48000,C,2"}) {
            SCOPED_TRACE(song + " " + param);
            std::string extension;
            std::string error;
            TAudioJobRenderer fresh(config);
            ASSERT_TRUE(fresh.render(song, param, folder.file("fresh"), extension, error)) << error;
            TAudioJobRenderer used(config);
            ASSERT_TRUE(used.render(other, "MP3,128,44100,C,2", folder.file("other"), extension, error))
                << error;
            ASSERT_TRUE(used.render(other, param, folder.file("other"), extension, error)) << error;
            ASSERT_TRUE(used.render(song, param, folder.file("used"), extension, error)) << error;
            const std::string expected = folder.read("fresh");
            ASSERT_GT(expected.size(), 44u);
            EXPECT_TRUE(folder.read("used") == expected) << "the file differs";
        }
    }
}

// Two synthesizers with a share of every channel's notes each sum to what one plays. Not to the
// bit: a voice starts from what its slot kept of the last note played in it, and the slots are
// not used in the same order, so a note's first few blocks of 64 frames may differ. Every tenth
// of a second but a note's start has the same level, and the tail differs only far below hearing.
TEST(SynthRenderer, SplitSumsToOneSynthesizer) {
    if (!soundFontReadable(soundFont))
        GTEST_SKIP() << "no " << soundFont;
    const TMidiSequence song = sequenceOf(bandTrack());
    TTwoSynthRenderer splitter(soundFont, 5.0);
    TSongSplit split;
    std::string error;
    ASSERT_TRUE(splitter.splitOf(song, split, error)) << error;
    ASSERT_TRUE(split.splits()) << "the band is not split";
    ASSERT_TRUE(split.secondKeys[0].any() && split.secondKeys[0].count() < 6)
        << "the piano's chords are not shared";
    ASSERT_TRUE(splitter.splitOf(stringChord(), split, error)) << error;
    EXPECT_FALSE(split.splits()) << "a sparse song is split";
    for (int sampleRate : {22050, 44100}) {
        SCOPED_TRACE(sampleRate);
        TSynthRenderer one(soundFont, 5.0);
        const std::vector<float> expected = render(one, song, sampleRate);
        TTwoSynthRenderer shared(soundFont, 5.0);
        const std::vector<float> actual = render(shared, song, sampleRate);
        const std::size_t common = std::min(expected.size(), actual.size());
        ASSERT_GT(common, static_cast<std::size_t>(8 * sampleRate)); // the four bars at least
        const std::size_t window = 2 * static_cast<std::size_t>(sampleRate / 10);
        int startsOff = 0;
        for (std::size_t start = 0; start + window <= common; start += window) {
            double expectedEnergy = 0, actualEnergy = 0;
            for (std::size_t i = start; i < start + window; ++i) {
                expectedEnergy += static_cast<double>(expected[i]) * expected[i];
                actualEnergy += static_cast<double>(actual[i]) * actual[i];
            }
            if (expectedEnergy < 1e-6 * static_cast<double>(window)) // below -60 dBFS
                continue;
            const double levelDifference = std::fabs(10 * std::log10(actualEnergy / expectedEnergy));
            ASSERT_LT(levelDifference, 0.2)
                << "at " << start / 2 << " frames: " << difference(expected, actual, sampleRate);
            startsOff += levelDifference > 0.05;
        }
        EXPECT_LE(startsOff, 2) << difference(expected, actual, sampleRate);
        EXPECT_NEAR(monoLoudness(actual, sampleRate), monoLoudness(expected, sampleRate), 0.01);
        const std::vector<float>& longer = expected.size() > actual.size() ? expected : actual;
        for (std::size_t i = common; i < longer.size(); ++i)
            ASSERT_LT(std::fabs(longer[i]), 3e-6f) << "frame " << i / 2 << " of the longer tail";
    }
}

// The keys that stop each other are found from the SoundFont under the preset each channel has
// when they are struck: the hi-hats of the drum kit, nothing on a piano.
TEST(SynthRenderer, FindsExclusiveClassesOfTheSongsPresets) {
    if (!soundFontReadable(soundFont))
        GTEST_SKIP() << "no " << soundFont;
    TMidiTrackWriter track;
    track.tempo(0, 500000).programChange(0, 0, 0);
    for (int key : {42, 44, 46, 36})
        track.noteOn(0, 9, key, 100).noteOn(0, 0, key, 100).noteOff(48, 9, key).noteOff(0, 0, key);
    TSynthRenderer renderer(soundFont, 5.0);
    TExclusiveClasses classes;
    std::string error;
    ASSERT_TRUE(renderer.findExclusiveClasses(sequenceOf(track.endOfTrack(0)), classes, error)) << error;
    EXPECT_NE(classes[9][42], 0);
    EXPECT_EQ(classes[9][44], classes[9][42]);
    EXPECT_EQ(classes[9][46], classes[9][42]);
    EXPECT_EQ(classes[9][36], 0) << "the bass drum";
    for (int key : {42, 44, 46, 36})
        EXPECT_EQ(classes[0][key], 0) << "piano key " << key;
}

TEST(SynthRenderer, MissingSoundFontIsReportedEveryTime) {
    TSynthRenderer renderer("/nonexistent/quarvel.sf2", 5.0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string error;
        EXPECT_FALSE(renderer.render(
            stringChord(), 44100, [](const float*, int, bool) { return true; }, error));
        EXPECT_NE(error.find("can't load the SoundFont"), std::string::npos) << error;
    }
}
