#pragma once
// Test support: nodes of one service sharing one PostgreSQL database and one file store, with
// short leases and frequent looks at the queue, as a test needs them.

#include "tests/server/s3Server.h"
#include "tests/server/serviceHarness.h"

#include <memory>
#include <string>
#include <vector>

// Nodes of one service: each has a data folder of its own (lock, uploads in progress, mail
// outbox); their stored files are in an S3 bucket when one is given, else in one shared
// folder, as a network file system would give them.
class TNodes {
public:
    explicit TNodes(std::vector<std::string> common = {}, const TS3Server* bucket = nullptr);

    // A node of the role ("http", "render"); arguments are appended to the common ones.
    std::unique_ptr<TServiceProcess> start(const std::string& role, std::vector<std::string> arguments = {});
    // The first column of the first row of a query on the shared database.
    std::string query(const std::string& sql) const;

    std::string shared;

private:
    std::vector<std::string> common;
    bool sharedFolder = false;
    int count = 0;
};
