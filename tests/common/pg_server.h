#pragma once
// A PostgreSQL server the tests start themselves (scripts/pg-test-server.sh):
// its own cluster in a scratch folder, a Unix socket there and no TCP port.
// It fails loudly, never skips: a machine that runs the tests has the server.
#include <gtest/gtest.h>

#include <string>

#include "common/child_process.h"
#include "common/temp_dir.h"

namespace vardex::test {

class TPgServer {
public:
    ~TPgServer()
    {
        if (Running) Stop();
    }

    // Makes the cluster on the first start; false with the server's words.
    bool Start(std::string& Log) { return Run({"start", Dir.Str()}, Log) && (Running = true); }
    bool Stop()
    {
        std::string Ignored;
        Running = false;
        return Run({"stop", Dir.Str()}, Ignored);
    }
    bool CreateDatabase(const std::string& Name, std::string& Log) { return Run({"createdb", Dir.Str(), Name}, Log); }

    // The connection string of a database on this server.
    std::string Uri(const std::string& Database) const
    {
        return "postgresql:///" + Database + "?host=" + Dir.Str() + "&user=postgres";
    }

private:
    bool Run(std::vector<std::string> Args, std::string& Log)
    {
        Args.insert(Args.begin(), PG_TEST_SERVER);
        const TProcessResult Result = RunProcess(Args, 60);
        Log = Result.Out + Result.Err;
        return Result.ExitStatus == 0;
    }

    TTempDir Dir{"pg"};
    bool Running = false;
};

} // namespace vardex::test
