/*
 * Declares the file store that keeps files in local folders, one folder for each file kind, both
 * given to the constructor and held in the two fields. Every override takes a TFileKind and a
 * name, and the private pathOf turns that pair into a path. remote() answers false, where the S3
 * store answers true.
 */
#pragma once
// Stored files in two folders on this machine (or on a folder mounted from elsewhere).

#include "server/files/fileStore.h"

class TFolderFileStore : public TFileStore {
public:
    TFolderFileStore(std::string midiFolder, std::string audioFolder);

    bool open(std::string& error) override;
    bool remote() const override { return false; }
    bool answers(std::string& problem) override;
    bool store(TFileKind kind, const std::string& name, const std::string& localPath) override;
    std::string localPath(TFileKind kind, const std::string& name, const std::string& copyPath) override;
    bool storedSize(TFileKind kind, const std::string& name, long long& size, bool& missing) override;
    int openForReading(TFileKind kind, const std::string& name) override;
    bool remove(TFileKind kind, const std::string& name) override;
    TSweepOutcome sweep(TFileKind kind, const std::vector<std::string>& listed,
                        std::chrono::seconds minimumAge) override;

private:
    std::string pathOf(TFileKind kind, const std::string& name) const;
    // Stored exactly as the constructor receives them.
    std::string midiFolder, audioFolder;
};
