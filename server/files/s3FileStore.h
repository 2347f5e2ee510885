#pragma once
// Stored files as objects of an S3 bucket ("midi/NAME", "audio/NAME"), through libcurl, which
// signs each request (AWS signature version 4). Credentials and region come from
// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_REGION.

#include "server/files/fileStore.h"
#include "server/files/s3Listing.h"
#include "server/files/s3Request.h"
#include "server/files/s3Settings.h"

#include <set>

class TS3FileStore : public TFileStore {
public:
    explicit TS3FileStore(TS3Settings settings);

    bool open(std::string& error) override;
    bool remote() const override { return true; }
    bool answers(std::string& problem) override;
    bool store(TFileKind kind, const std::string& name, const std::string& localPath) override;
    std::string localPath(TFileKind kind, const std::string& name, const std::string& copyPath) override;
    bool storedSize(TFileKind kind, const std::string& name, long long& size, bool& missing) override;
    int openForReading(TFileKind kind, const std::string& name) override;
    bool remove(TFileKind kind, const std::string& name) override;
    TSweepOutcome sweep(TFileKind kind, const std::vector<std::string>& listed,
                        std::chrono::seconds minimumAge) override;

private:
    // Any key, in the canonical form its signature needs.
    std::string pathOf(const std::string& key) const;
    static std::string keyOf(TFileKind kind, const std::string& name);
    // One page of the keys under prefix; false, with problem, when the store did not answer it.
    bool listPage(const std::string& prefix, const std::string& token, TS3ListingPage& page,
                  std::string& problem) const;
    bool removeKey(const std::string& key) const;
    struct TSweepShortfall;
    // Removes the objects of one listing page that no record names and that are old enough.
    void sweepPage(const TS3ListingPage& page, const std::string& prefix, const std::set<std::string>& keep,
                   std::chrono::seconds minimumAge, TSweepShortfall& shortfall,
                   std::vector<std::string>& removed) const;

    TS3Settings settings;
    TS3Access access;
};
