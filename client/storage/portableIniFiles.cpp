/*
 * Keeps an INI file in memory as ordered sections of raw key=value lines, read on construction and
 * written back as a whole. Writes change only the lines in memory and set Modified, and the
 * destructor saves when Modified is set. Save refuses when the load failed or the file is
 * read-only. Sections match by exact name, keys ignoring ASCII case, and writing an empty value
 * removes a key.
 */
#include "storage/portableIniFiles.h"

#include <climits>
#include <cstdint>
#include <sys/stat.h>

#include "fileio/durableFile.h"
#include "fileio/readWholeFile.h"
#include "text/asciiCase.h"
#include "text/trimming.h"

namespace {

bool sameKey(const std::string& line, const std::string& key) {
    // The key is everything before the first '=', or the whole line without one, compared
    // untrimmed.
    return equalsIgnoringAsciiCase(std::string_view(line).substr(0, line.find('=')), key);
}

// Splits the file's bytes into lines. CR, CR LF and LF all end a line (files written by
// editors on this platform use LF alone); Ctrl-Z ends the file.
std::vector<std::string> splitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == 26)
            break;
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    // A last line without a line break is kept, an empty one is not, so "a\n" gives one line.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

} // namespace

bool parseIniInteger(const std::string& text, int& value) {
    size_t position = 0;
    while (position < text.size() && text[position] == ' ')
        ++position;
    bool negative = false;
    if (position < text.size() && (text[position] == '-' || text[position] == '+')) {
        negative = text[position] == '-';
        ++position;
    }
    int base = 10;
    // Hex is marked by "$", "0x" or a bare "x", in either case: "$1F", "0X1F" and "x1F" all give
    // 31.
    if (position < text.size() && text[position] == '$') {
        base = 16;
        ++position;
    } else if (position + 1 < text.size() && text[position] == '0' && asciiLower(text[position + 1]) == 'x') {
        base = 16;
        position += 2;
    } else if (position < text.size() && asciiLower(text[position]) == 'x') {
        base = 16;
        ++position;
    }
    // An empty text, or a sign or prefix with no digits after it, fails.
    if (position >= text.size())
        return false;
    unsigned long long magnitude = 0;
    for (; position < text.size(); ++position) {
        const char c = asciiLower(text[position]);
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        magnitude = magnitude * base + digit;
        // Checked after each digit, so the magnitude never exceeds 32 bits and the next step
        // cannot overflow.
        if (magnitude > 0xFFFFFFFFull)
            return false;
    }
    long long signedValue;
    if (base == 16) {
        // Hexadecimal texts name a 32-bit pattern: $FFFFFFFF is -1.
        signedValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
        // "-$1" is -1 and "-$FFFFFFFF" is 1; of all hex texts only "-$80000000" then fails the
        // range check.
        if (negative)
            signedValue = -signedValue;
        if (signedValue < INT_MIN || signedValue > INT_MAX)
            return false;
    } else {
        // "2147483648" fails here, while "-2147483648" gives INT_MIN.
        signedValue = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
        if (signedValue < INT_MIN || signedValue > INT_MAX)
            return false;
    }
    value = static_cast<int>(signedValue);
    return true;
}

TPortableIniFile::TPortableIniFile(const std::string& path) : FileName(path) {
    // The file is read only here; later changes on disk are not seen.
    Load();
}

TPortableIniFile::~TPortableIniFile() {
    // A failed Save here goes unreported.
    if (Modified)
        Save();
}

void TPortableIniFile::Load() {
    Sections.clear();
    Modified = false;
    LoadFailed = false;
    std::string bytes;
    switch (readWholeFile(FileName, bytes)) {
    case TWholeFileRead::missing:
        // A missing file is an empty store, which may still be saved later.
        return;
    case TWholeFileRead::failed:
        // What was read stays readable, but the file is never saved over.
        LoadFailed = true;
        break;
    case TWholeFileRead::read:
        break;
    }
    // Some editors begin a UTF-8 file with a byte-order mark; it is no part of the first line,
    // which would otherwise not read as a section header.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    TSection* current = nullptr;
    for (const std::string& rawLine : splitLines(bytes)) {
        const std::string line = trimControls(rawLine);
        // A header needs at least one character between the brackets; a repeated header joins the
        // first section of that name.
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            // current is taken anew from each AddSection, whose push_back may move the sections.
            current = &AddSection(line.substr(1, line.size() - 2));
            continue;
        }
        const size_t equals = line.find('=');
        // Lines before the first header, without '=' or starting with '=' are dropped, so they are
        // gone from the file after the next save.
        if (!current || equals == std::string::npos || equals == 0)
            continue;
        std::string value = trimControls(line.substr(equals + 1));
        // One pair of surrounding double quotes is removed; the text between them is kept as it
        // is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // A key given twice keeps its first line with the later value, and an empty value removes
        // the key.
        setKey(*current, line.substr(0, equals), value);
    }
}

bool TPortableIniFile::Save() const {
    if (LoadFailed)
        return false;
    std::string text;
    for (const TSection& section : Sections) {
        // Each section is written as its header, its lines and an empty line, all ending in CR LF.
        text += "[" + section.Name + "]\r\n";
        for (const std::string& line : section.Lines)
            text += line + "\r\n";
        text += "\r\n";
    }
    // A settings file made read-only by its owner stays as it is.
    struct stat status {};
    // When stat fails, as for a missing file, the save goes ahead.
    if (::stat(FileName.c_str(), &status) == 0 && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false;
    return writeFileDurably(FileName, text, 0600);
}

const TPortableIniFile::TSection* TPortableIniFile::FindSection(const std::string& name) const {
    const int index = IndexOfSection(name);
    return index < 0 ? nullptr : &Sections[static_cast<size_t>(index)];
}

int TPortableIniFile::IndexOfSection(const std::string& name) const {
    for (size_t i = 0; i < Sections.size(); ++i)
        if (Sections[i].Name == name)
            return static_cast<int>(i);
    return -1;
}

TPortableIniFile::TSection& TPortableIniFile::AddSection(const std::string& name) {
    const int index = IndexOfSection(name);
    // An existing section of that name is returned, so names stay unique.
    if (index >= 0)
        return Sections[static_cast<size_t>(index)];
    Sections.push_back(TSection{name, {}});
    return Sections.back();
}

void TPortableIniFile::setKey(TSection& section, const std::string& key, const std::string& value) {
    for (auto line = section.Lines.begin(); line != section.Lines.end(); ++line) {
        if (!sameKey(*line, key))
            continue;
        // Only the first matching line is changed or erased, and the loop ends at once, so the
        // erased iterator is never advanced.
        if (value.empty())
            section.Lines.erase(line);
        else
            *line = key + "=" + value;
        return;
    }
    // A new key goes at the section's end; an empty value for a missing key adds nothing.
    if (!value.empty())
        section.Lines.push_back(key + "=" + value);
}

std::string TPortableIniFile::ReadString(const std::string& section, const std::string& key,
                                         const std::string& defaultValue) const {
    const TSection* found = FindSection(section);
    if (!found)
        return defaultValue;
    for (const std::string& line : found->Lines)
        if (sameKey(line, key))
            return line.substr(line.find('=') + 1);
    return defaultValue;
}

void TPortableIniFile::WriteString(const std::string& section, const std::string& key,
                                   const std::string& value) {
    // Each entry is one line of the file: a line break would cut it, the rest becoming a line of
    // its own. Such a text is not stored.
    if ((section + key + value).find_first_of("\r\n") != std::string::npos)
        return;
    // The section is created even when nothing is stored in it, so an empty header can be saved.
    setKey(AddSection(section), key, value);
    Modified = true;
}

int TPortableIniFile::ReadInteger(const std::string& section, const std::string& key,
                                  int defaultValue) const {
    int value;
    // A missing, empty or unreadable entry gives the default.
    return parseIniInteger(ReadString(section, key, ""), value) ? value : defaultValue;
}

void TPortableIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

bool TPortableIniFile::ReadBool(const std::string& section, const std::string& key, bool defaultValue) const {
    // Any nonzero integer reads as true; text that is not an integer gives the default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TPortableIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TPortableIniFile::ReadSection(const std::string& section, std::vector<std::string>& target) const {
    const TSection* found = FindSection(section);
    if (!found)
        return;
    // Appends the raw key=value lines without clearing target first.
    target.insert(target.end(), found->Lines.begin(), found->Lines.end());
}

void TPortableIniFile::EraseSection(const std::string& section) {
    const int index = IndexOfSection(section);
    if (index < 0)
        return;
    // The section goes with all its lines; Modified is set only when it existed.
    Sections.erase(Sections.begin() + index);
    Modified = true;
}
