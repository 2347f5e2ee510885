// Times the start of the main window until the local MIDI pane is filled, on a folder of songs
// against an empty folder.
//   localPaneBench <folder> [fileCount] [--rounds N]
// An empty or missing folder is first filled with fileCount (default 5000) small real-shaped
// songs (tests/support/benchMidiFolders.h). Each round starts Quarvel twice, once on an empty MIDI
// folder and once on <folder>, in turn first: a program folder with an account (so nothing
// follows the splash, which lasts 1 ms), the window shown, the event loop run until the start is
// done and the pane lists every file with its play time. Printed are the medians, from the
// window shown, of the time until the pane is first painted with every file, until every play
// time is in (and the start is done), and the processor seconds of that (all threads). Runs on
// Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

#include "app/ListViewXPSafe.h"
#include "app/filePane.h"
#include "app/mainUnit.h"
#include "storage/crypt.h"
#include "tests/support/benchMidiFolders.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct TStartTimes {
    double listed = 0;    // the pane first painted with every file (on an empty folder: complete)
    double complete = 0;  // every play time in and the start done
    double processor = 0; // processor seconds until complete
};

// Whether every row of the local MIDI pane shows its play time.
bool playTimesIn(const TListViewXPSafe* view) {
    for (int row = 0; row < view->topLevelItemCount(); ++row) {
        if (view->topLevelItem(row)->text(2).isEmpty()) {
            return false;
        }
    }
    return true;
}

// Notes when the list is first painted with every row.
class TFirstFullPaint : public QObject {
public:
    TFirstFullPaint(const TListViewXPSafe* view, int rows, Clock::time_point start)
        : view_(view), rows_(rows), start_(start) {
        view->viewport()->installEventFilter(this);
    }
    double seconds = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && seconds < 0 && rows_ > 0 &&
            view_->topLevelItemCount() == rows_) {
            seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const TListViewXPSafe* view_;
    int rows_;
    Clock::time_point start_;
};

TStartTimes startOnce(const fs::path& program, const fs::path& midiFolder, int expectedRows) {
    fs::remove_all(program);
    fs::create_directories(program / "Audio");
    fs::create_directories(program / "Temp");
    std::ofstream(program / "quarvel.INI") << "[Account]\nUserID=" << encodeAccountValue("bench@example.org")
                                           << "\nPassword=" << encodeAccountValue("secret")
                                           << "\n[Directories]\nMidi=" << midiFolder.string() << "/\n";
    TMainEnvironment environment;
    environment.programFolder = program.string() + "/";
    environment.settingsPath = (program / "quarvel.INI").string();
    environment.splashMilliseconds = 1;
    environment.serviceHost = "127.0.0.1:9";
    TStartTimes times;
    {
        TmainForm form(environment);
        const TListViewXPSafe* view = form.localMidiPane->listView;
        QEventLoop loop;
        QTimer poll;
        const auto start = Clock::now();
        const double processorStart = processorSeconds();
        const TFirstFullPaint firstPaint(view, expectedRows, start);
        const auto check = [&] {
            const double now = std::chrono::duration<double>(Clock::now() - start).count();
            if (view->topLevelItemCount() == expectedRows && form.startupDone && playTimesIn(view)) {
                times.complete = now;
                times.listed = firstPaint.seconds >= 0 ? firstPaint.seconds : now;
                times.processor = processorSeconds() - processorStart;
                loop.quit();
            }
        };
        QObject::connect(&poll, &QTimer::timeout, &loop, check);
        poll.start(1);
        form.show();
        loop.exec();
        form.close();
    }
    return times;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [fileCount] [--rounds N]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const fs::path folder = fs::absolute(argv[1]);
    int fileCount = 5000;
    int rounds = 7;
    for (int index = 2; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--rounds" && index + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++index]));
        } else {
            fileCount = std::atoi(argv[index]);
        }
    }
    if (!fs::exists(folder) || fs::is_empty(folder)) {
        std::printf("generating %d small songs in %s\n", fileCount, folder.string().c_str());
        std::fflush(stdout);
        writeBenchFolder(TBenchFolderKind::small, folder.string(), fileCount);
    }
    int files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    const fs::path scratch = fs::temp_directory_path() / "quarvel-pane-bench";
    const fs::path emptyFolder = scratch / "empty";
    fs::create_directories(emptyFolder);
    const fs::path program = scratch / "program";

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("%d files; %d rounds, medians; load average %.2f %.2f %.2f\n", files, rounds, load[0],
                load[1], load[2]);
    startOnce(program, folder, files); // warms the cache
    std::vector<TStartTimes> empty, full;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            empty.push_back(startOnce(program, emptyFolder, 0));
            full.push_back(startOnce(program, folder, files));
        } else {
            full.push_back(startOnce(program, folder, files));
            empty.push_back(startOnce(program, emptyFolder, 0));
        }
    }
    const auto medianOf = [](const std::vector<TStartTimes>& times, double TStartTimes::*field) {
        std::vector<double> values;
        for (const TStartTimes& each : times) {
            values.push_back(each.*field);
        }
        return median(values);
    };
    const auto line = [&](const char* what, const std::vector<TStartTimes>& times) {
        std::printf("%-14s listed %.3f s  complete %.3f s  processor %.3f s\n", what,
                    medianOf(times, &TStartTimes::listed), medianOf(times, &TStartTimes::complete),
                    medianOf(times, &TStartTimes::processor));
    };
    line("empty folder", empty);
    line("with files", full);
    std::printf("pane's share: listed +%.3f s, complete +%.3f s, processor +%.3f s\n",
                medianOf(full, &TStartTimes::listed) - medianOf(empty, &TStartTimes::listed),
                medianOf(full, &TStartTimes::complete) - medianOf(empty, &TStartTimes::complete),
                medianOf(full, &TStartTimes::processor) - medianOf(empty, &TStartTimes::processor));
    getloadavg(load, 3);
    std::printf("load average at the end %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    fs::remove_all(scratch);
    return 0;
}
