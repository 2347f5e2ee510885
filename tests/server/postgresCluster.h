#pragma once
// Test support: a throwaway PostgreSQL cluster in a temporary folder, listening on a unix
// socket there only. initdb refuses to run as root, so under root its programs run as the user
// "nobody". Started on first use, stopped when the test program ends.

#include <functional>
#include <string>

// True when the service tests run against PostgreSQL (QUARVEL_TEST_DATABASE=postgresql).
bool testsUsePostgres();

// The --database address of a database of its own for this data folder (made on first use;
// the same folder gets the same database again, as a restarted service needs). Fails the
// test loudly when PostgreSQL's programs are missing.
std::string postgresDatabaseFor(const std::string& dataFolder);

// Runs one SQL statement on the database of the data folder; false (and a test failure) on error.
bool runPostgresSql(const std::string& dataFolder, const std::string& sql);
// The first column of the first row of a query on the database of the data folder.
std::string queryPostgres(const std::string& dataFolder, const std::string& sql);
// Stops the cluster as a crash would (pg_ctl -m immediate), runs whileDown, starts it again;
// false when it did not come back.
bool restartPostgres(const std::function<void()>& whileDown);
