/*
 * Tests the prefs command, which dumps, gets and sets entries of the store in a data folder. Most
 * tests call it inside the test process and check the exit status, output and error text; the last
 * ones run the real binary through a shell. Status 0 means done, 1 an absent key or a store that
 * cannot be used, and 2 bad arguments. A rule runs through them: dump and get leave the folder as
 * they found it, even when the store is damaged, while set may create a store or move a damaged
 * one aside.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/prefs.h"
#include "platform/prefs_cli.h"
#include "support/child.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

// Output and errors are kept apart, so a test can require that a message does not end up among the
// printed values.
struct Result {
  int status;
  std::string out, err;
};

class PrefsCliTest : public ::testing::Test {
 protected:
  // The arguments start at the verb, without a program name. The fixture keeps only the folder
  // between calls, so what one call sets the next one reads back from there.
  Result run(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int status = ks::prefs_command(dir.path(), args, out, err);
    return {status, out.str(), err.str()};
  }
  // Drops the status and the error text, so a failed dump can look like an empty store; tests that
  // care about the difference use run.
  std::string dump() { return run({"dump"}).out; }
  test::TempDir dir;
};

TEST_F(PrefsCliTest, FreshFolderReadsAsNothingAndIsNotTouched) {
  const Result get = run({"get", "now_key_num"});
  // An absent key is status 1 with nothing printed, while the dump of an absent store succeeds
  // with no lines.
  EXPECT_EQ(get.status, 1);
  EXPECT_EQ(get.out, "");
  const Result d = run({"dump"});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.out, "");
  // Reading must not create a store file or a journal as a side effect.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(PrefsCliTest, SetChoosesTheTypeFromTheValue) {
  struct Case {
    std::vector<std::string> set;
    std::string line;  // the dump line of the key "k"
  };
  // Holds both ends of the 32-bit range, and 007, which is stored as the number 7 and not as its
  // text. An empty string still gets its line, ending in the tab.
  const Case cases[] = {
      {{"set", "k", "12"}, "k\tint\t12"},
      {{"set", "k", "-2147483648"}, "k\tint\t-2147483648"},
      {{"set", "k", "2147483647"}, "k\tint\t2147483647"},
      {{"set", "k", "007"}, "k\tint\t7"},
      {{"set", "--string", "k", "12"}, "k\tstring\t12"},
      {{"set", "--string", "k", "@2"}, "k\tstring\t@2"},
      {{"set", "--string", "k", ""}, "k\tstring\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Result r = run(c.set);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Each case writes the same key, so the single line also shows that a new value replaces the
    // old one together with its type.
    EXPECT_EQ(dump(), c.line + "\n");
  }
}

TEST_F(PrefsCliTest, SetOfTextWithoutStringIsAnErrorAndStoresNothing) {
  // An earlier value is stored first, so a refused set that wrote or removed anything would show
  // in the dump.
  run({"set", "k", "1"});
  // One past each end of the range, then text that a lenient number parser might accept in part,
  // such as a sign, spaces or an exponent. After the key, --string is a plain value and no option.
  for (const char* value :
       {"2147483648", "-2147483649", "@2", "+5", " 5", "5 ", "-", "1e3", "", "--string"}) {
    SCOPED_TRACE(value);
    const Result r = run({"set", "k", value});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("is not a 32-bit integer; use set --string KEY VALUE"), std::string::npos)
        << r.err;
    EXPECT_EQ(dump(), "k\tint\t1\n");
  }
}

TEST_F(PrefsCliTest, DumpIsSortedAndOneLinePerEntry) {
  run({"set", "--string", "keyboard_num", "@2"});
  run({"set", "now_key_num", "12"});
  run({"set", "12@1", "1"});
  run({"set", "12", "1"});
  // The value holds a real tab, a real newline and one backslash. The dump writes them as \t, \n
  // and \\, so an entry stays on one line and a real tab only separates fields.
  run({"set", "--string", "odd", "tab\there\nnew line \\"});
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
  run({"set", "--string", "keyboard_num", "@2"});
  run({"set", "now_key_num", "-3"});
  run({"set", "zero", "0"});
  // Too large for 32 bits, so it has to be stored as a string; get prints it without saying which
  // type it has.
  run({"set", "--string", "count_back_time", "13397000000"});
  struct Case {
    const char* key;
    int status;
    const char* out;
  };
  // A stored 0 and an absent key differ in both status and output, so a script can tell them
  // apart.
  for (const Case& c :
       {Case{"keyboard_num", 0, "@2\n"}, Case{"now_key_num", 0, "-3\n"}, Case{"zero", 0, "0\n"},
        Case{"count_back_time", 0, "13397000000\n"}, Case{"absent", 1, ""}}) {
    SCOPED_TRACE(c.key);
    const Result r = run({"get", c.key});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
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
  // None of the refused calls, the incomplete set commands included, may have made a store.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(PrefsCliTest, ReadingADamagedStoreReportsItAndLeavesItAsItIs) {
  std::filesystem::create_directories(dir.path());
  { std::ofstream(ks::prefs_path(dir.path())) << "not a store"; }
  // Only the reading verbs are run here; set treats the same damage differently, as a later test
  // shows.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump"}, std::vector<std::string>{"get", "now_key_num"}}) {
    SCOPED_TRACE(args[0]);
    const Result r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot read store file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("left as it is"), std::string::npos) << r.err;
  }
  // The folder holds the damaged file alone, unchanged.
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path());
  // Comparing the whole listing also catches a journal or a moved copy beside the store. It is
  // fatal because files[0] is read next.
  ASSERT_EQ(files, std::vector<std::filesystem::path>{ks::prefs_path(dir.path())});
  std::ifstream in(files[0]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a store");
}

TEST_F(PrefsCliTest, AnEmptyStoreFileReadsAsNothingAndStaysEmpty) {
  std::filesystem::create_directories(dir.path());
  { std::ofstream touch(ks::prefs_path(dir.path())); }  // an empty file is an empty database
  const Result d = run({"dump"});
  // An empty store is no error for dump, though get still reports its key as absent with status 1.
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out, "");
  EXPECT_EQ(run({"get", "now_key_num"}).status, 1);
  // A size of 0 shows that reading did not write a database header or tables into the file.
  EXPECT_EQ(std::filesystem::file_size(ks::prefs_path(dir.path())), 0u);
}

TEST_F(PrefsCliTest, DamagedStoreIsMovedAsideBySetAndReportedOnErr) {
  std::filesystem::create_directories(dir.path());
  { std::ofstream(ks::prefs_path(dir.path())) << "not a store"; }
  const Result r = run({"set", "now_key_num", "3"});
  // The set succeeds in a fresh store, so the status is 0 although the error text tells of the
  // move.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("moved it to"), std::string::npos) << r.err;
  EXPECT_EQ(dump(), "now_key_num\tint\t3\n");
}

// Through the binary: a store file that is a FIFO would block SQLite's open until someone
// writes into it; it is refused at once with an error naming the file, and left as it is.
TEST_F(PrefsCliTest, AStoreFileThatIsNoRegularFileIsRefusedWithoutWaiting) {
  const std::filesystem::path file = ks::prefs_path(dir.path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  for (const std::string verb : {"dump", "get now_key_num", "set now_key_num 3"}) {
    SCOPED_TRACE(verb);
    // If the binary did block, timeout would end it after 20 seconds and return 124, so the check
    // for 1 fails instead of the test hanging. The redirection puts the error text into r.out.
    const test::CommandResult r =
        test::shell("timeout 20 " + std::string(KS_KEYSWARM_BIN) + " --data-dir " +
                    dir.path().string() + " prefs " + verb + " 2>&1");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("'" + file.string() + "' (not a regular file)"), std::string::npos)
        << r.out;
    EXPECT_TRUE(std::filesystem::is_fifo(file));
  }
}

// A data folder given with a doubled leading slash is the same folder ("//tmp/x" is
// "/tmp/x"), never an address with an authority.
TEST_F(PrefsCliTest, AFolderWithADoubledLeadingSlashIsReadLikeAnyOther) {
  ASSERT_EQ(run({"set", "now_key_num", "7"}).status, 0);
  ASSERT_EQ(dir.path().string().front(), '/');
  // The folder's path is absolute, as checked above, so one more slash in front gives the doubled
  // form.
  const std::string folder = "/" + dir.path().string();
  const std::string bin = std::string(KS_KEYSWARM_BIN) + " --data-dir " + folder + " prefs ";
  const test::CommandResult d = test::shell(bin + "dump 2>&1");
  EXPECT_EQ(d.code, 0) << d.out;
  EXPECT_EQ(d.out, "now_key_num\tint\t7\n");
  const test::CommandResult g = test::shell(bin + "get now_key_num 2>&1");
  EXPECT_EQ(g.code, 0) << g.out;
  EXPECT_EQ(g.out, "7\n");
}

// Looking at a folder into which another store's write-ahead log was copied shows the
// folder's own entries, and moves nothing (the game moves the log aside when it opens).
TEST_F(PrefsCliTest, DumpReadsTheStoreFileAloneBesideAnotherStoresLog) {
  ASSERT_EQ(run({"set", "now_key_num", "5"}).status, 0);
  test::TempDir other;
  const std::string bin = std::string(KS_KEYSWARM_BIN) + " --data-dir ";
  // This run ends normally and leaves a complete store, so the child below adds only its two
  // writes to the log.
  ASSERT_EQ(test::shell(bin + other.path().string() + " prefs set now_key_num 1").code, 0);
  // A writer of the other store killed after its commit leaves its log behind.
  test::Child child([&](const test::Child::Tell&) {
    ks::Log quiet;
    quiet.echo = false;
    // The child leaves through _exit with the store still open, so SQLite does not fold the log
    // into the file and delete it, as a clean close would.
    auto store = ks::PrefStore::open(ks::prefs_path(other.path()), quiet);
    ::_exit(store->set_int("now_key_num", 77) && store->set_int("stranger", 1) ? 0 : 1);
  });
  ASSERT_TRUE(child.started());
  const int status = child.wait();
  ASSERT_NE(status, -1) << "not waited for";
  ASSERT_EQ(status, 0);
  const std::filesystem::path wal = dir.path() / "prefs.sqlite-wal";
  // copy_file throws when its source is absent, so the test cannot go on without a log left
  // behind.
  std::filesystem::copy_file(other / "prefs.sqlite-wal", wal);
  const Result d = run({"dump"});
  EXPECT_EQ(d.status, 0);
  // Had the copied log been replayed, the value would be 77 and a second entry, stranger, would
  // appear.
  EXPECT_EQ(d.out, "now_key_num\tint\t5\n");
  EXPECT_NE(d.err.find("belongs to another store; it is left as it is"), std::string::npos)
      << d.err;
  EXPECT_TRUE(std::filesystem::exists(wal));
}

}  // namespace
