/*
 * Picks the record store from the database setting, and derives the root of audio names from a
 * MIDI name.
 */
#include "server/database/store.h"

#include "server/database/postgresStore.h"
#include "server/database/sqliteStore.h"

std::unique_ptr<TStore> makeStore(const std::string& database, const std::string& dataFolder) {
    // A prefix test; any other setting, empty included, uses SQLite.
    if (database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0)
        return std::make_unique<TPostgresStore>(database, dataFolder + "/node-id");
    return std::make_unique<TSqliteStore>(dataFolder + "/quarvel.sqlite");
}

std::string audioNameRoot(const std::string& midiName) {
    // "my song.mid" gives "my_song"; a name without a dot is kept whole.
    std::string root = midiName.substr(0, midiName.rfind('.'));
    for (char& c : root)
        if (c == ' ' || c == '&' || c == '+' || c == '%' || c == '#' || c == '?' || c == '=' || c == ';')
            c = '_';
    return root;
}
