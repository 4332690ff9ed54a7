// The automation commands answer before the indexer's own dispatch, and both
// programs give the same records but for their identity.
#include <gtest/gtest.h>

#include <string>

#include "run_program.hpp"

namespace kesu {
namespace {

const std::string INDEXER = std::string(KESU_BINARY_DIR) + "/bin/kesu-indexer";
const std::string INKWHEEL = std::string(KESU_BINARY_DIR) + "/bin/kesu-inkwheel";

TEST(IndexerAutomation, Capabilities) {
  const auto run = testing::run_program(INDEXER, {"capabilities"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            R"({"schemaVersion":1,"tool":"kesu-indexer","version":"0.1.0","formats":["json","gcf","auto"],)"
            R"("commands":["capabilities","data encode","data decode","data stats","build","watch",)"
            R"("search","bench"],"maximumBytes":67108864,"dataCommandsReadOnly":true,)"
            R"("mediaCommandsReadOnly":true})"
            "\n");
}

TEST(IndexerAutomation, SameDataRecordsInBothPrograms) {
  const std::string input = R"({"tracks":[{"artist":"Tarno","title":"Misty Harbour"},{"artist":"Vell","title":"Solvenar"}]})";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"data", "stats", "-"}, {"data", "encode", "-"},
        {"data", "decode", "-", "--format", "auto"}, {"data", "stats", "-", "--format", "gcf"},
        {"data", "stats"}, {"capabilities", "--format"}}) {
    const auto a = testing::run_program(INDEXER, args, input);
    const auto b = testing::run_program(INKWHEEL, args, input);
    EXPECT_EQ(a.exit_code, b.exit_code) << args[1];
    EXPECT_EQ(a.out, b.out) << args[1];
    EXPECT_EQ(a.err, b.err) << args[1];
  }
}

TEST(IndexerAutomation, NotHandledGoesToTheIndexer) {
  // The word is the indexer's, so its own usage text and exit code 2 follow.
  const auto run = testing::run_program(INDEXER, {"Capabilities"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("usage:\n", 0), 0u);
}

}  // namespace
}  // namespace kesu
