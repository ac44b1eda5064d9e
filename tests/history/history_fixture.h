#pragma once
// Histories to test against: an SQLite file in a scratch folder, or a
// database of its own on the one PostgreSQL server this test program starts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/pg_server.h"
#include "common/temp_dir.h"

namespace vardex::test {

enum class TDatabase { Sqlite, Postgres };

inline std::string DatabaseName(const ::testing::TestParamInfo<TDatabase>& Info)
{
    return Info.param == TDatabase::Sqlite ? "Sqlite" : "Postgres";
}

// Started on first use, stopped when the program ends.
inline TPgServer& SharedPgServer()
{
    static TPgServer Server;
    static const bool Started = [] {
        std::string Log;
        if (!Server.Start(Log)) ADD_FAILURE() << "the PostgreSQL server did not start:\n" << Log;
        return true;
    }();
    (void)Started;
    return Server;
}

class HistoryTarget : public ::testing::TestWithParam<TDatabase> {
protected:
    // A new, empty history: an SQLite file not made yet, or a new database.
    std::string NewTarget()
    {
        if (GetParam() == TDatabase::Sqlite) return Scratch.File("history" + std::to_string(++Made) + ".db");
        static int Databases = 0;
        const std::string Name = "units" + std::to_string(++Databases);
        std::string Log;
        EXPECT_TRUE(SharedPgServer().CreateDatabase(Name, Log)) << Log;
        return SharedPgServer().Uri(Name);
    }

    TTempDir Scratch{"history"};
    int Made = 0;
};

} // namespace vardex::test
