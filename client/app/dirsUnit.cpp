/*
 * Adds the platform's folder separator to a path unless the path is empty or already ends in one;
 * on Windows that includes a drive colon.
 */
#include "app/dirsUnit.h"

std::string withTrailingBackslash(const std::string& path) {
    if (path.empty())
        return path;
    const char last = path.back();
#ifdef _WIN32
    if (last == '\\' || last == '/' || last == ':')
        return path;
    return path + "\\";
#else
    if (last == '/')
        return path;
    return path + "/";
#endif
}
