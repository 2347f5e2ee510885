/*
 * Starts service nodes that share one PostgreSQL database, found through the shared folder, and
 * one file store. The constructor picks the store (an S3 bucket or shared "midi" and "audio"
 * folders); start gives each node its own numbered folder and its arguments.
 */
#include "tests/server/serviceNodes.h"

#include "tests/server/postgresCluster.h"

#include <gtest/gtest.h>

#include <filesystem>

TNodes::TNodes(std::vector<std::string> common, const TS3Server* bucket) : common(std::move(common)) {
    shared = makeTemporaryFolder("quarvel-nodes");
    // With a bucket, no shared folders are made and sharedFolder stays false, so start makes no
    // links.
    if (bucket) {
        this->common.insert(this->common.end(), {"--storage", bucket->storage()});
        return;
    }
    sharedFolder = true;
    for (const char* kind : {"midi", "audio"})
        std::filesystem::create_directories(shared + "/files/" + kind);
}

std::unique_ptr<TServiceProcess> TNodes::start(const std::string& role, std::vector<std::string> arguments) {
    // Nodes are numbered from 1 in start order: node1, node2, and so on.
    const std::string folder = shared + "/node" + std::to_string(++count);
    std::filesystem::create_directories(folder);
    for (const char* kind : {"midi", "audio"})
        if (sharedFolder)
            std::filesystem::create_directory_symlink(shared + "/files/" + kind, folder + "/" + kind);
    std::vector<std::string> all = {
        "--database", postgresDatabaseFor(shared), "--role", role, "--lease-seconds", "2", "--poll-ms",
        "200"};
    // Common arguments follow the fixed ones; the node's own arguments come last.
    all.insert(all.end(), common.begin(), common.end());
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto node = std::make_unique<TServiceProcess>(folder, all);
    EXPECT_TRUE(node->running()) << node->log();
    return node;
}

std::string TNodes::query(const std::string& sql) const {
    return queryPostgres(shared, sql);
}
