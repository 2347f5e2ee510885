/*
 * Tests the MIDI reader, which turns the bytes of a Standard MIDI File, or of one wrapped in a
 * RIFF RMID container, into a TMidiProperties record. The record holds one entry per track, and
 * each track splits into a meta stream (index -1) and sixteen channel streams. Each test builds
 * its input with TMidiTrackWriter and TMidiFileWriter, writes it into a temporary folder owned by
 * the fixture, loads it with loadMidiFile (or loadMidiData from memory), and checks either the
 * streams or the exact error text. The error text is always some prefix, then the path, then a
 * suffix. The tests at the end check the variable-length quantity helpers, findMetaEvent and
 * clearMidiProperties on their own.
 */
#include "midi/midiUnit.h"
#include "tests/support/midiWriter.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Gives each test a folder of its own; TearDown removes it with everything written into it, so a
// file name can be reused in every test.
class MidiReaderTest : public testing::Test {
protected:
    void SetUp() override {
        // The random number in the folder name makes it unlikely that test processes running at
        // the same time share a folder.
        folder_ = fs::temp_directory_path() / ("quarvel-midi-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Writes `bytes` to `name` inside the test folder, overwriting any earlier file of that name,
    // and returns the full path. A failed write is recorded as a non-fatal expectation, so the
    // load that follows still runs.
    std::string write(const std::string& name, const Bytes& bytes) {
        const std::string path = (folder_ / name).string();
        EXPECT_TRUE(writeBytesToFile(path, bytes));
        return path;
    }

    fs::path folder_;
};

// A track with one note: key 60 at velocity 100 on at tick 0, off 96 ticks later, then
// End-of-Track.
TMidiTrackWriter oneNoteTrack(int channel = 0) {
    TMidiTrackWriter track;
    track.noteOn(0, channel, 60, 100).noteOff(96, channel, 60).endOfTrack();
    return track;
}

// Defaults to format 1 at 96 ticks per quarter, the division a cleared record holds as well.
TMidiFileWriter fileOf(std::vector<TMidiTrackWriter> tracks, uint16_t format = 1, int16_t division = 96) {
    TMidiFileWriter file;
    file.format = format;
    file.division = division;
    file.tracks = std::move(tracks);
    return file;
}

// Both helpers take the bytes by value, so each case derives its variant from `good` without
// changing it.
Bytes withByte(Bytes bytes, std::size_t index, uint8_t value) {
    bytes[index] = value;
    return bytes;
}

Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Every failing load must return false, store the exact text and leave no tracks and a zero
// channelTrackCount. fileName, however, holds the path even on failure.
TEST_F(MidiReaderTest, FailuresGiveTheirTextAndLeaveNoTracks) {
    const Bytes good = fileOf({oneNoteTrack(), oneNoteTrack(1)}).bytes();
    TMidiFileWriter foreignChunk = fileOf({oneNoteTrack(), oneNoteTrack()});
    foreignChunk.extraChunksAfterFirstTrack.push_back(midiChunk("XFIH", {1, 2, 3}));
    TMidiFileWriter threeDeclared = fileOf({oneNoteTrack(), oneNoteTrack()});
    threeDeclared.declaredTrackCount = 3;
    const auto track = [](std::initializer_list<uint8_t> bytes) {
        TMidiTrackWriter writer;
        writer.bytes(bytes);
        return fileOf({writer}).bytes();
    };
    // The RIFF form type sits at offset 8, after "RIFF" and the 4-byte size; replacing it with
    // "WAVE" makes the container one the reader does not know.
    Bytes riffWave = rmidWrap(good);
    std::copy_n("WAVE", 4, riffWave.begin() + 8);
    Bytes noDataChunk = rmidWrap(good);
    // The case name treats offset 28 of the default wrapper as the id of the data chunk;
    // overwriting it leaves a RIFF file with no data chunk, which is reported as an unexpected
    // end.
    std::copy_n("junk", 4, noDataChunk.begin() + 28);

    // Unlike the other suffixes this one ends without "!", and the texts are compared exactly.
    const std::string notLevel = "\n\nis not Level 0 or 1";
    const std::string corrupt = "\n\nis corrupt!";
    struct Case {
        const char* what;
        Bytes bytes;
        std::string prefix; // text = prefix + path + suffix
        std::string suffix;
    };
    // In "RMID data payload short" the wrapper built with `false` puts the payload at offset 20,
    // so 20 + 13 keeps one byte less than the 14-byte MThd chunk. "header length 7" sets the low
    // byte of the MThd length to 7 instead of 6. "unending delta" leaves 0x81 0x80 as a delta
    // whose continuation bits run into the chunk end.
    const std::vector<Case> cases = {
        {"empty file", {}, "file \n\n", "\n\nis empty!"},
        {"13 bytes", cut(good, 13), "unexpected end of file \n\n", ""},
        {"cut inside the last track", cut(good, good.size() - 2), "unexpected end of file \n\n", ""},
        {"three tracks declared, two present", threeDeclared.bytes(), "unexpected end of file \n\n", ""},
        {"RIFF of type WAVE", riffWave, "file \n\n", "\n\nis on an unknown format!"},
        {"RMID without data chunk", noDataChunk, "unexpected end of file \n\n", ""},
        {"RMID data payload short", cut(rmidWrap(good, false), 20 + 13), "unexpected end of file \n\n", ""},
        {"RIFF of 15 bytes", cut(rmidWrap(good), 15), "unexpected end of file \n\n", ""},
        {"format 2", fileOf({oneNoteTrack()}, 2).bytes(), "file \n\n", notLevel},
        {"format 0 with two tracks", fileOf({oneNoteTrack(), oneNoteTrack()}, 0).bytes(), "file \n\n",
         notLevel},
        {"header length 7", withByte(good, 7, 7), "file \n\n", notLevel},
        {"plain text", Bytes{'T', 'h', 'i', 's', ' ', 'i', 's', ' ', 'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'},
         "file \n\n", notLevel},
        {"foreign chunk between tracks", foreignChunk.bytes(), "file \n\n", corrupt},
        {"empty track chunk", fileOf({TMidiTrackWriter{}}).bytes(), "file \n\n",
         "\n\ncontains an empty track!"},
        {"system common status", track({0x00, 0xF2, 0x01, 0x02}), "file \n\n", corrupt},
        {"status FE", track({0x00, 0xFE}), "file \n\n", corrupt},
        {"data byte before any status", track({0x00, 0x3C, 0x40}), "file \n\n", corrupt},
        {"note cut by the chunk end", track({0x00, 0x90, 0x3C}), "file \n\n", corrupt},
        {"meta length past the chunk", track({0x00, 0xFF, 0x01, 0x05, 'a'}), "file \n\n", corrupt},
        {"sysex length past the chunk", track({0x00, 0xF0, 0x7F}), "file \n\n", corrupt},
        {"unending delta", track({0x00, 0x90, 0x3C, 0x40, 0x81, 0x80}), "file \n\n", corrupt},
        {"tempo of two bytes", track({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}), "file \n\n", corrupt},
        {"meta type cut off", track({0x00, 0xFF}), "file \n\n", corrupt},
    };
    // Every case overwrites the same case.mid and loads into a fresh record, so no case sees what
    // another left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write("case.mid", c.bytes);
        TMidiProperties properties;
        std::string errorText;
        // The second argument is keepSysex; with false, system-exclusive events are not stored.
        EXPECT_FALSE(loadMidiFile(path, false, properties, errorText));
        EXPECT_EQ(errorText, c.prefix + path + c.suffix);
        EXPECT_TRUE(properties.tracks.empty());
        EXPECT_EQ(properties.channelTrackCount, 0);
        EXPECT_EQ(properties.fileName, path);
    }

    TMidiProperties properties;
    std::string errorText;
    // This check reuses one record for two loads. A missing file gets "can't open file" with no
    // suffix, while a directory opens and is reported like an empty file.
    const std::string missing = (folder_ / "missing.mid").string();
    EXPECT_FALSE(loadMidiFile(missing, false, properties, errorText));
    EXPECT_EQ(errorText, "can't open file \n\n" + missing);
    EXPECT_FALSE(loadMidiFile(folder_.string(), false, properties, errorText));
    EXPECT_EQ(errorText, "file \n\n" + folder_.string() + "\n\nis empty!");
}

TEST_F(MidiReaderTest, NamedPipeIsRefusedWithoutWaitingForAWriter) {
    // Opening a pipe for reading waits for a writer unless it is opened without blocking; none
    // comes here, so a load that waited would never return.
    const std::string pipe = (folder_ / "pipe.mid").string();
    // Mode 0600 makes the pipe readable and writable by the test's own user only.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    TMidiProperties properties;
    std::string errorText;
    EXPECT_FALSE(loadMidiFile(pipe, false, properties, errorText));
    // The pipe is refused with the same text as an empty file.
    EXPECT_EQ(errorText, "file \n\n" + pipe + "\n\nis empty!");
}

// A file with a single empty track chunk fails to load. The level, track count, division and
// derived ticksPerWhole read from its header must still be in the record afterwards.
TEST_F(MidiReaderTest, FailureKeepsTheHeaderValuesRead) {
    TMidiProperties properties;
    std::string errorText;
    // Ticks per whole note, or for SMPTE time frames per second x ticks per frame.
    const std::vector<std::pair<int16_t, int32_t>> divisions = {
        {480, 1920},
        {96, 384},
        {int16_t(0xE728), 25 * 40},
        {int16_t(0xE250), 30 * 80},
        {int16_t(0xE301), 29},
        {32767, 131068},
        {0, 0},
    };
    // Traced: division 480 ticks per quarter gives 480 × 4 = 1920. 0xE728 is SMPTE, with 0xE7 =
    // -25 frames per second and 0x28 = 40 ticks per frame, giving 25 × 40 = 1000. 0xE301 gives 29
    // × 1 = 29. A division of 0 gives 0.
    for (const auto& [division, ticksPerWhole] : divisions) {
        // Reuses f.mid and the same record each time. ASSERT_FALSE stops the test if a load
        // unexpectedly succeeds, since the checks below would then mean nothing.
        const std::string path = write("f.mid", fileOf({TMidiTrackWriter{}}, 1, division).bytes());
        ASSERT_FALSE(loadMidiFile(path, false, properties, errorText));
        EXPECT_EQ(properties.level, 1);
        EXPECT_EQ(properties.trackCount, 1);
        EXPECT_EQ(properties.division, division);
        EXPECT_EQ(properties.ticksPerWhole, ticksPerWhole) << "division " << division;
    }

    // A second load on the same record starts from a cleared record.
    ASSERT_TRUE(
        loadMidiFile(write("g.mid", fileOf({oneNoteTrack()}, 0).bytes()), false, properties, errorText));
    // The division of 96 and level 0 come from this file (format 0) and not from the earlier
    // failed loads.
    EXPECT_EQ(properties.division, 96);
    EXPECT_EQ(properties.level, 0);
    EXPECT_EQ(properties.tracks.size(), 1u);
}

// A file of `size` bytes that starts with `start` and holds nothing after it: on most file
// systems it takes no room on disk.
std::string writeSparse(const fs::path& path, const Bytes& start, std::uintmax_t size) {
    // A failed write is only an expectation, so resize_file still runs; it fills the file with
    // zeros up to `size`.
    EXPECT_TRUE(writeBytesToFile(path.string(), start));
    fs::resize_file(path, size);
    return path.string();
}

// Loads `path` in a child process whose address space is capped a little above what it uses, and
// ends it: exit code 0 when the load failed with `expected`, else 1 with the text on the error
// output. A reader that took memory for the whole file fails with "out of memory!" instead.
[[noreturn]] void loadWithCappedMemory(const std::string& path, const std::string& expected) {
    std::size_t pages = 0;
    // The first field of /proc/self/statm is the process's total virtual size in pages; if it
    // cannot be read, pages stays 0.
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limited{};
    getrlimit(RLIMIT_AS, &limited);
    // The limit is the current address space in bytes plus 16 MiB (16 << 20 = 16,777,216 bytes).
    // Only the soft limit is changed; the hard limit read by getrlimit is written back as it was.
    limited.rlim_cur = pages * std::size_t(::sysconf(_SC_PAGESIZE)) + (std::size_t(16) << 20);
    setrlimit(RLIMIT_AS, &limited);
    TMidiProperties properties;
    std::string errorText;
    const bool loaded = loadMidiFile(path, false, properties, errorText);
    // The line goes to the error output so that EXPECT_EXIT can match "failed" in it.
    std::fprintf(stderr, "%s: %s\n", loaded ? "loaded" : "failed", errorText.c_str());
    // Exits 0 only for a failed load whose text matches exactly; a successful load, or a failure
    // with any other text, exits 1.
    std::exit(!loaded && errorText == expected ? 0 : 1);
}

// Each load runs in a death-test child with only 16 MiB to spare. That is too little to hold even
// the 48 MiB files, so a correct text proves the reader judged each file from its size or its
// first bytes.
TEST_F(MidiReaderTest, FilesThatCannotBeMidiAreRefusedBeforeTheyAreRead) {
    const Bytes header = fileOf({oneNoteTrack()}).bytes();
    // The first 14 bytes are the MThd chunk alone: an id of 4 bytes, a length of 4 and a body of
    // 6.
    const Bytes headerOnly(header.begin(), header.begin() + 14);
    Bytes riffWave = rmidWrap(header);
    std::copy_n("WAVE", 4, riffWave.begin() + 8);
    // Keeps the 12-byte RIFF header with the form type "WAVE" and 4 more bytes.
    riffWave.resize(16);
    const std::uintmax_t gigabyte = std::uintmax_t(1) << 30;
    // 48 << 20 is 50,331,648 bytes, below the 64 MiB size limit, so these files have their content
    // checked rather than their size.
    const std::uintmax_t belowLimit = std::uintmax_t(48) << 20;
    struct Case {
        const char* what;
        Bytes start;
        std::uintmax_t size;
        std::string suffix; // text = "file \n\n" + path + suffix
    };
    const std::vector<Case> cases = {
        {"1 GB with a good header", headerOnly, gigabyte, "\n\nis too large!"},
        {"1 GB of nothing", {}, gigabyte, "\n\nis too large!"},
        {"48 MB of nothing", {}, belowLimit, "\n\nis not Level 0 or 1"},
        {"48 MB of text", Bytes(20, 'x'), belowLimit, "\n\nis not Level 0 or 1"},
        {"48 MB of RIFF WAVE", riffWave, belowLimit, "\n\nis on an unknown format!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = writeSparse(folder_ / "big.mid", c.start, c.size);
        EXPECT_EXIT(loadWithCappedMemory(path, "file \n\n" + path + c.suffix), testing::ExitedWithCode(0),
                    "failed");
    }

    // The largest file that is read, and the smallest that is not.
    const std::uintmax_t limit = std::uintmax_t(64) << 20;
    // These loads run in this process without a memory cap. Exactly 64 << 20 = 67,108,864 bytes is
    // accepted and read; one byte more is refused by its size alone.
    const std::vector<std::pair<std::uintmax_t, std::string>> sizes = {
        {limit, "\n\nis corrupt!"}, // read: the first track chunk is zeros
        {limit + 1, "\n\nis too large!"},
    };
    for (const auto& [size, suffix] : sizes) {
        const std::string path = writeSparse(folder_ / "limit.mid", headerOnly, size);
        TMidiProperties properties;
        std::string errorText;
        EXPECT_FALSE(loadMidiFile(path, false, properties, errorText));
        EXPECT_EQ(errorText, "file \n\n" + path + suffix) << size;
    }
}

// `second` has no End-of-Track. The RMID file must give the same name and streams as the bare file
// for every stream from -1 to 15, and streamLengths must equal each stream's size.
TEST_F(MidiReaderTest, RmidLoadsLikeTheBareFile) {
    TMidiTrackWriter first;
    first.trackName(0, "Lead").tempo(0, 400000).noteOn(0, 0, 60, 90).noteOff(48, 0, 60).endOfTrack();
    TMidiTrackWriter second;
    second.tempo(240, 600000).programChange(0, 3, 5).noteOn(0, 3, 64, 80).noteOff(96, 3, 64);
    const Bytes bare = fileOf({first, second}).bytes();

    TMidiProperties fromBare, fromRmid;
    std::string errorText;
    ASSERT_TRUE(loadMidiFile(write("a.mid", bare), false, fromBare, errorText)) << errorText;
    ASSERT_TRUE(loadMidiFile(write("a.rmi", rmidWrap(bare)), false, fromRmid, errorText)) << errorText;
    EXPECT_FALSE(fromBare.isRmid);
    EXPECT_TRUE(fromRmid.isRmid);
    ASSERT_EQ(fromBare.tracks.size(), 2u);
    ASSERT_EQ(fromRmid.tracks.size(), 2u);
    for (std::size_t t = 0; t < 2; ++t) {
        EXPECT_EQ(fromBare.tracks[t].name, fromRmid.tracks[t].name);
        for (int stream = -1; stream < 16; ++stream) {
            EXPECT_EQ(fromBare.tracks[t].streams[stream], fromRmid.tracks[t].streams[stream]);
            EXPECT_EQ(fromRmid.tracks[t].streamLengths[stream], fromRmid.tracks[t].streams[stream].size());
        }
    }
    EXPECT_EQ(fromBare.tempoMoved, fromRmid.tempoMoved);
    EXPECT_EQ(fromBare.channelTrackCount, fromRmid.channelTrackCount);
    EXPECT_EQ(fromRmid.tracks[0].name, "Lead");
}

TEST_F(MidiReaderTest, TrackCountsDeclaredAndPresent) {
    TMidiProperties properties;
    std::string errorText;

    // A file that declares and holds no tracks still loads, with an empty track list.
    TMidiFileWriter none = fileOf({});
    ASSERT_TRUE(loadMidiFile(write("none.mid", none.bytes()), false, properties, errorText)) << errorText;
    EXPECT_TRUE(properties.tracks.empty());

    TMidiFileWriter extra = fileOf({oneNoteTrack(), oneNoteTrack(1), oneNoteTrack(2)});
    // Three tracks are present but two are declared, so the third is not read. channelTrackCount
    // is 2, from channels 0 and 1.
    extra.declaredTrackCount = 2;
    ASSERT_TRUE(loadMidiFile(write("extra.mid", extra.bytes()), false, properties, errorText)) << errorText;
    EXPECT_EQ(properties.trackCount, 2);
    EXPECT_EQ(properties.tracks.size(), 2u);
    EXPECT_EQ(properties.channelTrackCount, 2);
}

TEST_F(MidiReaderTest, SplitsTracksIntoStreams) {
    // What the reader puts at the start of a channel-0 stream whose file sets neither bank nor
    // program: two control changes of controller 0 to 0, then program change 0, each at delta 0.
    const Bytes bankAndProgram0 = {0x00, 0xB0, 0x00, 0x00, 0x00, 0xB0, 0x00, 0x00, 0x00, 0xC0, 0x00};
    const auto concat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        TMidiTrackWriter track;
        int stream;
        Bytes expected;
    };
    std::vector<Case> cases;
    {
        TMidiTrackWriter t;
        // Traced: the meta event at delta 5 moves to stream -1, so the following running-status
        // note-off lands at delta 5 + 7 = 12 (0x0C) in the channel stream. It is written there
        // with its status byte 0x90 in full.
        t.noteOn(0, 0, 0x3C, 0x40).meta(5, 0x01, "hi").raw(7, {0x3C, 0x00});
        cases.push_back({"running status across a meta event, channel stream", t, 0,
                         concat(bankAndProgram0, {0x00, 0x90, 0x3C, 0x40, 0x0C, 0x90, 0x3C, 0x00})});
        cases.push_back(
            {"running status across a meta event, meta stream", t, -1, {0x05, 0xFF, 0x01, 0x02, 'h', 'i'}});
    }
    {
        TMidiTrackWriter t;
        // The channel sets its own bank (controller 0 to 5) and program, so nothing is inserted;
        // the third event is written with its status byte 0x92 in full.
        t.controlChange(0, 2, 0, 5).programChange(10, 2, 7).noteOn(10, 2, 60, 1);
        cases.push_back({"own bank and program: nothing inserted",
                         t,
                         2,
                         {0x00, 0xB2, 0x00, 0x05, 0x0A, 0xC2, 0x07, 0x0A, 0x92, 0x3C, 0x01}});
    }
    {
        TMidiTrackWriter t;
        // Only the bank selects are inserted, at delta 0; the file's own program change keeps its
        // delta of 30 (0x1E).
        t.programChange(30, 1, 9).noteOn(0, 1, 60, 1);
        cases.push_back(
            {"program change alone gets the bank selects",
             t,
             1,
             {0x00, 0xB1, 0x00, 0x00, 0x00, 0xB1, 0x00, 0x00, 0x1E, 0xC1, 0x09, 0x00, 0x91, 0x3C, 0x01}});
    }
    {
        TMidiTrackWriter t;
        // Traced: channel 1's first event is at tick 200, so its inserted events take delta 0, the
        // stream's start. The note-on then has delta 200, written as 0x81 0x48 (1 × 128 + 72).
        t.noteOn(0, 0, 60, 1).noteOn(200, 1, 62, 1).noteOn(0, 1, 64, 0);
        cases.push_back({"inserted events stand at the channel's previous event time",
                         t,
                         1,
                         {0x00, 0xB1, 0x00, 0x00, 0x00, 0xB1, 0x00, 0x00, 0x00, 0xC1,
                          0x00, 0x81, 0x48, 0x91, 0x3E, 0x01, 0x00, 0x91, 0x40, 0x00}});
    }
    {
        TMidiTrackWriter t;
        // Pitch bend, channel pressure, key pressure and note-off on channel 3 make the reader
        // insert no bank or program events.
        t.raw(0, {0xE3, 0x00, 0x40})
            .raw(1, {0xD3, 0x22})
            .raw(1, {0xA3, 0x3C, 0x10})
            .raw(1, {0x83, 0x3C, 0x00});
        cases.push_back(
            {"events that insert nothing",
             t,
             3,
             {0x00, 0xE3, 0x00, 0x40, 0x01, 0xD3, 0x22, 0x01, 0xA3, 0x3C, 0x10, 0x01, 0x83, 0x3C, 0x00}});
    }
    {
        TMidiTrackWriter t;
        // Without keepSysex the F0 and F7 events are dropped, and their deltas of 0 and 3 carry
        // into the meta event, which gets 0 + 3 + 2 = 5.
        t.sysex(0, {0x7E, 0xF7}).raw(3, {0xF7, 0x01, 0x01}).meta(2, 0x7F, "x");
        cases.push_back({"system-exclusive dropped without keepSysex", t, -1, {0x05, 0xFF, 0x7F, 0x01, 'x'}});
    }
    {
        TMidiTrackWriter t;
        // The bytes after End-of-Track include 0xF2, which elsewhere makes a file corrupt; here
        // they are never read.
        t.noteOn(0, 0, 60, 1).endOfTrack(10).noteOn(0, 0, 61, 1).bytes({0xF2});
        cases.push_back(
            {"nothing after End-of-Track is read", t, 0, concat(bankAndProgram0, {0x00, 0x90, 0x3C, 0x01})});
    }
    {
        TMidiTrackWriter t;
        t.noteOn(0, 0, 60, 1).noteOff(10, 0, 60);
        // The note-off from noteOff is written with velocity 64 (0x40).
        cases.push_back({"a track without End-of-Track ends with its chunk", t, 0,
                         concat(bankAndProgram0, {0x00, 0x90, 0x3C, 0x01, 0x0A, 0x80, 0x3C, 0x40})});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMidiProperties properties;
        std::string errorText;
        // Each case is a format-0 file with its single track.
        ASSERT_TRUE(loadMidiFile(write("s.mid", fileOf({c.track}, 0).bytes()), false, properties, errorText))
            << errorText;
        ASSERT_EQ(properties.tracks.size(), 1u);
        EXPECT_EQ(properties.tracks[0].streams[c.stream], c.expected);
        EXPECT_EQ(properties.tracks[0].streamLengths[c.stream], c.expected.size());
    }
}

TEST_F(MidiReaderTest, KeepSysexStoresSystemExclusiveEvents) {
    TMidiTrackWriter t;
    t.sysex(4, {0x41, 0xF7}).noteOn(0, 0, 60, 1);
    TMidiProperties properties;
    std::string errorText;
    ASSERT_TRUE(loadMidiFile(write("x.mid", fileOf({t}, 0).bytes()), true, properties, errorText));
    // With keepSysex the event is stored in the meta stream as delta 4, F0, length 2 and its two
    // data bytes; the note-on goes to channel 0's stream.
    EXPECT_EQ(properties.tracks[0].streams[-1], (Bytes{0x04, 0xF0, 0x02, 0x41, 0xF7}));
}

TEST_F(MidiReaderTest, TrackNameIsTheFirstNonEmptyOneAndNotStored) {
    TMidiTrackWriter t;
    // The empty name is skipped, "Bass" is taken and "Other" is ignored; no name event is kept in
    // the meta stream.
    t.trackName(0, "").trackName(0, "Bass").trackName(0, "Other").noteOn(0, 0, 40, 1);
    TMidiTrackWriter longName;
    longName.trackName(0, std::string(300, 'n'));
    TMidiProperties properties;
    std::string errorText;
    ASSERT_TRUE(loadMidiFile(write("n.mid", fileOf({t, longName}).bytes()), false, properties, errorText));
    EXPECT_EQ(properties.tracks[0].name, "Bass");
    EXPECT_TRUE(properties.tracks[0].streams[-1].empty());
    // A 300-character name is cut to 255 characters.
    EXPECT_EQ(properties.tracks[1].name, std::string(255, 'n'));
    for (int stream = -1; stream < 16; ++stream) {
        EXPECT_TRUE(properties.tracks[1].streams[stream].empty());
    }
    // A track with nothing but a name still maps each channel to itself and has no channel marks.
    for (int channel = 0; channel < 16; ++channel) {
        EXPECT_EQ(properties.tracks[1].channels[channel], channel);
        EXPECT_EQ(properties.tracks[1].channelMarks[channel], 0);
    }
}

TEST_F(MidiReaderTest, TempoEventsMoveIntoTheFirstTrack) {
    TMidiProperties properties;
    std::string errorText;
    {
        TMidiTrackWriter first;
        // Traced: `second`'s tempo stands at tick 100 + 380 = 480, between "a" at 0 and "b" at 960
        // in track 0. It therefore enters with delta 480 (0x83 0x60), and "b" then needs only 960
        // - 480 = 480 more.
        first.meta(0, 0x01, "a").meta(960, 0x01, "b");
        TMidiTrackWriter second;
        second.meta(100, 0x01, "c").tempo(380, 250000).meta(20, 0x01, "d").noteOn(0, 1, 60, 1);
        ASSERT_TRUE(
            loadMidiFile(write("t.mid", fileOf({first, second}).bytes()), false, properties, errorText));
        EXPECT_TRUE(properties.tempoMoved);
        EXPECT_EQ(properties.tracks[0].streams[-1],
                  (Bytes{0x00, 0xFF, 0x01, 0x01, 'a', 0x83, 0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x83,
                         0x60, 0xFF, 0x01, 0x01, 'b'}));
        // "d" keeps its tick 500: its delta grows by the removed tempo's.
        EXPECT_EQ(properties.tracks[1].streams[-1],
                  (Bytes{0x64, 0xFF, 0x01, 0x01, 'c', 0x83, 0x10, 0xFF, 0x01, 0x01, 'd'}));
        EXPECT_EQ(properties.tracks[1].streamLengths[-1], 11u);
        EXPECT_EQ(properties.tracks[0].streamLengths[-1], 19u);
    }
    {
        TMidiTrackWriter first;
        // All four tempos end up in track 0 in tick order. At the same tick, tempos of earlier
        // tracks come first (500000, 600000, 700000), and the tempo at tick 5 of the third track
        // comes last.
        first.tempo(0, 500000);
        TMidiTrackWriter second;
        second.tempo(0, 600000);
        TMidiTrackWriter third;
        third.tempo(0, 700000).tempo(5, 800000);
        ASSERT_TRUE(loadMidiFile(write("t0.mid", fileOf({first, second, third}).bytes()), false, properties,
                                 errorText));
        EXPECT_EQ(
            properties.tracks[0].streams[-1],
            (Bytes{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,
                   0x00, 0xFF, 0x51, 0x03, 0x0A, 0xAE, 0x60, 0x05, 0xFF, 0x51, 0x03, 0x0C, 0x35, 0x00}));
        EXPECT_TRUE(properties.tracks[1].streams[-1].empty());
        EXPECT_TRUE(properties.tracks[2].streams[-1].empty());
    }
    {
        TMidiTrackWriter first;
        first.tempo(10, 500000);
        // Tempos already in the first track leave tempoMoved false, even on a record reused after
        // a load that set it.
        ASSERT_TRUE(loadMidiFile(write("t1.mid", fileOf({first, oneNoteTrack()}).bytes()), false, properties,
                                 errorText));
        EXPECT_FALSE(properties.tempoMoved);
    }
}

TEST_F(MidiReaderTest, ChannelTrackCountCountsNonEmptyChannelStreams) {
    TMidiTrackWriter a;
    // Counts (track, channel) pairs whose channel stream has events: channels 0 and 9 in both
    // tracks give 4. The meta stream is not counted.
    a.noteOn(0, 0, 60, 1).noteOn(0, 9, 36, 1);
    TMidiTrackWriter b;
    b.noteOn(0, 9, 38, 1).noteOn(0, 0, 62, 1).meta(0, 0x01, "only meta here");
    TMidiProperties properties;
    std::string errorText;
    ASSERT_TRUE(loadMidiFile(write("c.mid", fileOf({a, b}).bytes()), false, properties, errorText));
    EXPECT_EQ(properties.channelTrackCount, 4);
}

TEST(MidiVarLenTest, ReadsAndWritesQuantities) {
    struct ReadCase {
        Bytes data;
        bool ok;
        uint32_t value;
        uint32_t position;
    };
    // Each byte gives 7 bits, and a set high bit means another byte follows. For example, 0x81
    // 0x00 is 1 × 128 + 0 = 0x80. Leading 0x80 bytes add nothing, and a fifth byte is read to
    // reach 0xFFFFFFFF. A quantity whose last byte still has its high bit set fails.
    const std::vector<ReadCase> reads = {
        {{0x00}, true, 0, 1},
        {{0x7F, 0x55}, true, 0x7F, 1},
        {{0x81, 0x00}, true, 0x80, 2},
        {{0xFF, 0xFF, 0xFF, 0x7F}, true, 0x0FFFFFFF, 4},
        {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, true, 0xFFFFFFFF, 5},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, true, 1, 6},
        {{0x80}, false, 0, 0},
        {{}, false, 0, 0},
    };
    for (const ReadCase& c : reads) {
        uint32_t position = 0;
        uint32_t value = 0;
        EXPECT_EQ(readVarLen(c.data.data(), uint32_t(c.data.size()), position, value), c.ok);
        // On failure neither value nor position is checked.
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(position, c.position);
        }
    }

    struct WriteCase {
        uint32_t value;
        uint32_t capacity;
        bool ok;
        Bytes written;
    };
    // The cases show a write succeeding only when at least one byte of the capacity stays free
    // after the quantity. Writing 0 into a capacity of 1, or 0x80 (two bytes) into a capacity of
    // 2, fails.
    const std::vector<WriteCase> writes = {
        {0, 2, true, {0x00}},
        {0, 1, false, {}},
        {0x80, 3, true, {0x81, 0x00}},
        {0x80, 2, false, {}},
        {0x0FFFFFFF, 5, true, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0xFFFFFFFF, 6, true, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const WriteCase& c : writes) {
        Bytes buffer(c.capacity, 0xEE);
        uint32_t position = 0;
        EXPECT_EQ(writeVarLen(buffer.data(), c.capacity, position, c.value), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + position), c.written);
            // The byte after the quantity keeps its fill of 0xEE, so the writer wrote no further.
            EXPECT_EQ(buffer[position], 0xEE);
        }
    }
    // A position already at the capacity fails even for the one-byte value 0.
    uint32_t position = 3;
    Bytes buffer(3);
    EXPECT_FALSE(writeVarLen(buffer.data(), 3, position, 0));
}

TEST(MidiFindMetaEventTest, FindsTheFirstOfAType) {
    // note on, running-status note, sysex, text, tempo at tick 3 + 4 + 5
    const Bytes stream = {0x03, 0x90, 0x3C, 0x40, 0x04, 0x3C, 0x00, 0x00, 0xF0, 0x01, 0xF7, 0x00,
                          0xFF, 0x01, 0x01, 'x',  0x05, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    TMidiEventPosition found;
    ASSERT_TRUE(findMetaEvent(stream.data(), uint32_t(stream.size()), 0x51, found));
    // Traced: the deltas 3, 4, 0, 0 and 5 sum to tick 12. The delta 5 is at index 16, and position
    // 19 is the index of the length byte after 0xFF 0x51. The running-status bytes at indices 5
    // and 6 must be read as a note, or the search would go astray.
    EXPECT_EQ(found.tick, 12u);
    EXPECT_EQ(found.delta, 5u);
    EXPECT_EQ(found.deltaPosition, 16u);
    EXPECT_EQ(found.position, 19u);

    EXPECT_FALSE(findMetaEvent(stream.data(), uint32_t(stream.size()), 0x58, found));
    const Bytes endFirst = {0x00, 0xFF, 0x2F, 0x00, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    // The search stops at End-of-Track, and also at a system common status such as 0xF3; it does
    // not find the tempo after either.
    EXPECT_FALSE(findMetaEvent(endFirst.data(), uint32_t(endFirst.size()), 0x51, found));
    const Bytes systemCommon = {0x00, 0xF3, 0x01, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    EXPECT_FALSE(findMetaEvent(systemCommon.data(), uint32_t(systemCommon.size()), 0x51, found));
}

TEST(MidiClearTest, ClearResetsEveryField) {
    TMidiProperties properties;
    properties.fileName = "x";
    properties.isRmid = properties.tempoMoved = true;
    properties.level = 1;
    properties.trackCount = 3;
    properties.division = -6360;
    properties.channelTrackCount = 5;
    properties.tracks.resize(2);
    clearMidiProperties(properties);
    EXPECT_TRUE(properties.fileName.empty());
    EXPECT_FALSE(properties.isRmid || properties.tempoMoved);
    EXPECT_EQ(properties.level + properties.trackCount + properties.channelTrackCount, 0);
    // Clearing sets division to 96, not to 0.
    EXPECT_EQ(properties.division, 96);
    EXPECT_TRUE(properties.tracks.empty());
}

TEST(MidiLoadDataTest, LoadsFromMemoryLikeFromAFile) {
    const Bytes bytes = fileOf({oneNoteTrack()}, 0).bytes();
    TMidiProperties properties;
    std::string errorText;
    // The name given becomes fileName and is used in error texts in place of a path; a size of 0
    // is reported like an empty file.
    ASSERT_TRUE(loadMidiData(bytes.data(), bytes.size(), "upload.mid", false, properties, errorText));
    EXPECT_EQ(properties.fileName, "upload.mid");
    EXPECT_EQ(properties.channelTrackCount, 1);
    EXPECT_FALSE(loadMidiData(bytes.data(), 0, "upload.mid", false, properties, errorText));
    EXPECT_EQ(errorText, "file \n\nupload.mid\n\nis empty!");
}

} // namespace
