// The crash test's checker (tools/crash_check): a folder left by whole saves passes; each
// kind of damage a kill could leave is reported, and fails the check.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Result = test::CommandResult;
using test::shell;

// Every step is a separate program run through the shell, so what one step hands to the next lies
// wholly in files: the data folder and a journal kept beside it. Tests read only the exit code and
// the printed text.
class CrashCheck : public ::testing::Test {
 protected:
  CrashCheck() { fs::create_directories(dir / "data"); }
  Result check() {
    return shell(std::string(KS_CRASH_CHECK_BIN) + " check " + (dir / "data").string() + " " +
                 (dir / "journal").string());
  }
  Result save(int count, int seed) {
    return shell(std::string(KS_CRASH_CHECK_BIN) + " save " + (dir / "data").string() + " " +
                 (dir / "journal").string() + " " + std::to_string(count) + " " +
                 std::to_string(seed));
  }
  // A failed ASSERT here leaves only this helper; the calling test is marked failed but runs on.
  void prefs(const std::string& args) {
    ASSERT_EQ(shell(std::string(KS_KEYSWARM_BIN) + " --data-dir " + (dir / "data").string() +
                    " prefs set " + args)
                  .code,
              0);
  }
  // Must stay declared before dir, which is initialised from its path.
  test::TempDir tmp;
  const fs::path dir = tmp.path();
};

TEST_F(CrashCheck, WholeSavesAndCollectsPass) {
  ASSERT_EQ(save(12, 3).code, 0);
  // Two keys collected as the choice writes them, and a temporary file a kill left.
  prefs("0 1");
  prefs("4 1");
  prefs("already_collected_key_num 2");
  prefs("now_collecting_key_num 3");
  // Key 4 is one of the two flags set above. A number without its flag fails the check, as 9 does
  // in the next test.
  prefs("now_key_num 4");
  std::ofstream(dir / "data" / ".1.tmp") << "half a face";
  const Result r = check();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("key images 3, temporary files 1"), std::string::npos) << r.out;
}

// The cases share one folder and no damage is undone, so their order matters: the flag set by the
// first case is why the next two expect "but 1 flags set". A case added or moved must allow for
// the damage before it.
TEST_F(CrashCheck, EachDamageIsReported) {
  ASSERT_EQ(save(6, 5).code, 0);
  const struct {
    std::function<void()> damage;
    const char* expected;
  } cases[] = {
      {[&] { prefs("7 1"); }, "FAIL set \"\": already_collected_key_num 0 but 1 flags set"},
      {[&] { prefs("already_collected_key_num 9"); },
       "FAIL set \"\": already_collected_key_num 9 but 1 flags set"},
      {[&] { prefs("now_collecting_key_num 5"); },
       "FAIL set \"\": now_collecting_key_num 5 but 1 flags set"},
      {[&] { prefs("now_key_num 9"); }, "FAIL now_key_num 9 is no collected key"},
      {[&] { fs::resize_file(dir / "data" / "83@99", 100); },
       "FAIL key image 83@99 does not decode"},
      {[&] {
         // The copy is a whole image that still decodes, so only comparing it with the faces saved
         // under key 1 shows the damage.
         fs::copy_file(dir / "data" / "0@99", dir / "data" / "1@99",
                       fs::copy_options::overwrite_existing);
       },
       "FAIL key image 1@99 is none of the 3 faces saved under it"},
      {[&] { std::ofstream(dir / "data" / "notes.txt") << "x"; }, "FAIL unexpected file notes.txt"},
  };
  for (const auto& c : cases) {
    c.damage();
    const Result r = check();
    EXPECT_EQ(r.code, 1) << c.expected;
    // Searched for as a part of the output, because failures from earlier cases may be printed as
    // well.
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
  }
}

}  // namespace
