// Times reading the cached online lists and, where the client's windows are built, filling
// the online audio pane from its cache and sorting it by each column.
//   onlineListBench [entryCount] [rounds]
// Writes AudioList.TXT (groups of MP3, OGG, WMA and WAV files) and MidiList.TXT with
// entryCount (default 10000) entries each into a temporary folder, then reads each file
// `rounds` times (default 5) and prints the best and the median time. The pane runs in a main
// window on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise; each time includes
// the repaint that follows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "service/listCache.h"
#include "service/onlineListReaders.h"

#ifdef ONLINE_LIST_BENCH_PANE
#include <QApplication>
#include <QTest>

#include "app/mainUnit.h"
#endif

namespace fs = std::filesystem;

namespace {

std::string songName(std::mt19937& random, int index) {
    static const char* const words[] = {"Prelude",  "Fugue", "Sonata", "Etude",
                                        "Nocturne", "Waltz", "March",  "Song"};
    return std::string(words[random() % 8]) + " in " + static_cast<char>('A' + random() % 7) + " No " +
           std::to_string(index);
}

std::string audioListBody(int entryCount) {
    static const char* const types[] = {"MP3", "OGG", "WMA", "WAV"};
    std::mt19937 random(11);
    std::string body;
    int written = 0;
    for (int group = 0; group < 4; ++group) {
        const int count = group == 3 ? entryCount - written : entryCount / 4;
        body += std::string("!VAL ") + types[group] + "\t" + std::to_string(count) + "\r\n";
        for (int index = 0; index < count; ++index, ++written)
            body += songName(random, written) + "." + types[group] + "\t" +
                    std::to_string(100000 + random() % 90000000) + "\r\n";
    }
    return body;
}

std::string midiListBody(int entryCount) {
    std::mt19937 random(13);
    std::string body = "!VAL " + std::to_string(entryCount) + "\r\n";
    for (int index = 0; index < entryCount; ++index)
        body += std::to_string(1000 + index) + "\t" + songName(random, index) + ".MID\tmp3 128 44100 2\t" +
                std::to_string(5000 + random() % 200000) + "\r\n";
    return body;
}

// Best and median seconds of `rounds` runs of `work`.
void timeRounds(const char* label, int rounds, const std::function<std::size_t()>& work) {
    std::vector<double> seconds;
    std::size_t items = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        items = work();
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%-36s %6zu items  best %.4f s  median %.4f s\n", label, items, seconds.front(),
                seconds[seconds.size() / 2]);
}

#ifdef ONLINE_LIST_BENCH_PANE
// The online audio pane of a main window whose Temp folder is `programFolder` + "Temp/".
void timePane(const std::string& programFolder, int rounds) {
    TMainEnvironment environment;
    environment.programFolder = programFolder;
    environment.settingsPath = programFolder + "quarvel.INI";
    TmainForm form(environment);
    form.shared.tempFolder = programFolder;
    form.startupDone = true;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        std::fprintf(stderr, "the window was not shown; times leave out painting\n");
    TFilePane* pane = form.onlineAudioPane;
    const auto settled = [pane] {
        QApplication::processEvents();
        return std::size_t(pane->listView->topLevelItemCount());
    };
    timeRounds("audio pane: show from the cache", rounds, [&] {
        form.showOnlineAudioList(false);
        return settled();
    });
    // A refill that keeps a selection of a hundred items.
    for (int index = 0; index < pane->listView->topLevelItemCount(); index += 100)
        pane->listView->topLevelItem(index)->setSelected(true);
    timeRounds("audio pane: show keeping selection", rounds, [&] {
        form.showOnlineAudioList(true);
        return settled();
    });
    static const char* const labels[] = {"audio pane: sort by Name", "audio pane: sort by Type",
                                         "audio pane: sort by Size"};
    for (int column = 0; column < 3; ++column) {
        timeRounds(labels[column], rounds, [&] {
            pane->sortByColumn(column);
            return settled();
        });
    }
}
#endif

} // namespace

int main(int argc, char** argv) {
#ifdef ONLINE_LIST_BENCH_PANE
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
#endif
    const int entryCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path folder =
        fs::temp_directory_path() / ("quarvel-online-list-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string tempFolder = folder.string() + "/";
    const double now = currentFetchTime();
    if (!saveListCache(audioListCachePath(tempFolder), now, ".", audioListBody(entryCount)) ||
        !saveListCache(midiListCachePath(tempFolder), now, ".", midiListBody(entryCount))) {
        std::fprintf(stderr, "cannot write the cache files in %s\n", tempFolder.c_str());
        return 1;
    }
    std::printf("AudioList.TXT %ju bytes, MidiList.TXT %ju bytes\n",
                static_cast<std::uintmax_t>(fs::file_size(audioListCachePath(tempFolder))),
                static_cast<std::uintmax_t>(fs::file_size(midiListCachePath(tempFolder))));

    const TListTextFormats formats;
    timeRounds("audio list: load and read", rounds,
               [&] { return loadOnlineAudioList(tempFolder, formats).items.size(); });
    timeRounds("MIDI list: load and read", rounds,
               [&] { return loadOnlineMidiList(tempFolder, formats).items.size(); });
#ifdef ONLINE_LIST_BENCH_PANE
    timePane(tempFolder, rounds);
#endif
    fs::remove_all(folder);
    return 0;
}
