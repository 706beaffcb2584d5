#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "platform/prefs.h"
#include "platform/storage.h"

namespace ks {

namespace {

constexpr int kBusyTimeoutMs = 2000;

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS prefs("
    " key TEXT PRIMARY KEY NOT NULL,"
    " type TEXT NOT NULL CHECK (type IN ('int', 'string')),"
    " value NOT NULL"
    ") WITHOUT ROWID";
// The layout's version, one row. Its shape stays the same in every later layout.
constexpr const char* kCreateLayoutTable =
    "CREATE TABLE IF NOT EXISTS store_layout(version INTEGER NOT NULL)";
constexpr const char* kSelectOne = "SELECT type, value FROM prefs WHERE key = ?1";
constexpr const char* kUpsert =
    "INSERT INTO prefs(key, type, value) VALUES (?1, ?2, ?3)"
    " ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value";
constexpr const char* kSelectAll = "SELECT key, type, value FROM prefs ORDER BY key";

void close_db(sqlite3* db) {
  if (db != nullptr) sqlite3_close_v2(db);
}

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Resets a kept statement when a call is done with it, so it holds no read lock and no
// bound pointers between calls.
class Reset {
 public:
  explicit Reset(sqlite3_stmt* s) : s_(s) {}
  ~Reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Reset(const Reset&) = delete;
  Reset& operator=(const Reset&) = delete;

 private:
  sqlite3_stmt* s_;
};

// Binds a view as text. The bytes must outlive the step, which they do: every statement is
// stepped and reset within the call that bound it.
int bind_text(sqlite3_stmt* s, int index, std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return SQLITE_TOOBIG;
  return sqlite3_bind_text(s, index, text.data() != nullptr ? text.data() : "",
                           static_cast<int>(text.size()), SQLITE_STATIC);
}

std::string column_text(sqlite3_stmt* s, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  if (p == nullptr) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
}

std::string db_error(sqlite3* db, int rc) {
  std::string msg = sqlite3_errstr(rc);
  if (db != nullptr) {
    const char* detail = sqlite3_errmsg(db);
    if (detail != nullptr && msg != detail) msg += std::string(" (") + detail + ")";
  }
  return msg;
}

bool is_corruption(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

std::string quoted(const std::filesystem::path& p) {
  std::string s("'");
  s.append(p.string()).append("'");
  return s;
}

}  // namespace

struct PrefStore::Database {
  sqlite3* handle = nullptr;
};

struct PrefStore::Statements {
  Stmt select_one, upsert, select_all;
};

namespace {

// Writes one entry with the kept upsert statement; bind_value binds the value (parameter 3).
// Returns the SQLite result (SQLITE_DONE on success).
template <class BindValue>
int write_entry(PrefStore::Statements& st, std::string_view key, std::string_view type,
                BindValue bind_value) {
  sqlite3_stmt* s = st.upsert.get();
  Reset reset(s);
  int rc = bind_text(s, 1, key);
  if (rc == SQLITE_OK) rc = bind_text(s, 2, type);
  if (rc == SQLITE_OK) rc = bind_value(s);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  return rc;
}

int write_one(PrefStore::Statements& st, const PrefStore::Write& w) {
  if (const auto* i = std::get_if<std::int32_t>(&w.value)) {
    const std::int32_t v = *i;
    return write_entry(st, w.key, "int",
                       [v](sqlite3_stmt* s) { return sqlite3_bind_int64(s, 3, v); });
  }
  const std::string& text = std::get<std::string>(w.value);
  return write_entry(st, w.key, "string",
                     [&text](sqlite3_stmt* s) { return bind_text(s, 3, text); });
}

// The result of one attempt to open a store file.
struct Attempt {
  sqlite3* db = nullptr;
  std::unique_ptr<PrefStore::Statements> st;
  bool corrupt = false;  // the file is there but is not a usable store: move it aside
  bool refused = false;  // a layout this build cannot use: leave the file as it is
  std::string error;     // empty on success
};

Attempt fail(Attempt& a, bool corrupt, std::string error) {
  a.st.reset();
  close_db(a.db);
  a.db = nullptr;
  a.corrupt = corrupt;
  a.error = std::move(error);
  return std::move(a);
}

// Gives up on a store whose layout this build cannot use, leaving the file byte for byte as
// it was: a write-ahead log that was there before (the other build's writes) is not
// checkpointed into it on closing, and one made by this connection (empty) is removed.
Attempt refuse(Attempt& a, bool had_wal, std::string error) {
  if (a.db != nullptr && had_wal)
    sqlite3_db_config(a.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  Attempt out = fail(a, false, std::move(error));
  out.refused = true;
  return out;
}

// Runs a statement to its end; hands back the first column of its first row and of all its
// rows (joined by "; ") as text.
int run_for_text(sqlite3* db, const char* sql, std::string* first, std::string* all_rows) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  Stmt s(raw);
  if (rc != SQLITE_OK) return rc;
  bool had_row = false;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    const std::string text = column_text(s.get(), 0);
    if (!had_row && first != nullptr) *first = text;
    if (all_rows != nullptr) {
      if (!all_rows->empty()) all_rows->append("; ");
      all_rows->append(text);
    }
    had_row = true;
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The layout version a store file records. A file without store_layout holds the layout
// every store had before the version was recorded, version 1, or nothing yet (a new file:
// the current layout). Returns an SQLite code; `problem` is set when store_layout holds no
// single version number.
int read_layout_version(sqlite3* db, bool has_prefs, int current, int& version, bool& recorded,
                        std::string& problem) {
  std::string kind;
  int rc = run_for_text(db, "SELECT type FROM sqlite_master WHERE name = 'store_layout'", &kind,
                        nullptr);
  if (rc != SQLITE_OK) return rc;
  recorded = !kind.empty();
  if (!recorded) {
    version = has_prefs ? 1 : current;
    return SQLITE_OK;
  }
  if (kind != "table") {
    problem = "store_layout is a " + quote_for_log(kind, 20) + ", not a table";
    return SQLITE_OK;
  }
  sqlite3_stmt* raw = nullptr;
  rc = sqlite3_prepare_v2(db, "SELECT version FROM store_layout", -1, &raw, nullptr);
  Stmt s(raw);
  if (rc != SQLITE_OK) return rc;
  int rows = 0;
  bool number = false;
  sqlite3_int64 v = 0;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    ++rows;
    number = sqlite3_column_type(s.get(), 0) == SQLITE_INTEGER;
    v = sqlite3_column_int64(s.get(), 0);
  }
  if (rc != SQLITE_DONE) return rc;
  if (rows != 1 || !number || v < 0 || v > INT_MAX)
    problem = "store_layout holds no single version number";
  version = static_cast<int>(v);
  return SQLITE_OK;
}

const LayoutStep* step_from(const Layout& layout, int version) {
  for (const LayoutStep& step : layout.steps)
    if (step.from == version) return &step;
  return nullptr;
}

// Brings a store from `version` up to the layout's, one step per transaction together with
// its version bump (and the count of transactions in the header, see foreign_wal). On a
// failure the step in progress is rolled back: the store keeps the last whole step's
// version and data. Returns the problem, or an empty text.
std::string migrate(sqlite3* db, const Layout& layout, int version) {
  for (; version < layout.version; ++version) {
    const LayoutStep* step = step_from(layout, version);
    const std::string to = std::to_string(version + 1);
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
      rc = sqlite3_exec(db, std::string(step->sql).c_str(), nullptr, nullptr, nullptr);
    std::string count;
    if (rc == SQLITE_OK) rc = run_for_text(db, "PRAGMA user_version", &count, nullptr);
    if (rc == SQLITE_OK) {
      const std::string sql =
          std::string(kCreateLayoutTable) +
          "; DELETE FROM store_layout; INSERT INTO store_layout(version) VALUES (" + to +
          "); PRAGMA user_version = " +
          std::to_string(static_cast<std::int32_t>(
              static_cast<std::uint32_t>(std::atoll(count.c_str())) + 1u));
      rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      const std::string error = db_error(db, rc);
      if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return "updating its layout from version " + std::to_string(version) + " to " + to +
             " failed (" + error + ")";
    }
    storage_written();
  }
  return {};
}

// How a store file is opened.
enum class Mode {
  read_write,  // the normal case: WAL journal, the table made if missing
  read_only,   // the file or its folder cannot be written: read it, make nothing beside it
  to_read,     // the prefs tool's read commands: as read_only, and a file without the prefs
               // table is an empty store
};

// The columns of the prefs table as this store makes them: name, declared type, primary key.
struct Column {
  const char* name;
  const char* type;
  bool key;
};
constexpr Column kColumns[] = {
    {"key", "TEXT", true}, {"type", "TEXT", false}, {"value", "", false}};

// Checks the shape of an existing prefs table: its columns, their declared types (which
// decide how SQLite converts the values stored in them) and the primary key. A table of
// another shape would store values it cannot read back. Returns an SQLite code; `problem`
// is set when the table is of another shape.
int check_table_shape(sqlite3* db, std::string& problem) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "SELECT name, type, pk FROM pragma_table_info('prefs') ORDER BY cid", -1, &raw, nullptr);
  Stmt s(raw);
  if (rc != SQLITE_OK) return rc;
  std::size_t n = 0;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    const std::string name = column_text(s.get(), 0), type = column_text(s.get(), 1);
    const bool key = sqlite3_column_int(s.get(), 2) != 0;
    if (n >= std::size(kColumns) || name != kColumns[n].name ||
        sqlite3_stricmp(type.c_str(), kColumns[n].type) != 0 || key != kColumns[n].key) {
      problem = "the prefs table has another shape (column " + std::to_string(n + 1) + ": " +
                quote_for_log(name, 40) + " " + quote_for_log(type, 40) +
                (key ? " primary key" : "") + ")";
      return SQLITE_OK;
    }
    ++n;
  }
  if (rc != SQLITE_DONE) return rc;
  if (n != std::size(kColumns)) problem = "the prefs table has another shape (too few columns)";
  return SQLITE_OK;
}

// The SQLite URI of a file opened for reading only. "immutable" keeps SQLite from making a
// -shm file (it could not, or it would be left behind with the file's read-only
// permissions); it is used unless a write-ahead log holds writes not yet in the file, which
// only a normal read-only connection sees (and that needs the -shm file; where it cannot be
// had, `immutable` reads the file alone).
std::string read_only_uri(const std::string& file, bool immutable) {
  // An absolute path goes after an empty authority ("file://" + "/dir/..."): a path given
  // as "//dir/..." would otherwise be read as the authority "dir".
  std::string uri = !file.empty() && file.front() == '/' ? "file://" : "file:";
  for (char c : file) {
    if (c == '%' || c == '?' || c == '#') {
      static const char* hex = "0123456789ABCDEF";
      uri += '%';
      uri += hex[static_cast<unsigned char>(c) >> 4];
      uri += hex[static_cast<unsigned char>(c) & 15];
    } else {
      uri += c;
    }
  }
  std::error_code ec;
  const auto wal_size = std::filesystem::file_size(file + "-wal", ec);
  uri += (!immutable && !ec && wal_size > 0) ? "?mode=ro" : "?mode=ro&immutable=1";
  return uri;
}

// SQLite cannot use a directory or a device as its file, and opening a FIFO blocks until
// someone writes into it: the store file must be a regular file, or absent. Returns the
// problem, or an empty text.
std::string not_a_regular_file(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return "not a regular file";
}

Attempt try_open(const std::string& where, const Layout& layout, Mode mode = Mode::read_write,
                 bool immutable = false) {
  Attempt a;
  if (where != ":memory:") {
    if (std::string problem = not_a_regular_file(where); !problem.empty())
      return fail(a, false, problem);
  }
  std::error_code wal_ec;
  const bool had_wal = where != ":memory:" && std::filesystem::exists(where + "-wal", wal_ec);
  int rc = mode != Mode::read_write
               ? sqlite3_open_v2(read_only_uri(where, immutable).c_str(), &a.db,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)
               : sqlite3_open_v2(where.c_str(), &a.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
  if (rc != SQLITE_OK) return fail(a, false, db_error(a.db, rc));
  sqlite3_extended_result_codes(a.db, 1);
  sqlite3_busy_timeout(a.db, kBusyTimeoutMs);

  // The integrity check reads every page, which is cheap for a store of a few hundred
  // entries and is the only way to notice damage before it is read as wrong progress.
  std::string verdict, all;
  rc = run_for_text(a.db, "PRAGMA quick_check", &verdict, &all);
  if (rc != SQLITE_OK) return fail(a, is_corruption(rc), db_error(a.db, rc));
  if (verdict != "ok") return fail(a, true, "integrity check failed: " + all);

  std::string kind;
  rc = run_for_text(a.db, "SELECT type FROM sqlite_master WHERE name = 'prefs'", &kind, nullptr);
  if (rc != SQLITE_OK) return fail(a, is_corruption(rc), db_error(a.db, rc));

  // The layout's version decides what the tables mean, so it is read before anything else
  // looks at them or writes.
  int version = 0;
  bool recorded = false;
  std::string problem;
  rc = read_layout_version(a.db, !kind.empty(), layout.version, version, recorded, problem);
  if (rc != SQLITE_OK) return fail(a, is_corruption(rc), db_error(a.db, rc));
  if (!problem.empty()) return fail(a, true, problem);
  const std::string versions =
      std::to_string(version) + ", this build's is " + std::to_string(layout.version);
  if (version > layout.version)
    return refuse(a, had_wal,
                  "has a newer layout (version " + versions + "): it was made by a newer Keyswarm");
  if (version < layout.version) {
    for (int v = version; v < layout.version; ++v)
      if (step_from(layout, v) == nullptr)
        return refuse(a, had_wal,
                      "has an older layout (version " + versions +
                          ") that this build has no way to bring up to date");
    if (mode != Mode::read_write)
      return refuse(a, had_wal,
                    "has an older layout (version " + versions +
                        ") and is only read here, so it cannot be brought up to date");
  }

  // Anything named prefs but a table of this store's shape means someone else's file: it
  // cannot be used as the store and is moved aside like a damaged one, before anything here
  // changes it. (An older layout is checked once it is brought up to date.)
  auto check_prefs = [&]() -> int {
    if (kind.empty()) return SQLITE_OK;
    if (kind != "table") {
      problem = "prefs is a " + quote_for_log(kind, 20) + ", not a table";
      return SQLITE_OK;
    }
    return check_table_shape(a.db, problem);
  };
  if (version == layout.version) {
    rc = check_prefs();
    if (rc != SQLITE_OK) return fail(a, is_corruption(rc), db_error(a.db, rc));
    if (!problem.empty()) return fail(a, true, problem);
  }
  // A trigger or a view is none of this store's making: a trigger would change the entries
  // behind each write (one that empties the table wipes the progress at every save).
  std::string extra;
  rc = run_for_text(a.db,
                    "SELECT type || ' ' || quote(name) FROM sqlite_master"
                    " WHERE type IN ('trigger', 'view') ORDER BY type, name",
                    &extra, nullptr);
  if (rc != SQLITE_OK) return fail(a, is_corruption(rc), db_error(a.db, rc));
  if (!extra.empty()) return fail(a, true, "the store holds a " + quote_for_log(extra, 60));
  if (mode != Mode::read_write) {
    if (kind.empty() && mode == Mode::to_read) return a;  // no statements: every read is absent
    if (kind.empty()) return fail(a, false, "no prefs table in a file that cannot be written");
  } else {
    // Where WAL is impossible (an in-memory store, a file system without shared memory)
    // SQLite keeps its rollback journal, which with synchronous=FULL is just as safe, only
    // slower.
    rc = run_for_text(a.db, "PRAGMA journal_mode=WAL", nullptr, nullptr);
    if (rc == SQLITE_OK) rc = run_for_text(a.db, "PRAGMA synchronous=FULL", nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(a, is_corruption(rc), db_error(a.db, rc));
    if (version < layout.version) {
      if (std::string failed = migrate(a.db, layout, version); !failed.empty())
        return refuse(a, had_wal, failed);
      rc =
          run_for_text(a.db, "SELECT type FROM sqlite_master WHERE name = 'prefs'", &kind, nullptr);
      if (rc == SQLITE_OK) rc = check_prefs();
      if (rc != SQLITE_OK) return fail(a, is_corruption(rc), db_error(a.db, rc));
      if (!problem.empty()) return fail(a, true, problem);
      recorded = true;
    }
    // A new store, or one made before the layout was recorded: the table and the version
    // row in one transaction.
    if (kind.empty() || !recorded) {
      const std::string make = std::string("BEGIN IMMEDIATE; ") + kCreateTable + "; " +
                               kCreateLayoutTable + "; INSERT INTO store_layout(version) SELECT " +
                               std::to_string(layout.version) +
                               " WHERE NOT EXISTS (SELECT 1 FROM store_layout); COMMIT";
      rc = sqlite3_exec(a.db, make.c_str(), nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) {
        if (sqlite3_get_autocommit(a.db) == 0)
          sqlite3_exec(a.db, "ROLLBACK", nullptr, nullptr, nullptr);
        return fail(a, is_corruption(rc), db_error(a.db, rc));
      }
    }
  }

  a.st = std::make_unique<PrefStore::Statements>();
  const std::pair<Stmt*, const char*> kept[] = {
      {&a.st->select_one, kSelectOne}, {&a.st->upsert, kUpsert}, {&a.st->select_all, kSelectAll}};
  for (const auto& [slot, sql] : kept) {
    sqlite3_stmt* raw = nullptr;
    rc = sqlite3_prepare_v3(a.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    slot->reset(raw);
    if (rc != SQLITE_OK) return fail(a, is_corruption(rc), db_error(a.db, rc));
  }
  return a;
}

// Whether the store can be written where it is: its folder, and the file if there is one.
bool can_write(const std::filesystem::path& file) {
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  if (::access(dir.c_str(), W_OK) != 0) return false;
  return ::access(file.c_str(), F_OK) != 0 || ::access(file.c_str(), W_OK) == 0;
}

// Renames the store file and its journal files to file.corrupt-<n>, n the first free number.
// Returns the new name of the main file, or an error text.
std::pair<std::filesystem::path, std::string> move_aside(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (int n = 1; n < 10000; ++n) {
    fs::path aside = file;
    aside += ".corrupt-" + std::to_string(n);
    if (fs::exists(fs::symlink_status(aside, ec))) continue;
    fs::rename(file, aside, ec);
    if (ec) return {{}, ec.message()};
    for (const char* tail : {"-wal", "-shm", "-journal"}) {
      fs::path from = file, to = aside;
      from += tail;
      to += tail;
      std::error_code ignore;
      if (fs::exists(fs::symlink_status(from, ignore))) fs::rename(from, to, ignore);
    }
    return {aside, {}};
  }
  return {{}, "no free name to move it to"};
}

// A -shm file that cannot be written (made beside a read-only store file by an earlier
// session) would make SQLite open the store read-only forever. It holds only an index of
// the write-ahead log, which SQLite rebuilds, so it is removed.
void remove_stale_shm(const std::filesystem::path& file, Log& log) {
  std::filesystem::path shm = file;
  shm += "-shm";
  if (::access(shm.c_str(), F_OK) != 0 || ::access(shm.c_str(), W_OK) == 0) return;
  if (::unlink(shm.c_str()) == 0)
    log.warning("prefs: removed " + quoted(shm) + ", which could not be written");
}

// --- The store's identity and its write-ahead log ------------------------------------------
//
// SQLite replays whatever write-ahead log lies beside a database file, even one left by a
// writer of another store: its pages would replace this store's progress. Each store
// therefore carries an identity of its own, a random application id in its header (page
// 1), and every write transaction also changes page 1 (the header's user version counts
// the transactions), so every transaction in a log of this store holds a copy of page 1
// with the store's identity. Before the store is opened, the committed transactions of a
// log beside it are read: a copy of page 1 with another identity, or no copy at all, means
// the log is another store's, and it is moved aside (the prefs tool, which only looks,
// leaves it and reads the store file alone). A log is read once, a frame at a time.

std::uint32_t big_endian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// The application id in a database file's header; 0 when there is none (a file of fewer
// than 100 bytes, or a store made before stores had one).
std::uint32_t file_identity(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[100];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
  return big_endian32(header + 68);
}

// The write-ahead log's checksum over `n` bytes (a multiple of 8), carried on from `sum`.
void wal_checksum(const unsigned char* p, std::size_t n, bool big_endian, std::uint32_t sum[2]) {
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint32_t x0, x1;
    if (big_endian) {
      x0 = big_endian32(p + i);
      x1 = big_endian32(p + i + 4);
    } else {
      x0 = std::uint32_t{p[i]} | std::uint32_t{p[i + 1]} << 8 | std::uint32_t{p[i + 2]} << 16 |
           std::uint32_t{p[i + 3]} << 24;
      x1 = std::uint32_t{p[i + 4]} | std::uint32_t{p[i + 5]} << 8 | std::uint32_t{p[i + 6]} << 16 |
           std::uint32_t{p[i + 7]} << 24;
    }
    sum[0] += x0 + sum[1];
    sum[1] += x1 + sum[0];
  }
}

// What the committed transactions of a write-ahead log say about whose log it is.
enum class WalOwner { none, own, other };

// Reads the log the way SQLite recovers it: the header, then frames while their salts
// match the header's and their checksums hold; only transactions ended by a commit frame
// count. A store's log is its own when every committed transaction holds a copy of page 1
// with the store's identity.
WalOwner wal_owner(const std::filesystem::path& wal, std::uint32_t identity) {
  constexpr std::size_t kHeader = 32, kFrameHeader = 24;
  std::ifstream in(wal, std::ios::binary);
  unsigned char h[kHeader];
  if (!in.read(reinterpret_cast<char*>(h), kHeader)) return WalOwner::none;
  const std::uint32_t magic = big_endian32(h);
  if (magic != 0x377f0682 && magic != 0x377f0683) return WalOwner::none;
  const bool big_endian = magic == 0x377f0683;
  const std::uint32_t page_size = big_endian32(h + 8);
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0)
    return WalOwner::none;
  std::uint32_t sum[2] = {0, 0};
  wal_checksum(h, 24, big_endian, sum);
  if (sum[0] != big_endian32(h + 24) || sum[1] != big_endian32(h + 28)) return WalOwner::none;

  // One frame at a time: the memory is one page, whatever the log's length.
  std::vector<unsigned char> frame(kFrameHeader + page_size);
  const unsigned char* f = frame.data();
  bool committed = false, page_one = false, page_one_of_others = false;
  while (
      in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()))) {
    if (big_endian32(f + 8) != big_endian32(h + 16) || big_endian32(f + 12) != big_endian32(h + 20))
      break;
    wal_checksum(f, 8, big_endian, sum);
    wal_checksum(f + kFrameHeader, page_size, big_endian, sum);
    if (sum[0] != big_endian32(f + 16) || sum[1] != big_endian32(f + 20)) break;
    if (big_endian32(f) == 1) {
      if (big_endian32(f + kFrameHeader + 68) == identity)
        page_one = true;
      else
        page_one_of_others = true;
    }
    if (big_endian32(f + 4) != 0) {  // a commit frame ends a transaction
      if (page_one_of_others || !page_one) return WalOwner::other;
      committed = true;
      page_one = false;
    }
  }
  return committed ? WalOwner::own : WalOwner::none;
}

// Moves a write-ahead log of another store aside (file-wal.foreign-<n>), with the index
// file SQLite keeps for it. Returns the new name, or an error text.
std::pair<std::filesystem::path, std::string> move_wal_aside(const std::filesystem::path& wal) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (int n = 1; n < 10000; ++n) {
    fs::path aside = wal;
    aside += ".foreign-" + std::to_string(n);
    if (fs::exists(fs::symlink_status(aside, ec))) continue;
    fs::rename(wal, aside, ec);
    if (ec) return {{}, ec.message()};
    fs::path shm = wal;
    shm.replace_filename(wal.filename().string().substr(0, wal.filename().string().size() - 4) +
                         "-shm");
    fs::remove(shm, ec);
    return {aside, {}};
  }
  return {{}, "no free name to move it to"};
}

std::filesystem::path wal_of(const std::filesystem::path& file) {
  std::filesystem::path wal = file;
  wal += "-wal";
  return wal;
}

// Whether the log beside a store file is another store's (see above); checked before SQLite
// sees it.
bool foreign_wal(const std::filesystem::path& file) {
  const std::filesystem::path wal = wal_of(file);
  struct stat st {};
  if (::lstat(wal.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::uint32_t identity = file_identity(file);
  if (identity == 0) return false;  // a store without an identity yet: nothing to compare with
  return wal_owner(wal, identity) == WalOwner::other;
}

// Gives a store without an identity one, and writes it into the file itself.
int give_identity(sqlite3* db) {
  std::string id;
  int rc = run_for_text(db, "PRAGMA application_id", &id, nullptr);
  if (rc != SQLITE_OK || (id != "0" && !id.empty())) return rc;
  std::uint32_t fresh = 0;
  std::random_device random;
  while (fresh == 0) fresh = random();
  const std::string set =
      "PRAGMA application_id = " + std::to_string(static_cast<std::int32_t>(fresh));
  rc = run_for_text(db, set.c_str(), nullptr, nullptr);
  if (rc == SQLITE_OK) rc = run_for_text(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr);
  return rc;
}

}  // namespace

PrefStore::PrefStore(std::unique_ptr<Database> db, std::filesystem::path file, Log& log,
                     std::unique_ptr<Statements> st, bool read_only)
    : db_(std::move(db)),
      file_(std::move(file)),
      log_(log),
      st_(std::move(st)),
      read_only_(read_only) {}

PrefStore::~PrefStore() {
  st_.reset();  // statements first: the connection closes only when they are finalised
  // Everything into the file and the log emptied, so a clean end leaves no log behind.
  if (db_->handle != nullptr && !file_.empty() && !read_only_)
    sqlite3_exec(db_->handle, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  close_db(db_->handle);
}

std::unique_ptr<PrefStore> PrefStore::open_in_memory(Log& log) {
  Attempt a = try_open(":memory:", current_layout());
  if (!a.error.empty()) log.error("prefs: cannot create an in-memory store: " + a.error);
  return std::unique_ptr<PrefStore>(
      new PrefStore(std::make_unique<Database>(Database{a.db}), {}, log, std::move(a.st)));
}

std::unique_ptr<PrefStore> PrefStore::make_stand_in(Log& log) {
  Attempt mem = try_open(":memory:", current_layout());
  std::unique_ptr<PrefStore> store(
      new PrefStore(std::make_unique<Database>(Database{mem.db}), {}, log, std::move(mem.st)));
  store->stand_in_ = true;
  return store;
}

std::unique_ptr<PrefStore> PrefStore::open(const std::filesystem::path& file, Log& log) {
  return open(file, log, current_layout());
}

std::unique_ptr<PrefStore> PrefStore::open(const std::filesystem::path& file, Log& log,
                                           const Layout& layout) {
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  auto refused = [&](const Attempt& at) {
    log.error("prefs: store file " + quoted(file) + " " + at.error +
              "; it is left as it is and the progress of this session will not be kept");
    return make_stand_in(log);
  };

  if (!can_write(file)) {
    // Another store's log beside it is neither moved nor read.
    Attempt ro = try_open(file.string(), layout, Mode::read_only, foreign_wal(file));
    if (ro.refused) return refused(ro);
    if (ro.error.empty()) {
      log.error("prefs: store file " + quoted(file) +
                " cannot be written; its progress is shown but changes will not be kept");
      return std::unique_ptr<PrefStore>(new PrefStore(std::make_unique<Database>(Database{ro.db}),
                                                      file, log, std::move(ro.st), true));
    }
    if (!ro.corrupt) {
      log.error("prefs: cannot open store file " + quoted(file) + " (" + ro.error +
                "); using a store in memory, progress of this session will not be kept");
      return make_stand_in(log);
    }
    // A damaged file in a writable folder is moved aside below, as always.
  }
  remove_stale_shm(file, log);
  if (foreign_wal(file)) {
    const std::filesystem::path wal = wal_of(file);
    auto [aside, move_error] = move_wal_aside(wal);
    if (move_error.empty()) {
      log.error("prefs: the write-ahead log " + quoted(wal) +
                " belongs to another store; moved it to " + quoted(aside));
    } else {
      // Opened normally, SQLite would replay it: the store file alone is read.
      Attempt ro = try_open(file.string(), layout, Mode::read_only, true);
      if (ro.refused) return refused(ro);
      if (ro.error.empty()) {
        log.error("prefs: the write-ahead log " + quoted(wal) +
                  " belongs to another store and cannot be moved aside (" + move_error +
                  "); the store's progress is shown but changes will not be kept");
        return std::unique_ptr<PrefStore>(new PrefStore(std::make_unique<Database>(Database{ro.db}),
                                                        file, log, std::move(ro.st), true));
      }
      log.error("prefs: the write-ahead log " + quoted(wal) +
                " belongs to another store and cannot be moved aside (" + move_error +
                "); using a store in memory, progress of this session will not be kept");
      return make_stand_in(log);
    }
  }

  Attempt a = try_open(file.string(), layout);
  if (a.error.empty()) {
    give_identity(a.db);  // on failure (a full disk) it is given at a later start
    return std::unique_ptr<PrefStore>(
        new PrefStore(std::make_unique<Database>(Database{a.db}), file, log, std::move(a.st)));
  }
  if (a.refused) return refused(a);

  if (a.corrupt) {
    auto [aside, move_error] = move_aside(file);
    if (move_error.empty()) {
      Attempt fresh = try_open(file.string(), layout);
      if (fresh.error.empty()) {
        give_identity(fresh.db);
        log.error("prefs: store file " + quoted(file) + " is unusable (" + a.error +
                  "); moved it to " + quoted(aside) + " and started a fresh store");
        return std::unique_ptr<PrefStore>(new PrefStore(
            std::make_unique<Database>(Database{fresh.db}), file, log, std::move(fresh.st)));
      }
      a.error += "; moved it to " + quoted(aside) + " but a fresh store failed: " + fresh.error;
    } else {
      a.error += "; cannot move it aside: " + move_error;
    }
  }
  // A store that cannot be written here (a full disk, another process holding it locked,
  // a path too long for its journal files, a -wal that is no file) is read as it is where
  // it can be read, like a read-only file: the progress is shown, and each write fails.
  // A damaged file is never shown as progress.
  // It is not read while a rollback journal says that a writer may be half-way through
  // changing the file.
  std::filesystem::path journal = file;
  journal += "-journal";
  const bool mid_write = std::filesystem::file_size(journal, ec) > 0 && !ec;
  if (!a.corrupt && !mid_write) {
    Attempt ro = try_open(file.string(), layout, Mode::read_only);
    if (!ro.error.empty() && !ro.refused)
      ro = try_open(file.string(), layout, Mode::read_only, true);
    if (ro.error.empty()) {
      log.error("prefs: cannot open store file " + quoted(file) + " for writing (" + a.error +
                "); its progress is shown but changes will not be kept");
      return std::unique_ptr<PrefStore>(new PrefStore(std::make_unique<Database>(Database{ro.db}),
                                                      file, log, std::move(ro.st), true));
    }
  }
  // The file is left as it is, so nothing on disk is lost; this session's progress is not
  // kept.
  log.error("prefs: cannot open store file " + quoted(file) + " (" + a.error +
            "); using a store in memory, progress of this session will not be kept");
  return make_stand_in(log);
}

std::unique_ptr<PrefStore> PrefStore::open_to_read(const std::filesystem::path& file, Log& log) {
  // Looking moves nothing: another store's log is left where it is, and not read.
  const bool foreign = foreign_wal(file);
  if (foreign)
    log.warning("prefs: the write-ahead log " + quoted(wal_of(file)) +
                " belongs to another store; it is left as it is and only the store file is read");
  Attempt a = try_open(file.string(), current_layout(), Mode::to_read, foreign);
  if (a.error.empty())
    return std::unique_ptr<PrefStore>(new PrefStore(std::make_unique<Database>(Database{a.db}),
                                                    file, log, std::move(a.st), true));
  log.error("prefs: cannot read store file " + quoted(file) + " (" + a.error +
            "); it is left as it is");
  return nullptr;
}

std::int32_t PrefStore::get_int(std::string_view key, std::int32_t def) {
  if (!st_) return def;
  sqlite3_stmt* s = st_->select_one.get();
  Reset reset(s);
  int rc = bind_text(s, 1, key);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return def;
  if (rc != SQLITE_ROW) {
    log_.error("prefs: cannot read '" + std::string(key) + "': " + db_error(db_->handle, rc));
    return def;
  }
  if (column_text(s, 0) != "int" || sqlite3_column_type(s, 1) != SQLITE_INTEGER) return def;
  const sqlite3_int64 v = sqlite3_column_int64(s, 1);
  if (v < INT32_MIN || v > INT32_MAX) return def;
  return static_cast<std::int32_t>(v);
}

std::string PrefStore::get_string(std::string_view key, std::string_view def) {
  if (!st_) return std::string(def);
  sqlite3_stmt* s = st_->select_one.get();
  Reset reset(s);
  int rc = bind_text(s, 1, key);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return std::string(def);
  if (rc != SQLITE_ROW) {
    log_.error("prefs: cannot read '" + std::string(key) + "': " + db_error(db_->handle, rc));
    return std::string(def);
  }
  if (column_text(s, 0) != "string" || sqlite3_column_type(s, 1) != SQLITE_TEXT) {
    return std::string(def);
  }
  return column_text(s, 1);
}

bool PrefStore::has(std::string_view key) {
  if (!st_) return false;
  sqlite3_stmt* s = st_->select_one.get();
  Reset reset(s);
  int rc = bind_text(s, 1, key);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  return rc == SQLITE_ROW;
}

bool PrefStore::set_int(std::string_view key, std::int32_t value) {
  return set_all(std::initializer_list<Write>{{std::string(key), value}});
}

bool PrefStore::set_string(std::string_view key, std::string_view value) {
  return set_all(std::initializer_list<Write>{{std::string(key), std::string(value)}});
}

bool PrefStore::set_all(std::span<const Write> writes) {
  if (writes.empty()) return true;
  auto what = [&] {
    std::string keys;
    for (const Write& w : writes) {
      if (keys.size() > 80) {
        keys += ", ...";
        break;
      }
      keys += (keys.empty() ? "'" : ", '") + quote_for_log(w.key, 40) + "'";
    }
    return keys;
  };
  if (!st_) {
    log_.error("prefs: cannot write " + what() + ": no store");
    return false;
  }
  if (read_only_) {
    log_.error("prefs: cannot write " + what() + ": the store file is read-only");
    return false;
  }
  // One transaction for the group, which also counts itself in the header's user version:
  // so every transaction writes page 1, with the store's identity, into the log (see
  // foreign_wal).
  int rc = sqlite3_exec(db_->handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (std::size_t i = 0; rc == SQLITE_OK && i < writes.size(); ++i) {
    rc = write_one(*st_, writes[i]);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  std::string count;
  if (rc == SQLITE_OK) rc = run_for_text(db_->handle, "PRAGMA user_version", &count, nullptr);
  if (rc == SQLITE_OK) {
    const std::string bump =
        "PRAGMA user_version = " + std::to_string(static_cast<std::int32_t>(
                                       static_cast<std::uint32_t>(std::atoll(count.c_str())) + 1u));
    rc = run_for_text(db_->handle, bump.c_str(), nullptr, nullptr);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db_->handle, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    storage_written();
    return true;
  }
  const std::string error = db_error(db_->handle, rc);
  if (sqlite3_get_autocommit(db_->handle) == 0)
    sqlite3_exec(db_->handle, "ROLLBACK", nullptr, nullptr, nullptr);
  log_.error("prefs: cannot write " + what() + ": " + error);
  return false;
}

std::vector<PrefStore::Entry> PrefStore::entries() {
  std::vector<Entry> out;
  if (!st_) return out;
  sqlite3_stmt* s = st_->select_all.get();
  Reset reset(s);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    Entry e;
    e.key = column_text(s, 0);
    e.type = column_text(s, 1) == "int" ? Type::integer : Type::string;
    e.value = column_text(s, 2);
    out.push_back(std::move(e));
  }
  if (rc != SQLITE_DONE) log_.error("prefs: cannot list entries: " + db_error(db_->handle, rc));
  return out;
}

const Layout& current_layout() {
  static const Layout layout{1, {}};
  return layout;
}

std::string_view type_name(PrefStore::Type type) {
  return type == PrefStore::Type::integer ? "int" : "string";
}

std::filesystem::path prefs_path(const std::filesystem::path& data_dir) {
  return data_dir / "prefs.sqlite";
}

}  // namespace ks
