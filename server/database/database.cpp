#include "server/database/database.h"

#include "server/database/postgresDatabase.h"
#include "server/database/sqliteDatabase.h"

std::unique_ptr<TDatabase> makeDatabase(const std::string& database, const std::string& dataFolder,
                                        int maxConnections) {
    if (database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0)
        return std::make_unique<TPostgresDatabase>(database, dataFolder + "/node-id", maxConnections);
    return std::make_unique<TSqliteDatabase>(dataFolder + "/quarvel.sqlite");
}
