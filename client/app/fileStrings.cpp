/*
 * Thin wrappers over the whole-file reader and the durable writer, turning their results and
 * exceptions into plain true or false.
 */
#include "app/fileStrings.h"

#include "fileio/durableFile.h"
#include "fileio/readWholeFile.h"

bool loadFileToString(const std::string& fileName, std::string& text) {
    return readWholeFile(fileName, text) == TWholeFileRead::read;
}

bool saveStringToFile(const std::string& fileName, const std::string& text) {
    // Any exception from writeFileDurably becomes false, which keeps the header's promise that
    // this never throws.
    try {
        return writeFileDurably(fileName, text, 0644);
    } catch (...) {
        return false;
    }
}
