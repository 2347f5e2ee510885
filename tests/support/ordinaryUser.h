#pragma once
// Permission bits do not stop root, so as root a test acts as the user "nobody" on files that
// user owns; an ordinary user acts as itself. LockedFolder is a folder that takes no new files.

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "tests/support/temporaryFolder.h"

class OrdinaryUser {
public:
    static constexpr uid_t nobody = 65534;

    OrdinaryUser() {
        if (::geteuid() != 0) {
            acting = true;
            return;
        }
        if (::setegid(nobody) != 0)
            return;
        if (::seteuid(nobody) != 0) {
            (void)::setegid(0);
            return;
        }
        acting = dropped = true;
    }
    ~OrdinaryUser() {
        if (dropped) {
            (void)::seteuid(0);
            (void)::setegid(0);
        }
    }
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;

    bool acting = false;
    static void give(const std::string& path) {
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
        }
    }

private:
    bool dropped = false;
};

// A folder that takes no new files once locked, opened again for the clean-up.
class LockedFolder {
public:
    explicit LockedFolder(const TemporaryFolder& parent) : path(parent.file("locked")) {
        std::filesystem::permissions(parent.path(), std::filesystem::perms(0755));
        std::filesystem::create_directory(path);
    }
    void lock() const { std::filesystem::permissions(path, std::filesystem::perms(0555)); }
    ~LockedFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms(0755), ignored);
    }
    const std::string path;
};
