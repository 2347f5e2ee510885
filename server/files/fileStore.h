#pragma once
// Where uploaded MIDI files and rendered audio files are kept: a folder under the data folder
// (the default), or an S3 bucket that several services share.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

enum class TFileKind { Midi, Audio };

// What one sweep of a kind of stored files did.
struct TSweepOutcome {
    std::vector<std::string> removed; // names of the files it removed
    // Why it could not check them all (those it did not check stay); empty when it did.
    std::string shortfall;
};

class TFileStore {
public:
    virtual ~TFileStore() = default;

    virtual bool open(std::string& error) = 0;
    // True when the files are kept away from this machine: an upload is stored before its
    // record commits, and a render reads a local copy.
    virtual bool remote() const = 0;
    // Whether the store answers now; false, with the reason, when not.
    virtual bool answers(std::string& problem) = 0;
    // Moves a complete local file into the store under name (the local file is gone after).
    virtual bool store(TFileKind kind, const std::string& name, const std::string& localPath) = 0;
    // A local path to read the stored file from: the file itself, or a copy written to
    // copyPath (which the caller removes). Empty when it can't be read.
    virtual std::string localPath(TFileKind kind, const std::string& name, const std::string& copyPath) = 0;
    // The stored file's size; false when it can't be read, with missing set when the store has
    // no such file (rather than could not be asked).
    virtual bool storedSize(TFileKind kind, const std::string& name, long long& size, bool& missing) = 0;
    // A descriptor that yields the stored file from its start (the caller closes it); -1 when it
    // can't be opened. It does not wait for a remote store: a store that does not answer makes
    // the reader wait, not the caller.
    virtual int openForReading(TFileKind kind, const std::string& name) = 0;
    // False when the file may still be there (the store could not be asked); a missing file
    // is removed already.
    virtual bool remove(TFileKind kind, const std::string& name) = 0;
    // Removes stored files that no record names and that are at least minimumAge old.
    virtual TSweepOutcome sweep(TFileKind kind, const std::vector<std::string>& listed,
                                std::chrono::seconds minimumAge) = 0;
};

// The store a --storage setting names: "folder" (under dataFolder) or
// "s3://BUCKET?endpoint=http://HOST:PORT[&...]" (see s3Settings.h). Null, with error, when it
// can't be made.
std::unique_ptr<TFileStore> makeFileStore(const std::string& storage, const std::string& dataFolder,
                                          std::string& error);
