// The persistent preference store: 32-bit integers and strings under text keys, kept in
// one SQLite file in the app's data folder.
//
// Every write is its own transaction, committed durably before the call returns (WAL
// journal, synchronous=FULL), so a write is never lost or half-done, even when the
// process is killed at any moment. Writes that belong together go through set_all, one
// transaction for all of them. Reads see earlier writes at once.
//
// Each key holds one value of one type; writing a key with the other type replaces the
// old value and its type. Reading a key with the wrong type gives the default, exactly as
// if the key were absent (the game writes each key with one type only, so a mismatch can
// only come from outside tampering, and "absent" is its safe reading).
//
// Each store carries an identity of its own (a random application id in its header), and
// every write transaction also writes the header's page, so a write-ahead log left beside
// the file by another store's writer is told from the store's own: it is moved aside
// (file-wal.foreign-<n>) with one log line before SQLite could replay it over the
// progress. Closing a writable store checkpoints and truncates its log.
//
// Failures never reach the game as exceptions: a store file that is not a database or
// fails its integrity check is renamed aside (file.corrupt-<n>) with one log line and a
// fresh store is started, and so is a file whose prefs table has another shape (other
// columns or declared types) or that holds a trigger or a view. A store that can be read
// but not written where it is (a read-only file or data folder, a full disk, a lock held by
// another process, a -wal that is no file, a path too long for the journal files) is read
// as it is, with no file made beside it, and each write fails with one log line. A store
// that cannot be opened at all, not even read, is left untouched and the game runs on an
// in-memory store for this session (stand_in()). A write that fails (disk full,
// read-only) is logged and the call returns false.
//
// The store records the version of its layout (the tables and what their rows mean) in a
// table of its own, store_layout, one row. A store file without that table holds today's
// layout, version 1, as every store made before the version was recorded does; opening one
// for writing adds the row. Opening a store of an older version runs the steps of the layout
// history from its version up to the current one, each step in one transaction with its
// version bump, so a kill or a failure in the middle leaves the store at the version of the
// last whole step with that version's data. A store of a newer version than this build knows
// (or an older one that has no way up here) is refused with one log line and left untouched:
// the game then runs on a store in memory (stand_in()) and the prefs tool reads nothing.
// Later layouts keep store_layout's shape, so every build can read the version.
//
// Used on one thread only (the engine's main thread, or a tool's).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/log.h"

namespace ks {

// One step of the store's layout history: the SQL (one or more statements) that turns a
// store of layout version `from` into version from + 1.
struct LayoutStep {
  int from = 0;
  std::string_view sql;
};
// The layout this build writes, and the steps that bring older stores up to it.
struct Layout {
  int version = 1;
  std::span<const LayoutStep> steps;
};
// Today's layout: version 1, the first one recorded, so no steps yet.
const Layout& current_layout();

class PrefStore {
 public:
  enum class Type { integer, string };
  struct Entry {
    std::string key;
    Type type = Type::integer;
    std::string value;  // integers in decimal
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // Opens (or creates) the store file; its folder is created if missing. Never returns
  // null: see the failure rules above.
  static std::unique_ptr<PrefStore> open(const std::filesystem::path& file, Log& log);
  // As open(), with another layout history (tests).
  static std::unique_ptr<PrefStore> open(const std::filesystem::path& file, Log& log,
                                         const Layout& layout);
  // Opens an existing store file for reading only: nothing on disk is created, moved or
  // changed. Returns null, with one log line, when the file cannot be read as a store (or
  // its layout is not the current one: a reader does not migrate).
  static std::unique_ptr<PrefStore> open_to_read(const std::filesystem::path& file, Log& log);
  // A store that lives in memory only (tests, and the fallback when the file is unusable).
  static std::unique_ptr<PrefStore> open_in_memory(Log& log);

  ~PrefStore();
  PrefStore(const PrefStore&) = delete;
  PrefStore& operator=(const PrefStore&) = delete;

  std::int32_t get_int(std::string_view key, std::int32_t def = 0);
  std::string get_string(std::string_view key, std::string_view def = "");
  // Whether anything is stored under the key, of either type and whatever its value: tells
  // a damaged entry (which reads as the default) from an absent one.
  bool has(std::string_view key);
  // True when the value is stored durably; false (and one log line) when the write failed.
  bool set_int(std::string_view key, std::int32_t value);
  bool set_string(std::string_view key, std::string_view value);

  // One entry of a group of writes: an integer or a string under a key.
  struct Write {
    std::string key;
    std::variant<std::int32_t, std::string> value;
  };
  // Writes the whole group in one transaction: after a failure, or a kill at any moment,
  // the store holds all of them or none. True when all are stored durably; false (one log
  // line) when none was written.
  bool set_all(std::span<const Write> writes);

  // All entries, sorted by key (byte order).
  std::vector<Entry> entries();

  // The file behind the store; empty for an in-memory store.
  const std::filesystem::path& file() const { return file_; }
  bool in_memory() const { return file_.empty(); }
  // The log the store writes its failures to.
  Log& log() const { return log_; }
  // Whether the store file could only be opened for reading (every write then fails).
  bool read_only() const { return read_only_; }
  // Whether this is a store in memory standing in for a store file that could not be opened
  // at all (neither written nor read).
  bool stand_in() const { return stand_in_; }

  // The open database and its kept prepared statements (defined with the backend).
  struct Database;
  struct Statements;

 private:
  PrefStore(std::unique_ptr<Database> db, std::filesystem::path file, Log& log,
            std::unique_ptr<Statements> st, bool read_only = false);
  static std::unique_ptr<PrefStore> make_stand_in(Log& log);

  std::unique_ptr<Database> db_;
  std::filesystem::path file_;
  Log& log_;
  std::unique_ptr<Statements> st_;
  bool read_only_ = false;
  bool stand_in_ = false;
};

// "int" or "string", as the dump shows them.
std::string_view type_name(PrefStore::Type type);

// Where the engine and the command line keep the store inside a data folder.
std::filesystem::path prefs_path(const std::filesystem::path& data_dir);

}  // namespace ks
