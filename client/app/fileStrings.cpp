#include "app/fileStrings.h"

#include <cstdio>
#include <sys/stat.h>

#include "fileio/durableFile.h"

bool loadFileToString(const std::string& fileName, std::string& text) {
    text.clear();
    FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file)
        return false;
    struct stat status {};
    bool ok = ::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode);
    if (ok) {
        try {
            text.resize(static_cast<size_t>(status.st_size));
        } catch (...) {
            ok = false;
        }
    }
    if (ok)
        ok = std::fread(text.data(), 1, text.size(), file) == text.size();
    std::fclose(file);
    return ok;
}

bool saveStringToFile(const std::string& fileName, const std::string& text) {
    try {
        return writeFileDurably(fileName, text, 0644);
    } catch (...) {
        return false;
    }
}
