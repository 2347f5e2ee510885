/*
 * Runs one sweep of the stored files under a turn taken from the database. For MIDI and then
 * audio, it asks the database for the names its records hold and lets the file store remove the
 * unnamed files of at least the minimum age. Each kind adds its account to one log line. That line
 * is a plain entry when both kinds were checked fully, and a warning when a listing failed or the
 * store reported a shortfall.
 */
#include "server/node/storedFileSweep.h"

#include <optional>

TStoredFileSweep::TStoredFileSweep(TDatabase& database, TFileStore& files, const TServiceLog& log)
    : database(database), files(files), log(log) {}

std::string sweptFilesText(const char* what, const std::vector<std::string>& removed,
                           std::size_t shownNames) {
    // With seven removed names a to g and shownNames 5, this builds "7 MIDI files removed (a, b,
    // c, d, e and 2 more)"; an empty list stops at "0 MIDI files removed".
    std::string text = std::to_string(removed.size()) + " " + what + " files removed";
    if (removed.empty())
        return text;
    text += " (";
    for (std::size_t i = 0; i < removed.size() && i < shownNames; ++i)
        text += (i ? ", " : "") + removed[i];
    if (removed.size() > shownNames)
        text += " and " + std::to_string(removed.size() - shownNames) + " more";
    return text + ")";
}

void TStoredFileSweep::run(std::chrono::seconds minimumAge) {
    // The turn stays in scope until run returns, so it covers both kinds' listing and removal.
    const auto turn = database.takeSweepTurn();
    if (!turn) {
        log.write("sweep of the stored files skipped: another service is sweeping them, or the database "
                  "can't be asked");
        return;
    }
    struct TKind {
        TFileKind kind;
        const char* what;
    };
    std::string line = "sweep of the stored files (older than " + std::to_string(minimumAge.count()) + " s):";
    bool complete = true;
    for (const TKind& kind : {TKind{TFileKind::Midi, "MIDI"}, TKind{TFileKind::Audio, "audio"}}) {
        // Without the records' names every file would look unlisted.
        const std::optional<std::vector<std::string>> listed =
            kind.kind == TFileKind::Midi ? database.storedMidiNames() : database.storedAudioNames();
        if (!listed) {
            line +=
                std::string(" ") + kind.what + " files not swept: the database could not list their records;";
            complete = false;
            continue;
        }
        const TSweepOutcome outcome = files.sweep(kind.kind, *listed, minimumAge);
        line += " " + sweptFilesText(kind.what, outcome.removed) + ";";
        if (!outcome.shortfall.empty()) {
            line += " " + outcome.shortfall + ";";
            complete = false;
        }
    }
    // Drops the trailing ';': every kind, listed or not, appends one, so the line always ends with
    // it here.
    line.pop_back();
    if (complete)
        log.write(line);
    else
        log.warning(line);
}
