// Writes the checked-in MIDI files made with the fixture writer:
//   midiFixtureFiles demo <folder>    the demo songs shipped in resources/demo-midi/
//   midiFixtureFiles seeds <folder>   the seed corpus of the MIDI fuzz target
#include "tests/support/midiWriter.h"

#include <cstdio>
#include <string>

namespace {

// One melody note: its key and the ticks from its start to the start of the next note.
struct TNote {
    int key;
    uint32_t length;
};

// A melody over a bass line and a drum pattern, format 1, division 480.
std::vector<uint8_t> morningSong() {
    TMidiFileWriter file;
    file.division = 480;
    TMidiTrackWriter conductor;
    conductor.trackName(0, "Morning in Quarvel")
        .tempo(0, 545455)
        .meta(0, 0x58, std::string("\x04\x02\x18\x08", 4));
    // The conductor's End-of-Track sits at 480 × 4 × 8 = 15360 ticks, the same length the bass and
    // drum loops fill.
    conductor.endOfTrack(480 * 4 * 8);
    file.tracks.push_back(conductor);

    const TNote melody[] = {{72, 480}, {74, 240}, {76, 240}, {79, 960}, {76, 480}, {74, 480},  {72, 960},
                            {69, 480}, {72, 480}, {74, 480}, {76, 240}, {74, 240}, {72, 1920}, {67, 480},
                            {69, 480}, {72, 480}, {76, 480}, {74, 960}, {72, 960}, {72, 1920}};
    TMidiTrackWriter lead;
    lead.trackName(0, "Flute").controlChange(0, 0, 0, 0).programChange(0, 0, 73).controlChange(0, 0, 7, 100);
    for (const TNote& note : melody) {
        // Each note sounds for its length less 20 ticks, and the raw event 20 ticks later fills
        // the gap. The next note-on can then use delta 0 while each note still takes exactly its
        // length.
        lead.noteOn(0, 0, note.key, 90).noteOff(note.length - 20, 0, note.key).raw(20, {0xFF, 0x01, 0x00});
    }
    lead.endOfTrack();
    file.tracks.push_back(lead);

    const int roots[] = {48, 45, 41, 43, 48, 45, 41, 43};
    TMidiTrackWriter bass;
    bass.trackName(0, "Bass").programChange(0, 1, 32);
    for (const int root : roots) {
        // Each root gives four notes of 460 ticks plus a 20-tick gap, 480 ticks each, one octave
        // below the listed keys. 8 roots × 4 × 480 come to 15360 ticks.
        for (const int step : {0, 7, 12, 7}) {
            bass.noteOn(0, 1, root + step - 12, 80)
                .noteOff(460, 1, root + step - 12)
                .raw(20, {0xFF, 0x01, 0x00});
        }
    }
    bass.endOfTrack();
    file.tracks.push_back(bass);

    TMidiTrackWriter drums;
    drums.trackName(0, "Drums");
    for (int beat = 0; beat < 32; ++beat) {
        // Each beat alternates key 36 and key 38 on channel 9 under key 42 struck twice for 240
        // ticks each. A beat therefore takes 480 ticks, and 32 beats fill 15360.
        drums.noteOn(0, 9, beat % 2 == 0 ? 36 : 38, 100).noteOn(0, 9, 42, 70);
        drums.noteOff(240, 9, 42)
            .noteOn(0, 9, 42, 50)
            .noteOff(240, 9, 42)
            .noteOff(0, 9, beat % 2 == 0 ? 36 : 38);
    }
    drums.endOfTrack();
    file.tracks.push_back(drums);
    return file.bytes();
}

// A slow chord progression in one track (format 0), written with running status.
std::vector<uint8_t> eveningChorale() {
    TMidiFileWriter file;
    file.format = 0;
    file.division = 96;
    TMidiTrackWriter track;
    track.trackName(0, "Evening Chorale").tempo(0, 1000000).programChange(0, 0, 19);
    const int chords[][4] = {{48, 55, 64, 72}, {53, 57, 65, 72}, {55, 59, 62, 71}, {48, 55, 64, 72},
                             {45, 52, 60, 69}, {50, 57, 65, 69}, {43, 55, 62, 71}, {48, 52, 60, 72}};
    for (const auto& chord : chords) {
        track.noteOn(0, 0, chord[0], 70);
        for (int voice = 1; voice < 4; ++voice) {
            // The bare two-byte events reuse the status of the note-on before them (running
            // status) to add the chord's other three keys.
            track.raw(0, {uint8_t(chord[voice]), 64});
        }
        // Velocity 0 ends each key, again under running status; the first comes 384 ticks later,
        // four quarters at division 96.
        track.raw(384, {uint8_t(chord[0]), 0});
        for (int voice = 1; voice < 4; ++voice) {
            track.raw(0, {uint8_t(chord[voice]), 0});
        }
    }
    // End-of-Track 96 ticks after the last chord leaves one quarter of silence.
    track.endOfTrack(96);
    file.tracks.push_back(track);
    return file.bytes();
}

// A quick piece that speeds up halfway; the tempo change stands in the melody track.
std::vector<uint8_t> runningScales() {
    TMidiFileWriter file;
    file.division = 240;
    TMidiTrackWriter conductor;
    conductor.trackName(0, "Running Scales").tempo(0, 600000);
    file.tracks.push_back(conductor);
    TMidiTrackWriter piano;
    piano.trackName(0, "Piano").programChange(0, 2, 0);
    const int scale[] = {60, 62, 64, 65, 67, 69, 71, 72, 71, 69, 67, 65, 64, 62};
    for (int round = 0; round < 8; ++round) {
        // The tempo change goes into the piano track before the fifth round, so it stands among
        // channel events and not in the conductor.
        if (round == 4) {
            piano.tempo(0, 400000);
        }
        for (const int key : scale) {
            // Odd rounds are raised five keys; each note lasts 120 ticks, half a quarter at
            // division 240.
            piano.noteOn(0, 2, key + (round % 2) * 5, 80).noteOff(120, 2, key + (round % 2) * 5);
        }
    }
    piano.endOfTrack();
    file.tracks.push_back(piano);
    return file.bytes();
}

// Stops at the first file that cannot be written, leaving files already written in place.
bool writeAll(const std::string& folder,
              const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    for (const auto& [name, bytes] : files) {
        if (!writeBytesToFile(folder + "/" + name, bytes)) {
            std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name.c_str());
            return false;
        }
    }
    return true;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds() {
    TMidiFileWriter smpte;
    smpte.format = 0;
    // 0xE728 is the SMPTE division that the play-time test calls 25 frames of 40 ticks.
    smpte.division = int16_t(0xE728);
    TMidiTrackWriter smpteTrack;
    smpteTrack.sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).noteOn(10, 3, 60, 1).noteOff(990, 3, 60);
    smpte.tracks.push_back(smpteTrack);

    TMidiFileWriter odd;
    TMidiTrackWriter first;
    first.tempo(0, 500000).raw(0, {0xF7, 0x02, 0x01, 0x02}).meta(5, 0x7F, "vendor");
    TMidiTrackWriter second;
    // The second track is given as literal bytes, so they go into the file exactly as listed,
    // running status included.
    second.bytes({0x00, 0x95, 0x3C, 0x40, 0x10, 0xFF, 0x01, 0x01, 'x',  0x10, 0x3C,
                  0x00, 0x00, 0xE5, 0x00, 0x40, 0x00, 0xD5, 0x10, 0x83, 0x60, 0xFF,
                  0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0xA5, 0x3C, 0x10});
    odd.tracks = {first, second};
    odd.declaredTrackCount = 2;

    return {{"song.mid", morningSong()},
            {"chorale.mid", eveningChorale()},
            {"scales.mid", runningScales()},
            {"song.rmi", rmidWrap(runningScales())},
            {"smpte.mid", smpte.bytes()},
            {"running-status.mid", odd.bytes()},
            {"small.mid", generatedSong(7, 3, 600)}};
}

} // namespace

int main(int argc, char** argv) {
    // Exit code 2 marks wrong usage or an unknown mode, 1 a failed write and 0 success.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s demo|seeds <folder>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "demo") {
        return writeAll(argv[2], {{"Morning in Quarvel.mid", morningSong()},
                                  {"Evening Chorale.mid", eveningChorale()},
                                  {"Running Scales.rmi", rmidWrap(runningScales())}})
                   ? 0
                   : 1;
    }
    if (mode == "seeds") {
        return writeAll(argv[2], seeds()) ? 0 : 1;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
