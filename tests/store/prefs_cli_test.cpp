#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/prefs.h"
#include "platform/prefs_cli.h"
#include "temp_dir.h"

namespace {

struct Result {
  int status;
  std::string out, err;
};

class PrefsCliTest : public ::testing::Test {
 protected:
  Result run(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int status = ks::prefs_command(dir.path(), args, out, err);
    return {status, out.str(), err.str()};
  }
  std::string dump() { return run({"dump"}).out; }
  ks_test::TempDir dir;
};

TEST_F(PrefsCliTest, FreshFolderReadsAsNothingAndIsNotTouched) {
  const Result get = run({"get", "now_key_num"});
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.out, "0\n");
  const Result d = run({"dump"});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.out, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(PrefsCliTest, SetChoosesTheTypeFromTheValue) {
  struct Case {
    std::vector<std::string> set;
    std::string line;  // the dump line of the key "k"
  };
  const Case cases[] = {
      {{"set", "k", "12"}, "k\tint\t12"},
      {{"set", "k", "-2147483648"}, "k\tint\t-2147483648"},
      {{"set", "k", "2147483647"}, "k\tint\t2147483647"},
      {{"set", "k", "007"}, "k\tint\t7"},
      {{"set", "k", "2147483648"}, "k\tstring\t2147483648"},
      {{"set", "k", "-2147483649"}, "k\tstring\t-2147483649"},
      {{"set", "k", "@2"}, "k\tstring\t@2"},
      {{"set", "k", "+5"}, "k\tstring\t+5"},
      {{"set", "k", " 5"}, "k\tstring\t 5"},
      {{"set", "k", "5 "}, "k\tstring\t5 "},
      {{"set", "k", "-"}, "k\tstring\t-"},
      {{"set", "k", "1e3"}, "k\tstring\t1e3"},
      {{"set", "k", ""}, "k\tstring\t"},
      {{"set", "--string", "k", "12"}, "k\tstring\t12"},
      {{"set", "k", "--string"}, "k\tstring\t--string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Result r = run(c.set);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dump(), c.line + "\n");
  }
}

TEST_F(PrefsCliTest, DumpIsSortedAndOneLinePerEntry) {
  run({"set", "keyboard_num", "@2"});
  run({"set", "now_key_num", "12"});
  run({"set", "12@1", "1"});
  run({"set", "12", "1"});
  run({"set", "odd", "tab\there\nnew line \\"});
  EXPECT_EQ(dump(),
            "12\tint\t1\n"
            "12@1\tint\t1\n"
            "keyboard_num\tstring\t@2\n"
            "now_key_num\tint\t12\n"
            "odd\tstring\ttab\\there\\nnew line \\\\\n");
  // The game reads what the command wrote.
  ks::Log log;
  auto store = ks::PrefStore::open(ks::prefs_path(dir.path()), log);
  EXPECT_EQ(store->get_string("keyboard_num"), "@2");
  EXPECT_EQ(store->get_int("now_key_num"), 12);
}

TEST_F(PrefsCliTest, GetPrintsTheStoredValue) {
  run({"set", "keyboard_num", "@2"});
  run({"set", "now_key_num", "-3"});
  run({"set", "--string", "count_back_time", "13397000000"});
  EXPECT_EQ(run({"get", "keyboard_num"}).out, "@2\n");
  EXPECT_EQ(run({"get", "now_key_num"}).out, "-3\n");
  EXPECT_EQ(run({"get", "count_back_time"}).out, "13397000000\n");
  EXPECT_EQ(run({"get", "absent"}).out, "0\n");
}

TEST_F(PrefsCliTest, BadArgumentsExitWithUsageAndWriteNothing) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"bogus"},
      {"dump", "extra"},
      {"get"},
      {"get", "a", "b"},
      {"set"},
      {"set", "k"},
      {"set", "--string", "k"},
      {"set", "k", "v", "w"},
      {"set", "--string", "k", "v", "w"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Result r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(PrefsCliTest, DamagedStoreIsReportedOnErr) {
  std::filesystem::create_directories(dir.path());
  { std::ofstream(ks::prefs_path(dir.path())) << "not a store"; }
  const Result r = run({"set", "now_key_num", "3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("moved it to"), std::string::npos) << r.err;
  EXPECT_EQ(dump(), "now_key_num\tint\t3\n");
}

}  // namespace
