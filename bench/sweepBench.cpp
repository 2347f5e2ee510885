// The sweep's speed: a folder store of FOLDER_FILES files and an S3 bucket of S3_OBJECTS objects
// (s3rver behind the signing front, which checks every signature with botocore), every other one
// named by a record, all older than the minimum age. Prints the time of one sweep and its rate.
//
// Usage: sweepBench [FOLDER_FILES [S3_OBJECTS]]   (default 20000 and 2000)

#include "server/files/folderFileStore.h"
#include "server/files/s3FileStore.h"
#include "server/files/s3Settings.h"
#include "tests/server/s3Server.h"
#include "tests/server/serviceHarness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

std::string nameOf(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "%08d.mid", index);
    return name;
}

// Times one sweep of the store's MIDI files with every other name listed; prints it.
void timeSweep(const char* what, TFileStore& store, int files) {
    std::vector<std::string> listed;
    for (int i = 0; i < files; i += 2)
        listed.push_back(nameOf(i));
    const auto started = TClock::now();
    const TSweepOutcome outcome = store.sweep(TFileKind::Midi, listed, std::chrono::seconds(3600));
    const double seconds = std::chrono::duration<double>(TClock::now() - started).count();
    std::printf("%-7s %6d files, %6zu removed: %.3f s (%.0f files/s)%s%s\n", what, files,
                outcome.removed.size(), seconds, files / seconds, outcome.shortfall.empty() ? "" : "; ",
                outcome.shortfall.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const int folderFiles = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int s3Objects = argc > 2 ? std::atoi(argv[2]) : 2000;

    const std::string folder = makeTemporaryFolder("quarvel-sweep-bench");
    TFolderFileStore folderStore(folder + "/midi", folder + "/audio");
    std::string error;
    if (!folderStore.open(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    for (int i = 0; i < folderFiles; ++i) {
        const std::string path = folder + "/midi/" + nameOf(i);
        std::ofstream(path) << "MThd";
        std::filesystem::last_write_time(path, old);
    }
    timeSweep("folder", folderStore, folderFiles);
    std::filesystem::remove_all(folder);

    TS3Server::useCredentials();
    TS3Server bucket;
    if (!bucket.running())
        return 1;
    const long long twoHoursAgo = static_cast<long long>(std::time(nullptr)) - 7200;
    for (int i = 0; i < s3Objects; ++i)
        if (!bucket.put("midi/" + nameOf(i), "MThd") || !bucket.setWritten("midi/" + nameOf(i), twoHoursAgo))
            return 1;
    TS3Settings settings;
    if (!parseS3Settings(bucket.storage(), settings, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    TS3FileStore s3Store(settings);
    if (!s3Store.open(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    timeSweep("S3", s3Store, s3Objects);
    return 0;
}
