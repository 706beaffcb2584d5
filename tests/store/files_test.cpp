/*
 * Runs the data folder against real files: each test writes, reads or removes by name, then
 * compares the result, the folder's listing and the number of log lines. The log count matters as
 * much as the result, since it tells an ordinary absence, which is silent, from a failure or a
 * refused name. Saves go through a temporary file named after the target and renamed over it, so
 * the tests also look for leftovers after success, failure and a cut-short save. Persistence is
 * opened on top to check who removes the folder and when old temporaries are cleared.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/persistence.h"
#include "support/child.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() { log.echo = false; }
  test::TempDir root;
  ks::Log log;
  // Declared last because it is built from root and log, and so it is also destroyed before them.
  ks::DataFolder folder{root / "data", log};

  // Sorted because directory iteration has no fixed order. Dot files are included, so a leftover
  // temporary shows up in any comparison.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FilesTest, FolderIsCreatedAndFilesRoundTrip) {
  EXPECT_TRUE(std::filesystem::is_directory(root / "data"));
  EXPECT_EQ(folder.path(), root / "data");
  EXPECT_FALSE(folder.exists("5"));
  EXPECT_FALSE(folder.read_all("5").has_value());
  EXPECT_TRUE(log.lines().empty()) << "a missing file is no error";

  ASSERT_TRUE(folder.write_atomic("5", bytes_of("first")));
  EXPECT_TRUE(folder.exists("5"));
  EXPECT_EQ(folder.read_all("5"), bytes_of("first"));
  ASSERT_TRUE(folder.write_atomic("5", bytes_of("second, longer")));
  EXPECT_EQ(folder.read_all("5"), bytes_of("second, longer"));
  // An empty file reads back as a present but empty value, unlike a missing one, which gives no
  // value.
  ASSERT_TRUE(folder.write_atomic("83@2", {}));
  EXPECT_EQ(folder.read_all("83@2"), Bytes{});
  // No temporary file is left behind.
  EXPECT_EQ(listing(), (std::vector<std::string>{"5", "83@2"}));

  EXPECT_TRUE(folder.remove("5"));
  EXPECT_FALSE(folder.exists("5"));
  EXPECT_TRUE(folder.remove("5")) << "removing what is not there leaves nothing there";
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(FilesTest, NamesThatCouldLeaveTheFolderAreRefused) {
  // The explicit length 3 keeps the zero byte inside the string; without it the name would end
  // there and become the valid "5". The name ".5.tmp" is refused because saves use that form for
  // their temporaries.
  const std::string refused[] = {"",       ".",
                                 "..",     "../5",
                                 "a/b",    "/etc/passwd",
                                 "a\\b",   "x..y",
                                 ".5.tmp", std::string("5\0x", 3),
                                 "..\\5"};
  std::filesystem::create_directories(root / "outside");
  // A witness file: if it is still the only entry after the loop, no refused call wrote or removed
  // anything in the folder.
  std::ofstream(root / "data" / "inner") << "x";
  for (const std::string& name : refused) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_FALSE(ks::DataFolder::valid_name(name));
    // Cleared for each name so that the count of 4 below covers just exists, read_all,
    // write_atomic and remove.
    log.clear();
    EXPECT_FALSE(folder.exists(name));
    EXPECT_FALSE(folder.read_all(name).has_value());
    EXPECT_FALSE(folder.write_atomic(name, bytes_of("x")));
    EXPECT_FALSE(folder.remove(name));
    EXPECT_EQ(log.lines().size(), 4u) << "one line per refused call";
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"inner"});
  EXPECT_TRUE(std::filesystem::is_empty(root / "outside"));
  EXPECT_TRUE(std::filesystem::exists(root / "data"));
  for (const char* ok : {"0", "83", "12@1", "83@99", "a.b", "5~"}) {
    EXPECT_TRUE(ks::DataFolder::valid_name(ok)) << ok;
  }
}

TEST_F(FilesTest, FileAboveTheReadLimitIsNotRead) {
  // Eleven bytes against limits of 10 and 11 show that the limit itself is still allowed.
  ASSERT_TRUE(folder.write_atomic("big", Bytes(11, 1)));
  EXPECT_FALSE(folder.read_all("big", 10).has_value());
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(folder.read_all("big", 11), Bytes(11, 1));
}

TEST_F(FilesTest, ReadingSomethingThatIsNoFileFailsWithALogLine) {
  std::filesystem::create_directory(folder.path() / "7");
  EXPECT_TRUE(folder.exists("7"));
  EXPECT_FALSE(folder.read_all("7").has_value());
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(FilesTest, FailedSaveKeepsTheOldFile) {
  // A rename over a non-empty folder cannot succeed.
  std::filesystem::create_directories(folder.path() / "9" / "x");
  EXPECT_FALSE(folder.write_atomic("9", bytes_of("new")));
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "9" / "x"));
  EXPECT_EQ(listing(), std::vector<std::string>{"9"}) << "the temporary file is cleaned up";

  // A full disk (the file-size limit acts like one): the old file is intact.
  ASSERT_TRUE(folder.write_atomic("5", bytes_of("old face")));
  // The size limit applies to a whole process, so it is set in a child and cannot disturb the
  // other tests.
  test::Child saver([&](const test::Child::Tell&) {
    ks::Log child_log;
    child_log.echo = false;
    ks::DataFolder child(folder.path(), child_log);
    // By default this signal ends the process when the limit is passed; ignored, it lets the write
    // fail with an error that the save must handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // 5000 bytes against a limit of 100, so the write cannot finish. The exit code carries the
    // verdict to the parent: 0 for a failed save with one log line, 1 for a save that succeeded, 2
    // for another number of lines.
    const bool ok = child.write_atomic("5", Bytes(5000, 7));
    ::_exit(ok ? 1 : child_log.lines().size() == 1 ? 0 : 2);
  });
  ASSERT_TRUE(saver.started());
  const int status = saver.wait();
  // Checked first because the exit code means nothing if a signal ended the child.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(folder.read_all("5"), bytes_of("old face"));
  EXPECT_EQ(listing(), (std::vector<std::string>{"5", "9"}));
}

TEST(Persistence, AServiceWithoutADataFolderRemovesTheFolderItMade) {
  ks::Log log;
  log.echo = false;
  std::filesystem::path made;
  {
    ks::Persistence p({}, log);
    // Copied out, since the path is needed after p is destroyed at the end of the block.
    made = p.folder().path();
    ASSERT_NE(made, std::filesystem::temp_directory_path()) << "a folder of its own";
    EXPECT_TRUE(p.folder().write_atomic("5", bytes_of("face")));
  }
  EXPECT_FALSE(std::filesystem::exists(made));
  test::TempDir root;
  { ks::Persistence p(root / "data", log); }
  EXPECT_TRUE(std::filesystem::exists(root / "data" / "prefs.sqlite")) << "a data folder stays";
}

TEST_F(FilesTest, FolderThatVanishedFailsCleanly) {
  std::filesystem::remove_all(folder.path());
  EXPECT_FALSE(folder.write_atomic("5", bytes_of("x")));
  EXPECT_FALSE(folder.read_all("5").has_value());
  EXPECT_TRUE(folder.remove("5"));
  // The one line belongs to the failed save; reading or removing what is absent is not an error.
  EXPECT_EQ(log.lines().size(), 1u);
}

// Saves cut short by a kill leave ".NAME.tmp" behind; the game removes those of its own
// naming when it opens the folder, and nothing else.
TEST_F(FilesTest, LeftoverTemporariesOfSavesAreRemovedWhenTheGameOpensTheFolder) {
  const auto dir = folder.path();
  // Only the first three are a dot, a valid name and ".tmp". In ".a..b.tmp" the inner name has two
  // dots in a row, and ".tmp" and "..tmp" have no name inside.
  for (const char* name : {".5.tmp", ".83@2.tmp", ".settings.json.tmp", "5", ".hidden", ".tmp",
                           "..tmp", "x.tmp", ".a..b.tmp"})
    std::ofstream(dir / name) << "half a face";
  // This folder and the link below have matching names but are not regular files, so they must
  // survive.
  std::filesystem::create_directory(dir / ".6.tmp");
  std::filesystem::create_symlink(dir / "5", dir / ".7.tmp");
  const std::vector<std::string> kept = {"..tmp",   ".6.tmp", ".7.tmp", ".a..b.tmp",
                                         ".hidden", ".tmp",   "5",      "x.tmp"};
  { ks::Persistence p(dir, log); }
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text,
            "files: removed 3 temporary file(s) left by saves cut short in '" + dir.string() + "'");
  // Opening Persistence created database files here; they are cleared so the listing holds only
  // what the test put in. Removing one that does not exist is harmless.
  for (const char* store : {"prefs.sqlite", "prefs.sqlite-wal", "prefs.sqlite-shm"})
    std::filesystem::remove(dir / store);
  EXPECT_EQ(listing(), kept);
  // A second pass finds nothing and adds no log line.
  EXPECT_EQ(folder.remove_leftover_temporaries(), 0);
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
