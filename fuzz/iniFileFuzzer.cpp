// Loads arbitrary bytes as a settings file, reads every section and the stored folders,
// changes a key and saves.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/portableFolders.h"
#include "storage/crypt.h"
#include "storage/portableIniFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    // tmpfs when there is one: every save flushes the file to disk.
    static const std::string path = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                    "/quarvel-ini-fuzz-" + std::to_string(::getpid()) + ".INI";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    {
        TPortableIniFile ini(path);
        std::vector<std::string> entries;
        for (const auto& section : ini.Sections)
            ini.ReadSection(section.Name, entries);
        for (const std::string& entry : entries) {
            const std::string key = entry.substr(0, entry.find('='));
            ini.ReadInteger("Connect", key, 5);
            try {
                decodeAccountValue(ini.ReadString("Account", key, ""));
            } catch (const std::invalid_argument&) {
            }
        }
        for (const char* key : {"Midi", "Audio"}) {
            const std::string folder =
                folderFromStoredValue(ini.ReadString("Directories", key, ""), "/q/", "/q/MIDI/");
            if (folder.empty() || folder.back() != '/')
                __builtin_trap(); // paths are built as folder + name
            storedFolderValue(folder, "/q/", "/q/MIDI/");
        }
        ini.WriteString("Account", "UserID", encodeAccountValue("user@example.org"));
        ini.EraseSection("ProxyBypass");
    }
    TPortableIniFile reloaded(path);
    if (decodeAccountValue(reloaded.ReadString("Account", "UserID", "")) != "user@example.org")
        __builtin_trap();
    return 0;
}
