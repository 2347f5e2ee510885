/*
 * Each instance creates its own folder when built and deletes it when destroyed, so a test's files
 * vanish once it leaves scope. The write and read methods take names relative to that folder.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

class TemporaryFolder {
public:
    TemporaryFolder() {
        // Two draws from random_device make the name unlikely to match another instance's folder.
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("quarvel-test-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // Owner permissions go back on the folder first, so remove_all can clear it even if a test
        // made it read-only. The error_code overloads keep the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder as the program keeps folders: with a final separator.
    std::string folder() const { return path_.string() + "/"; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string target = file(name);
        // Makes any subfolders in the name first: write("a/b.txt", …) creates a/ before the file.
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        std::ofstream(target, std::ios::binary) << bytes;
        return target;
    }
    std::string read(const std::string& name) const {
        std::ifstream input(file(name), std::ios::binary);
        // A missing file gives an empty string, since the failed stream yields no bytes.
        return std::string(std::istreambuf_iterator<char>(input), {});
    }

private:
    std::filesystem::path path_;
};
