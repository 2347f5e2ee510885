// Times refilling the local MIDI pane of the main window from a folder.
//   localPaneBench <folder> [fileCount]
// An empty or missing folder is first filled with fileCount (default 5000) generated songs;
// `smallSongs` as a third argument makes them 5 to 40 KB instead of 10 to 200 KB. Runs on
// Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "app/ListViewXPSafe.h"
#include "app/mainUnit.h"
#include "tests/support/midiWriter.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [fileCount] [smallSongs]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const fs::path folder = argv[1];
    const int fileCount = argc > 2 ? std::atoi(argv[2]) : 5000;
    const bool small = argc > 3 && std::string(argv[3]) == "smallSongs";
    if (!fs::exists(folder) || fs::is_empty(folder)) {
        fs::create_directories(folder);
        std::mt19937 random(7);
        for (int index = 0; index < fileCount; ++index) {
            const std::size_t bytes =
                small ? 5 * 1024 + random() % (35 * 1024) : 10 * 1024 + random() % (190 * 1024);
            char name[32];
            std::snprintf(name, sizeof name, "song%05d.mid", index);
            writeBytesToFile((folder / name).string(),
                             generatedSong(uint32_t(index), 2 + int(random() % 15), bytes));
        }
    }
    const fs::path program = fs::temp_directory_path() / "quarvel-pane-bench";
    fs::create_directories(program);
    TMainEnvironment environment;
    environment.programFolder = program.string() + "/";
    environment.settingsPath = (program / "quarvel.INI").string();
    TmainForm form(environment);
    form.shared.midiFolder = folder.string() + "/";

    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        form.refreshLocalMidiList(true);
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%d items listed; best refill of 3: %.3f s\n",
                form.localMidiPane->listView->topLevelItemCount(), best);
    fs::remove_all(program);
    return 0;
}
