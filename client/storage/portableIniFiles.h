#pragma once
// A settings file in INI syntax, loaded into memory on construction and written back
// on destruction, only if something was written. Never throws to its callers.

#include <string>
#include <vector>

class TPortableIniFile {
public:
    explicit TPortableIniFile(const std::string& path);
    virtual ~TPortableIniFile();
    TPortableIniFile(const TPortableIniFile&) = delete;
    TPortableIniFile& operator=(const TPortableIniFile&) = delete;

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // An empty value removes the key. A section, key or value with a line break in it is not
    // stored: it would split its line in the file.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;
    void WriteInteger(const std::string& section, const std::string& key, int value);
    virtual bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;
    virtual void WriteBool(const std::string& section, const std::string& key, bool value);
    // Appends the section's entries as "key=value", in file order.
    void ReadSection(const std::string& section, std::vector<std::string>& target) const;
    void EraseSection(const std::string& section);

    struct TSection {
        std::string Name;
        std::vector<std::string> Lines; // each "key=value"
    };

    bool Modified = false;
    std::string FileName;
    // The file exists but could not be read whole (no permission, input error). Such a file is
    // never written over: a save would replace settings that were never seen.
    bool LoadFailed = false;
    std::vector<TSection> Sections;

private:
    void Load();
    bool Save() const;
    const TSection* FindSection(const std::string& name) const;
    int IndexOfSection(const std::string& name) const;
    TSection& AddSection(const std::string& name);
    static void setKey(TSection& section, const std::string& key, const std::string& value);
};

// Reads a decimal integer (leading blanks and a sign allowed) or a hexadecimal one after
// "$", "x" or "0x"; false for anything else or a value outside 32 bits.
bool parseIniInteger(const std::string& text, int& value);
