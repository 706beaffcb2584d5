#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "platform/prefs.h"
#include "support/child.h"
#include "support/full_disk.h"
#include "support/temp_dir.h"

namespace {

using ks::PrefStore;

using test::fill_up;

class PrefsTest : public ::testing::Test {
 protected:
  PrefsTest() { log.echo = false; }
  std::unique_ptr<PrefStore> open() { return PrefStore::open(file, log); }
  test::TempDir dir;
  std::filesystem::path file = dir / "prefs.sqlite";
  ks::Log log;
};

TEST_F(PrefsTest, AbsentEntriesReadAsDefaults) {
  auto store = open();
  EXPECT_FALSE(store->in_memory());
  EXPECT_EQ(store->get_int("now_key_num"), 0);
  EXPECT_EQ(store->get_int("now_key_num", 7), 7);
  EXPECT_EQ(store->get_string("keyboard_num"), "");
  EXPECT_EQ(store->get_string("keyboard_num", "x"), "x");
  EXPECT_TRUE(store->entries().empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(PrefsTest, ValuesSurviveReopeningAndReadBackExactly) {
  const std::string odd("a\0b\tc\n", 6);
  {
    auto store = open();
    EXPECT_TRUE(store->set_int("min", INT32_MIN));
    EXPECT_TRUE(store->set_int("max", INT32_MAX));
    EXPECT_TRUE(store->set_int("", 5));  // an empty key is a key like any other
    EXPECT_TRUE(store->set_string("keyboard_num", "@2"));
    EXPECT_TRUE(store->set_string("cn", "继续"));
    EXPECT_TRUE(store->set_string("odd", odd));
    EXPECT_TRUE(store->set_string("empty", ""));
    EXPECT_TRUE(store->set_string("long", std::string(100000, 'x')));
    // Reads see writes at once, on the same store.
    EXPECT_EQ(store->get_int("max"), INT32_MAX);
  }
  auto store = open();
  EXPECT_EQ(store->get_int("min"), INT32_MIN);
  EXPECT_EQ(store->get_int("max"), INT32_MAX);
  EXPECT_EQ(store->get_int(""), 5);
  EXPECT_EQ(store->get_string("keyboard_num"), "@2");
  EXPECT_EQ(store->get_string("cn"), "继续");
  EXPECT_EQ(store->get_string("odd"), odd);
  EXPECT_EQ(store->get_string("empty", "default"), "");
  EXPECT_EQ(store->get_string("long").size(), 100000u);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(PrefsTest, ReadingWithTheOtherTypeGivesTheDefaultAndWritingReplacesTheType) {
  auto store = open();
  store->set_string("12", "1");
  EXPECT_EQ(store->get_int("12"), 0);
  EXPECT_EQ(store->get_int("12", -1), -1);
  store->set_int("12", 1);
  EXPECT_EQ(store->get_int("12"), 1);
  EXPECT_EQ(store->get_string("12", "none"), "none");
  ASSERT_EQ(store->entries().size(), 1u);
  EXPECT_EQ(store->entries()[0].type, PrefStore::Type::integer);
}

TEST_F(PrefsTest, EntriesAreSortedByKeyBytes) {
  auto store = open();
  store->set_int("2", 1);
  store->set_int("10", 1);
  store->set_string("keyboard_num", "@1");
  store->set_int("already_collected_key_num@1", 3);
  store->set_int("10@1", 1);
  const std::vector<PrefStore::Entry> want = {
      {"10", PrefStore::Type::integer, "1"},
      {"10@1", PrefStore::Type::integer, "1"},
      {"2", PrefStore::Type::integer, "1"},
      {"already_collected_key_num@1", PrefStore::Type::integer, "3"},
      {"keyboard_num", PrefStore::Type::string, "@1"},
  };
  EXPECT_EQ(store->entries(), want);
}

TEST_F(PrefsTest, StoreFileUsesWriteAheadLogging) {
  open()->set_int("a", 1);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// Writes the entries in a child that dies right after its commits, without closing the
// store: its write-ahead log is left as a killed writer leaves it.
void write_and_die(const std::filesystem::path& file,
                   const std::vector<std::pair<std::string, int>>& writes) {
  test::Child child([&](const test::Child::Tell&) {
    ks::Log quiet;
    quiet.echo = false;
    auto store = PrefStore::open(file, quiet);
    for (const auto& [key, value] : writes)
      if (!store->set_int(key, value)) ::_exit(3);
    ::_exit(0);
  });
  ASSERT_TRUE(child.started());
  const int status = child.wait();
  ASSERT_NE(status, -1) << "not waited for";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A write-ahead log copied in from another store's killed writer would replace this
// store's progress when SQLite replays it: it is moved aside with one line, and the store
// reads as it was. The store's own log, left by its own killed writer, is replayed.
TEST_F(PrefsTest, AWriteAheadLogOfAnotherStoreIsMovedAsideAndTheStoresOwnIsReplayed) {
  namespace fs = std::filesystem;
  const fs::path wal = dir / "prefs.sqlite-wal";
  {
    auto store = open();
    store->set_int("now_key_num", 5);
    store->set_int("already_collected_key_num", 12);
  }
  EXPECT_FALSE(fs::exists(wal)) << "a clean end leaves no log";
  test::TempDir other;
  const fs::path other_file = other / "prefs.sqlite";
  {
    ks::Log quiet;
    quiet.echo = false;
    PrefStore::open(other_file, quiet)->set_int("now_key_num", 1);
  }
  write_and_die(other_file, {{"now_key_num", 77}, {"already_collected_key_num", 1}, {"x", 1}});
  const fs::path other_wal = other / "prefs.sqlite-wal";
  ASSERT_TRUE(fs::exists(other_wal));
  const std::string stray = file_bytes(other_wal);
  fs::copy_file(other_wal, wal);

  {
    auto store = open();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "prefs: the write-ahead log '" + wal.string() +
                                       "' belongs to another store; moved it to '" + wal.string() +
                                       ".foreign-1'");
    EXPECT_EQ(store->entries(), (std::vector<PrefStore::Entry>{
                                    {"already_collected_key_num", PrefStore::Type::integer, "12"},
                                    {"now_key_num", PrefStore::Type::integer, "5"}}));
  }
  EXPECT_EQ(file_bytes(dir / "prefs.sqlite-wal.foreign-1"), stray) << "kept as it was";

  // The store's own log is its own, and so is the other store's.
  log.clear();
  write_and_die(file, {{"now_key_num", 9}});
  ASSERT_TRUE(fs::exists(wal));
  EXPECT_EQ(open()->get_int("now_key_num"), 9);
  ks::Log other_log;
  other_log.echo = false;
  EXPECT_EQ(PrefStore::open(other_file, other_log)->get_int("now_key_num"), 77);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(other_log.lines().empty());
  EXPECT_FALSE(fs::exists(wal));
}

// A child writes in a loop and reports each finished write through a pipe; it is killed at
// a random moment. Every acknowledged write must be there after reopening, the store must
// be intact, and at most the one write in flight may be missing.
TEST_F(PrefsTest, SurvivesBeingKilledDuringWrites) {
  std::mt19937 rng(1234);
  int last_seen = 0;
  for (int round = 0; round < 25; ++round) {
    test::Child child([&](const test::Child::Tell& tell) {
      ks::Log child_log;
      child_log.echo = false;
      auto store = PrefStore::open(file, child_log);
      for (int i = store->get_int("counter") + 1;; ++i) {
        store->set_string("text", "value " + std::to_string(i));
        if (!store->set_int("counter", i)) ::_exit(3);
        tell(i);
      }
    });
    ASSERT_TRUE(child.started());
    // Wait for the child's first acknowledged write of this round, so a slow, loaded
    // machine (sanitizers, parallel tests) still kills it in the middle of its writing.
    int acked = last_seen, v = 0;
    if (child.next(v)) acked = v;
    ::usleep(std::uniform_int_distribution<int>(0, 20000)(rng));
    const int status = child.stop();
    ASSERT_TRUE(WIFSIGNALED(status)) << "child stopped by itself: " << status;
    while (child.next(v)) acked = v;

    auto store = open();
    ASSERT_FALSE(store->in_memory());
    const int counter = store->get_int("counter");
    EXPECT_GE(counter, acked) << "an acknowledged write was lost in round " << round;
    EXPECT_LE(counter, acked + 1);
    const std::string text = store->get_string("text");
    EXPECT_TRUE(text == "value " + std::to_string(counter) ||
                text == "value " + std::to_string(counter + 1))
        << text;
    last_seen = counter;
  }
  EXPECT_GT(last_seen, 25) << "the child hardly wrote anything";
  EXPECT_TRUE(log.lines().empty()) << log.lines().front().text;
}

void write_bytes(const std::filesystem::path& p, const std::string& bytes, std::streamoff at = 0,
                 bool truncate = true) {
  std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out |
                        (truncate ? std::ios::trunc : std::ios::openmode{}));
  if (!f) f.open(p, std::ios::binary | std::ios::out);
  f.seekp(at);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Makes a real store with some entries and closes it (the log is folded into the file).
void make_store(const std::filesystem::path& file) {
  ks::Log quiet;
  quiet.echo = false;
  auto store = PrefStore::open(file, quiet);
  for (int i = 0; i < 200; ++i) store->set_int(std::to_string(i), i);
  store->set_string("keyboard_num", "@1");
}

struct Damage {
  const char* name;
  void (*apply)(const std::filesystem::path& file);
};

const Damage kDamages[] = {
    {"not a database",
     [](const std::filesystem::path& f) { write_bytes(f, "these are not the bytes of a store"); }},
    {"garbage of a page's length",
     [](const std::filesystem::path& f) { write_bytes(f, std::string(4096, '\x5a')); }},
    {"cut short",
     [](const std::filesystem::path& f) {
       make_store(f);
       std::filesystem::resize_file(f, 4096 + 100);
     }},
    {"damaged table page",
     [](const std::filesystem::path& f) {
       make_store(f);
       write_bytes(f, std::string(3000, '\xff'), 4096 + 8, false);
     }},
    {"right column names, wrong declared types",
     [](const std::filesystem::path& f) {
       sqlite3* db = nullptr;
       sqlite3_open(f.c_str(), &db);
       sqlite3_exec(db,
                    "CREATE TABLE prefs(key TEXT PRIMARY KEY NOT NULL, type TEXT NOT NULL,"
                    " value TEXT NOT NULL)",
                    nullptr, nullptr, nullptr);
       sqlite3_close(db);
     }},
    {"key not the primary key",
     [](const std::filesystem::path& f) {
       sqlite3* db = nullptr;
       sqlite3_open(f.c_str(), &db);
       sqlite3_exec(db, "CREATE TABLE prefs(key TEXT, type TEXT, value)", nullptr, nullptr,
                    nullptr);
       sqlite3_close(db);
     }},
    {"a view named prefs",
     [](const std::filesystem::path& f) {
       sqlite3* db = nullptr;
       sqlite3_open(f.c_str(), &db);
       sqlite3_exec(db, "CREATE VIEW prefs AS SELECT 1 AS key, 2 AS type, 3 AS value", nullptr,
                    nullptr, nullptr);
       sqlite3_close(db);
     }},
    {"the right shape with a trigger that empties it at every write",
     [](const std::filesystem::path& f) {
       make_store(f);
       sqlite3* db = nullptr;
       sqlite3_open(f.c_str(), &db);
       sqlite3_exec(db, "CREATE TRIGGER wipe AFTER INSERT ON prefs BEGIN DELETE FROM prefs; END",
                    nullptr, nullptr, nullptr);
       sqlite3_close(db);
     }},
    {"the right shape with a view beside it",
     [](const std::filesystem::path& f) {
       make_store(f);
       sqlite3* db = nullptr;
       sqlite3_open(f.c_str(), &db);
       sqlite3_exec(db, "CREATE VIEW v AS SELECT key FROM prefs", nullptr, nullptr, nullptr);
       sqlite3_close(db);
     }},
    {"a store_layout of two rows",
     [](const std::filesystem::path& f) {
       make_store(f);
       sqlite3* db = nullptr;
       sqlite3_open(f.c_str(), &db);
       sqlite3_exec(db, "INSERT INTO store_layout VALUES (1)", nullptr, nullptr, nullptr);
       sqlite3_close(db);
     }},
    {"a store_layout whose version is text",
     [](const std::filesystem::path& f) {
       make_store(f);
       sqlite3* db = nullptr;
       sqlite3_open(f.c_str(), &db);
       sqlite3_exec(db, "UPDATE store_layout SET version = 'one'", nullptr, nullptr, nullptr);
       sqlite3_close(db);
     }},
    {"someone else's database",
     [](const std::filesystem::path& f) {
       sqlite3* db = nullptr;
       sqlite3_open(f.c_str(), &db);
       sqlite3_exec(db, "CREATE TABLE prefs(a, b); INSERT INTO prefs VALUES (1, 2)", nullptr,
                    nullptr, nullptr);
       sqlite3_close(db);
     }},
};

TEST_F(PrefsTest, UnusableStoreFileIsMovedAsideAndAFreshStoreStarted) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    test::TempDir case_dir;
    const auto f = case_dir / "prefs.sqlite";
    d.apply(f);
    std::string before;
    {
      std::ifstream in(f, std::ios::binary);
      before.assign(std::istreambuf_iterator<char>(in), {});
    }
    log.clear();
    auto store = PrefStore::open(f, log);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].text.find("prefs.sqlite.corrupt-1"), std::string::npos)
        << log.lines()[0].text;
    EXPECT_FALSE(store->in_memory());
    EXPECT_TRUE(store->entries().empty());
    EXPECT_EQ(store->get_string("keyboard_num"), "");
    EXPECT_TRUE(store->set_int("now_key_num", 4));
    EXPECT_EQ(store->get_int("now_key_num"), 4);

    // The damaged file is kept, byte for byte, for whoever wants to look at it.
    std::ifstream aside(case_dir / "prefs.sqlite.corrupt-1", std::ios::binary);
    ASSERT_TRUE(aside.good());
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(aside), {}) == before)
        << "the file moved aside differs from the damaged one";

    // The fresh store is a good one: reopening logs nothing and keeps the write.
    store.reset();
    log.clear();
    EXPECT_EQ(PrefStore::open(f, log)->get_int("now_key_num"), 4);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(PrefsTest, EachDamagedFileGetsItsOwnName) {
  for (int n = 1; n <= 2; ++n) {
    write_bytes(file, "junk " + std::to_string(n));
    log.clear();
    open();
    EXPECT_TRUE(std::filesystem::exists(dir / ("prefs.sqlite.corrupt-" + std::to_string(n))));
    EXPECT_EQ(log.lines().size(), 1u);
  }
}

TEST_F(PrefsTest, StoreThatCannotBeOpenedIsLeftAloneAndAStoreInMemoryUsed) {
  std::filesystem::create_directory(file);  // something that is no file at all
  auto store = open();
  EXPECT_TRUE(store->in_memory());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, ks::Log::Level::error);
  EXPECT_TRUE(std::filesystem::is_directory(file));
  EXPECT_FALSE(std::filesystem::exists(dir / "prefs.sqlite.corrupt-1"));
  EXPECT_TRUE(store->set_int("a", 1));
  EXPECT_EQ(store->get_int("a"), 1);
}

// What a store that cannot be opened for writing where it is must give: its entries, read
// as they are, with one log line; and every write refused with one more.
void expect_read_as_it_is(PrefStore& store, ks::Log& log, const std::string& why) {
  EXPECT_TRUE(store.read_only());
  EXPECT_FALSE(store.stand_in());
  EXPECT_EQ(store.get_string("keyboard_num"), "@1");
  EXPECT_EQ(store.get_int("199"), 199);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].text.find(" for writing (" + why + "); its progress is shown"),
            std::string::npos)
      << log.lines()[0].text;
  EXPECT_FALSE(store.set_int("now_key_num", 3));
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(store.get_int("now_key_num"), 0);
}

// A child holds the store with BEGIN EXCLUSIVE (in a rollback journal, as a store on a file
// system without shared memory has), after `sql`; killed when the LockHolder goes. `ready`:
// the child holds the lock.
struct LockHolder {
  LockHolder(const std::filesystem::path& file, const char* sql)
      : child([&](const test::Child::Tell& tell) {
          sqlite3* db = nullptr;
          sqlite3_open(file.c_str(), &db);
          sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
          if (sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
            ::_exit(3);
          if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(4);
          tell(1);
          for (;;) ::pause();
        }) {
    int value = 0;
    ready = child.next(value);
  }
  test::Child child;
  bool ready = false;
};

TEST_F(PrefsTest, AStoreThatCannotBeOpenedForWritingIsReadAsItIs) {
  {
    SCOPED_TRACE("-wal a directory");
    make_store(file);
    std::filesystem::create_directory(dir / "prefs.sqlite-wal");
    log.clear();
    expect_read_as_it_is(*open(), log, "unable to open database file");
    std::filesystem::remove(dir / "prefs.sqlite-wal");
  }
  {
    SCOPED_TRACE("locked by another process");
    test::TempDir d;
    make_store(d / "prefs.sqlite");
    LockHolder lock(d / "prefs.sqlite", "SELECT 1");
    ASSERT_TRUE(lock.ready);
    log.clear();
    expect_read_as_it_is(*PrefStore::open(d / "prefs.sqlite", log), log, "database is locked");
  }
  {
    SCOPED_TRACE("locked half-way through a change: not read at all");
    test::TempDir d;
    make_store(d / "prefs.sqlite");
    LockHolder lock(d / "prefs.sqlite", "UPDATE prefs SET value = 0; PRAGMA cache_spill = 1");
    ASSERT_TRUE(lock.ready);
    log.clear();
    auto store = PrefStore::open(d / "prefs.sqlite", log);
    EXPECT_TRUE(store->stand_in());
    EXPECT_TRUE(store->in_memory());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].text.find("using a store in memory"), std::string::npos);
  }
  {
    SCOPED_TRACE("a folder path too long for the store's journal files");
    const std::filesystem::path deep = dir / std::string(100, 'd') / std::string(100, 'd') /
                                       std::string(100, 'd') / std::string(100, 'd') /
                                       std::string(100, 'd');
    ASSERT_GE(deep.string().size(), 495u);
    log.clear();
    auto store = PrefStore::open(deep / "prefs.sqlite", log);
    EXPECT_TRUE(store->stand_in());
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(deep / "prefs.sqlite"));
  }
}

// A full disk: a tmpfs filled to the last block, where one can be mounted (as root);
// elsewhere the file-size limit, which refuses the journal files' first bytes the same way.
TEST_F(PrefsTest, AStoreOnAFullDiskIsReadAsItIs) {
  const std::filesystem::path mnt = dir / "mnt";
  std::filesystem::create_directory(mnt);
  const std::string mount = "mount -t tmpfs -o size=8m tmpfs " + mnt.string() + " 2>/dev/null";
  if (::geteuid() == 0 && std::system(mount.c_str()) == 0) {
    const std::filesystem::path f = mnt / "prefs.sqlite";
    make_store(f);
    for (const char* free_kb : {"0", "4", "12"}) {
      SCOPED_TRACE(std::string(free_kb) + " KB free");
      std::filesystem::remove(mnt / "fill");
      std::filesystem::remove(mnt / "prefs.sqlite-wal");
      std::filesystem::remove(mnt / "prefs.sqlite-shm");
      // Fill it all, then free what is asked for.
      fill_up(mnt / "fill");
      const auto full = std::filesystem::file_size(mnt / "fill");
      std::filesystem::resize_file(mnt / "fill", full - std::stoul(free_kb) * 1024);
      log.clear();
      auto store = PrefStore::open(f, log);
      expect_read_as_it_is(*store, log, "disk I/O error");
    }
    std::system(("umount " + mnt.string()).c_str());
    return;
  }
  make_store(file);
  test::Child child([&](const test::Child::Tell&) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &none);
    ks::Log child_log;
    child_log.echo = false;
    auto store = PrefStore::open(file, child_log);
    ::_exit(store->read_only() && store->get_int("199") == 199 && !store->set_int("a", 1) ? 0 : 1);
  });
  ASSERT_TRUE(child.started());
  const int status = child.wait();
  ASSERT_NE(status, -1) << "not waited for";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A write that the disk refuses (here: the file-size limit, which acts like a full disk)
// is logged and reported, never thrown, and the store keeps what it had.
TEST_F(PrefsTest, FailedWriteIsLoggedAndLosesNothing) {
  {
    auto store = open();
    store->set_int("kept", 42);
  }
  test::Child child([&](const test::Child::Tell&) {
    ks::Log child_log;
    child_log.echo = false;
    auto store = PrefStore::open(file, child_log);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    const bool wrote = store->set_string("big", std::string(200000, 'x'));
    int code = 0;
    if (wrote) code |= 1;
    if (child_log.lines().size() != 1) code |= 2;
    if (store->get_string("big") != "") code |= 4;
    if (store->get_int("kept") != 42) code |= 8;
    ::_exit(code);
  });
  ASSERT_TRUE(child.started());
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 wrote, 2 log lines, 4 value seen, 8 lost";
  auto store = open();
  EXPECT_EQ(store->get_int("kept"), 42);
  EXPECT_EQ(store->get_string("big"), "");
  EXPECT_TRUE(log.lines().empty());
}

// A group of writes that the disk refuses half-way is not written at all: one log line, and
// the store keeps what it had.
TEST_F(PrefsTest, GroupOfWritesIsStoredWholeOrNotAtAll) {
  {
    auto store = open();
    const PrefStore::Write group[] = {{"a", 1}, {"b", std::string("two")}, {"a", 3}};
    EXPECT_TRUE(store->set_all(group));
    EXPECT_EQ(store->get_int("a"), 3) << "later writes of a group win";
    EXPECT_EQ(store->get_string("b"), "two");
    EXPECT_TRUE(store->set_all({}));
  }
  test::Child child([&](const test::Child::Tell&) {
    ks::Log child_log;
    child_log.echo = false;
    auto store = PrefStore::open(file, child_log);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    const PrefStore::Write group[] = {
        {"a", 4}, {"c", 5}, {"big", std::string(200000, 'x')}, {"d", 6}};
    int code = 0;
    if (store->set_all(group)) code |= 1;
    if (child_log.lines().size() != 1) code |= 2;
    if (store->get_int("a") != 3 || store->get_int("c") != 0 || store->get_int("d") != 0) code |= 4;
    ::_exit(code);
  });
  ASSERT_TRUE(child.started());
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 wrote, 2 log lines, 4 part of the group seen";
  auto store = open();
  EXPECT_EQ(store->get_int("a"), 3);
  EXPECT_EQ(store->get_int("c"), 0);
  EXPECT_EQ(store->get_string("big"), "");
}

// Runs `body` in a child process that cannot write what its owner made read-only: root, who
// may write anything, becomes an unprivileged user first. Returns the child's exit code.
int as_unprivileged_child(const std::function<int()>& body) {
  test::Child child([&](const test::Child::Tell&) {
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(101);
    ::_exit(body());
  });
  if (!child.started()) return 100;
  const int status = child.wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

std::vector<std::string> folder_listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A store that can be read but not written shows its progress; every write fails with one
// log line and changes nothing; no file is made beside it, so once the permission is back
// the store opens and writes as before.
TEST_F(PrefsTest, ReadOnlyStoreIsReadAsItIsAndLeavesNothingBehind) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    fs::perms file_perms, dir_perms;
  };
  const Case cases[] = {
      {"read-only file", fs::perms(0444), fs::perms(0777)},
      {"read-only folder", fs::perms(0666), fs::perms(0555)},
      {"both", fs::perms(0444), fs::perms(0555)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir case_dir;
    const auto f = case_dir / "prefs.sqlite";
    make_store(f);
    fs::permissions(f, c.file_perms);
    fs::permissions(case_dir.path(), c.dir_perms);
    const int code = as_unprivileged_child([&] {
      ks::Log child_log;
      child_log.echo = false;
      auto store = PrefStore::open(f, child_log);
      int bits = 0;
      if (store->in_memory() || !store->read_only()) bits |= 1;
      if (store->get_int("150") != 150 || store->get_string("keyboard_num") != "@1" ||
          store->entries().size() != 201)
        bits |= 2;
      if (child_log.lines().size() != 1) bits |= 4;  // the notice that changes are not kept
      const PrefStore::Write group[] = {{"150", 7}, {"new", 8}};
      if (store->set_int("150", 9) || store->set_string("keyboard_num", "@2") ||
          store->set_all(group))
        bits |= 8;
      if (child_log.lines().size() != 4) bits |= 16;  // one line per write
      if (store->get_int("150") != 150 || store->get_int("new") != 0) bits |= 32;
      return bits;
    });
    fs::permissions(case_dir.path(), fs::perms(0755));
    fs::permissions(f, fs::perms(0644));
    EXPECT_EQ(code, 0) << "bits: 1 not read-only, 2 progress not shown, 4 open lines, "
                          "8 a write succeeded, 16 write lines, 32 a write was seen";
    EXPECT_EQ(folder_listing(case_dir.path()), std::vector<std::string>{"prefs.sqlite"});

    log.clear();
    auto store = PrefStore::open(f, log);
    EXPECT_FALSE(store->read_only());
    EXPECT_EQ(store->get_int("150"), 150);
    EXPECT_TRUE(store->set_int("150", 9));
    store.reset();
    EXPECT_EQ(PrefStore::open(f, log)->get_int("150"), 9);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front().text;
  }
}

// An earlier session left a -shm file that cannot be written beside a store that now can
// be: it must not keep the store read-only.
TEST_F(PrefsTest, UnwritableLeftoverShmFileDoesNotKeepTheStoreReadOnly) {
  namespace fs = std::filesystem;
  make_store(file);
  fs::path shm = file;
  shm += "-shm";
  write_bytes(shm, std::string(32768, '\0'));
  fs::permissions(shm, fs::perms(0444));
  fs::permissions(file, fs::perms(0666));
  fs::permissions(dir.path(), fs::perms(0777));
  const int code = as_unprivileged_child([&] {
    ks::Log child_log;
    child_log.echo = false;
    auto store = PrefStore::open(file, child_log);
    int bits = 0;
    if (store->read_only() || store->in_memory()) bits |= 1;
    if (!store->set_int("150", 9)) bits |= 2;
    if (store->get_int("150") != 9) bits |= 4;
    return bits;
  });
  fs::permissions(dir.path(), fs::perms(0755));
  EXPECT_EQ(code, 0) << "bits: 1 opened read-only, 2 write failed, 4 write not seen";
  EXPECT_EQ(open()->get_int("150"), 9);
}

// --- The store's layout version ---------------------------------------------------------

// Runs SQL on a store file directly, as another program (or an older build) would.
void exec_sql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// The first column of the first row of a query on a store file, as text ("" for no row, "error"
// when the query fails).
std::string query_sql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out = "error";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
      const int rc = sqlite3_step(s);
      if (rc == SQLITE_ROW)
        out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      else if (rc == SQLITE_DONE)
        out = "";
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return out;
}

std::string recorded_version(const std::filesystem::path& file) {
  return query_sql(file, "SELECT group_concat(version) FROM store_layout");
}

// A store as every build made it before the layout was recorded: the prefs table alone.
void make_unversioned_store(const std::filesystem::path& file) {
  exec_sql(file,
           "PRAGMA journal_mode=WAL;"
           "CREATE TABLE prefs(key TEXT PRIMARY KEY NOT NULL,"
           " type TEXT NOT NULL CHECK (type IN ('int', 'string')), value NOT NULL) WITHOUT ROWID;"
           "INSERT INTO prefs VALUES ('keyboard_num', 'string', '@1'), ('now_key_num', 'int', 30),"
           " ('30@1', 'int', 1), ('count_back_time', 'string', '2026-01-02 03:04:05');"
           "PRAGMA application_id = 12345");
}

// A synthetic version 0: the entries in a table of another shape, integers only.
void make_version0_store(const std::filesystem::path& file) {
  exec_sql(
      file,
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE store_layout(version INTEGER NOT NULL); INSERT INTO store_layout VALUES (0);"
      "CREATE TABLE old_prefs(name TEXT PRIMARY KEY, number INTEGER);"
      "INSERT INTO old_prefs VALUES ('now_key_num', 30), ('30', 1), ('already_collected_key_num', "
      "1)");
}

// Version 0 to 1: the entries move into today's prefs table.
constexpr std::string_view kStep0 =
    "CREATE TABLE prefs(key TEXT PRIMARY KEY NOT NULL,"
    " type TEXT NOT NULL CHECK (type IN ('int', 'string')), value NOT NULL) WITHOUT ROWID;"
    "INSERT INTO prefs SELECT name, 'int', number FROM old_prefs; DROP TABLE old_prefs";
const std::vector<PrefStore::Entry> kMigrated = {
    {"30", PrefStore::Type::integer, "1"},
    {"already_collected_key_num", PrefStore::Type::integer, "1"},
    {"now_key_num", PrefStore::Type::integer, "30"}};

TEST_F(PrefsTest, AStoreMadeBeforeTheLayoutWasRecordedIsVersionOneAndKeepsEverything) {
  make_unversioned_store(file);
  const std::vector<PrefStore::Entry> before = {
      {"30@1", PrefStore::Type::integer, "1"},
      {"count_back_time", PrefStore::Type::string, "2026-01-02 03:04:05"},
      {"keyboard_num", PrefStore::Type::string, "@1"},
      {"now_key_num", PrefStore::Type::integer, "30"}};
  {
    auto store = open();
    EXPECT_FALSE(store->stand_in());
    EXPECT_EQ(store->entries(), before);
    EXPECT_EQ(store->get_int("now_key_num"), 30);
  }
  EXPECT_EQ(recorded_version(file), "1");
  EXPECT_EQ(query_sql(file, "PRAGMA application_id"), "12345") << "the store's identity stays";
  EXPECT_EQ(open()->entries(), before);
  // A new store records the version from the start; an in-memory one too.
  test::TempDir fresh;
  EXPECT_TRUE(PrefStore::open(fresh / "prefs.sqlite", log)->set_int("a", 1));
  EXPECT_EQ(recorded_version(fresh / "prefs.sqlite"), "1");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(ks::current_layout().version, 1);
  EXPECT_TRUE(ks::current_layout().steps.empty());
}

// Older stores are brought up to date step by step, in the order of their versions, whatever
// the order of the table; a store that needs no step runs none.
TEST_F(PrefsTest, AnOlderLayoutIsBroughtUpToDateStepByStep) {
  const ks::LayoutStep chain[] = {
      {2, "UPDATE prefs SET value = value || 'c' WHERE type = 'string'"},
      {0, kStep0},
      {1,
       "INSERT INTO prefs VALUES ('s', 'string', 'a'); UPDATE prefs SET value = value || 'b'"
       " WHERE type = 'string'"},
  };
  const ks::LayoutStep fails[] = {{1, "SELECT * FROM no_such_table"}};
  const ks::LayoutStep from_one[] = {
      {1, "UPDATE prefs SET value = value + 100 WHERE type = 'int'"}};
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path&);
    ks::Layout layout;
    std::vector<PrefStore::Entry> want;
  };
  auto with_s = [](std::string v) {
    std::vector<PrefStore::Entry> e = kMigrated;
    e.push_back({"s", PrefStore::Type::string, std::move(v)});
    return e;
  };
  const Case cases[] = {
      {"version 0 to 1", make_version0_store, {1, std::span(chain).subspan(1, 1)}, kMigrated},
      {"version 0 to 3", make_version0_store, {3, chain}, with_s("abc")},
      {"version 1 to 3",
       [](const std::filesystem::path& f) {
         make_version0_store(f);
         exec_sql(f, std::string(kStep0) + "; UPDATE store_layout SET version = 1");
       },
       {3, chain},
       with_s("abc")},
      {"unrecorded (1) to 2",
       make_unversioned_store,
       {2, from_one},
       {{"30@1", PrefStore::Type::integer, "101"},
        {"count_back_time", PrefStore::Type::string, "2026-01-02 03:04:05"},
        {"keyboard_num", PrefStore::Type::string, "@1"},
        {"now_key_num", PrefStore::Type::integer, "130"}}},
      {"a new store is made at the current version",
       [](const std::filesystem::path&) {},
       {2, fails},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir d;
    const auto f = d / "prefs.sqlite";
    c.make(f);
    log.clear();
    {
      auto store = PrefStore::open(f, log, c.layout);
      EXPECT_FALSE(store->stand_in());
      EXPECT_EQ(store->entries(), c.want);
      EXPECT_TRUE(store->set_int("after", 1));
    }
    EXPECT_TRUE(log.lines().empty()) << log.lines().front().text;
    EXPECT_EQ(recorded_version(f), std::to_string(c.layout.version));
    // Reopened, nothing runs again.
    auto want = c.want;
    want.insert(std::lower_bound(want.begin(), want.end(),
                                 PrefStore::Entry{"after", PrefStore::Type::integer, "1"},
                                 [](const auto& a, const auto& b) { return a.key < b.key; }),
                {"after", PrefStore::Type::integer, "1"});
    EXPECT_EQ(PrefStore::open(f, log, c.layout)->entries(), want);
    EXPECT_TRUE(log.lines().empty());
  }
}

// A layout this build cannot use is refused with one line and left as it is, byte for byte
// and with nothing made beside it: the session runs on a store in memory, and the prefs
// tool reads nothing.
TEST_F(PrefsTest, ALayoutThisBuildCannotUseIsRefusedAndLeftAsItIs) {
  namespace fs = std::filesystem;
  const ks::LayoutStep failing[] = {
      {0,
       "CREATE TABLE prefs(key TEXT PRIMARY KEY NOT NULL, type TEXT NOT NULL, value NOT NULL)"
       " WITHOUT ROWID; INSERT INTO prefs SELECT name, 'int', number FROM old_prefs;"
       " DROP TABLE old_prefs; SELECT no_such_function()"},
  };
  struct Case {
    const char* name;
    void (*make)(const fs::path&);
    ks::Layout layout;
    std::string why;
  };
  const Case cases[] = {
      {"newer",
       [](const fs::path& f) {
         make_store(f);
         exec_sql(f, "UPDATE store_layout SET version = 2");
       },
       ks::current_layout(),
       "has a newer layout (version 2, this build's is 1): it was made by a newer Keyswarm"},
      {"newer, with its write-ahead log beside it",
       [](const fs::path& f) {
         make_store(f);
         exec_sql(f, "UPDATE store_layout SET version = 7");
         // A newer build's killed writer: the change is in the log, not yet in the file.
         test::Child writer([&](const test::Child::Tell&) {
           sqlite3* db = nullptr;
           sqlite3_open(f.c_str(), &db);
           sqlite3_exec(db, "UPDATE prefs SET value = 5 WHERE key = '5'", nullptr, nullptr,
                        nullptr);
           ::_exit(0);
         });
         writer.wait();
       },
       ks::current_layout(),
       "has a newer layout (version 7, this build's is 1): it was made by a newer Keyswarm"},
      {"older with no way up", make_version0_store, ks::current_layout(),
       "has an older layout (version 0, this build's is 1) that this build has no way to bring "
       "up to date"},
      {"a step that fails half-way",
       make_version0_store,
       {1, failing},
       "updating its layout from version 0 to 1 failed (SQL logic error (no such function: "
       "no_such_function))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir d;
    const auto f = d / "prefs.sqlite";
    c.make(f);
    const auto listing = folder_listing(d.path());
    std::map<std::string, std::string> bytes;
    for (const auto& name : listing) bytes[name] = file_bytes(d / name);
    log.clear();
    {
      auto store = PrefStore::open(f, log, c.layout);
      EXPECT_TRUE(store->stand_in());
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0].text, "prefs: store file '" + f.string() + "' " + c.why +
                                         "; it is left as it is and the progress of this "
                                         "session will not be kept");
      EXPECT_TRUE(store->set_int("now_key_num", 3));  // in memory only
    }
    log.clear();
    EXPECT_EQ(PrefStore::open_to_read(f, log), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].text.find("layout"), std::string::npos) << log.lines()[0].text;
    EXPECT_EQ(folder_listing(d.path()), listing);
    // (The -shm file is SQLite's index of the log, which every reader updates.)
    for (const auto& name : listing) {
      if (!name.ends_with("-shm")) {
        EXPECT_TRUE(file_bytes(d / name) == bytes[name]) << name;
      }
    }
  }
  // The failed step left version 0 and its data whole: a working step then takes it up.
  test::TempDir d;
  make_version0_store(d / "prefs.sqlite");
  PrefStore::open(d / "prefs.sqlite", log, {1, failing});
  EXPECT_EQ(recorded_version(d / "prefs.sqlite"), "0");
  const ks::LayoutStep good[] = {{0, kStep0}};
  log.clear();
  EXPECT_EQ(PrefStore::open(d / "prefs.sqlite", log, {1, good})->entries(), kMigrated);
  EXPECT_TRUE(log.lines().empty());
}

// A child brings a version 0 store up to version 2 (a long first step, a short second one)
// and is killed at a random moment: the store is always whole at version 0, 1 or 2 with
// exactly that version's data, and the next start finishes the way up.
TEST_F(PrefsTest, AKillWhileTheLayoutIsBroughtUpToDateLeavesAWholeVersion) {
  namespace fs = std::filesystem;
  // The first step also writes and drops a few megabytes, so its transaction spills pages
  // into the write-ahead log before it commits.
  const std::string long_step =
      std::string(kStep0) +
      "; CREATE TABLE scratch(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
      " WHERE i < 200000) INSERT INTO scratch SELECT randomblob(32) FROM n; DROP TABLE scratch";
  const ks::LayoutStep steps[] = {{0, long_step},
                                  {1, "UPDATE prefs SET value = value + 100 WHERE type = 'int'"}};
  const ks::Layout layout{2, steps};
  const fs::path pristine = dir / "v0.sqlite";
  make_version0_store(pristine);
  // How long the whole way up takes here, to spread the kills over it.
  auto restore = [&] {
    for (const char* tail : {"", "-wal", "-shm"}) fs::remove(file.string() + tail);
    fs::copy_file(pristine, file);
  };
  restore();
  const auto t0 = std::chrono::steady_clock::now();
  PrefStore::open(file, log, layout);
  const int full_us = static_cast<int>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count());
  ASSERT_EQ(recorded_version(file), "2");

  std::mt19937 rng(99);
  int killed_mid_step = 0;
  for (int round = 0; round < 20; ++round) {
    restore();
    test::Child child([&](const test::Child::Tell& tell) {
      tell(1);
      ks::Log quiet;
      quiet.echo = false;
      PrefStore::open(file, quiet, layout);
      for (;;) ::pause();  // never closes the store: the kill ends it
    });
    int go = 0;
    ASSERT_TRUE(child.next(go));
    ::usleep(std::uniform_int_distribution<int>(0, full_us * 5 / 4)(rng));
    child.stop();

    // The log as the kill left it, before anything here opens the store.
    const std::string wal = file.string() + "-wal";
    const bool log_written = fs::exists(wal) && fs::file_size(wal) > 0;
    const std::string version = recorded_version(file);
    if (version == "0" && log_written) ++killed_mid_step;
    const std::string old_data =
        query_sql(file,
                  "SELECT group_concat(e) FROM (SELECT name || '=' || number AS e FROM old_prefs"
                  " ORDER BY name)");
    const std::string data = query_sql(file, "SELECT group_concat(key || '=' || value) FROM prefs");
    if (version == "0") {
      EXPECT_EQ(old_data, "30=1,already_collected_key_num=1,now_key_num=30") << round;
      EXPECT_EQ(data, "error") << "no prefs table at version 0";
    } else if (version == "1") {
      EXPECT_EQ(data, "30=1,already_collected_key_num=1,now_key_num=30") << round;
    } else {
      EXPECT_EQ(version, "2") << round;
      EXPECT_EQ(data, "30=101,already_collected_key_num=101,now_key_num=130") << round;
    }
    EXPECT_EQ(query_sql(file, "SELECT count(*) FROM sqlite_master WHERE name = 'scratch'"), "0");
    EXPECT_EQ(query_sql(file, "PRAGMA integrity_check"), "ok");
    // The next start goes the rest of the way.
    log.clear();
    EXPECT_EQ(PrefStore::open(file, log, layout)->get_int("now_key_num"), 130) << round;
    EXPECT_TRUE(log.lines().empty()) << round;
  }
  EXPECT_GT(killed_mid_step, 0) << "no kill came in the middle of the long step";
}

}  // namespace
