// `keyswarm export FILE` and `keyswarm import FILE`, through the binary: a round trip of three
// sets with painted faces and the body, and files that are refused with the progress left
// exactly as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/texture.h"
#include "platform/png.h"
#include "platform/prefs.h"
#include "platform/progress_file.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Creates no folders, so the tests run `set` on a data folder before they write files into it.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A face PNG of one colour, different for every seed.
std::string face_png(int seed, int width = 64) {
  // Red depends only on the seed, modulo 256 (seed 2 gives 74, seed 50 gives 58), while green
  // changes with the column and blue with the row, so swapped faces would not compare equal.
  ks::Texture t(width, 32, false);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < width; ++x)
      t.set_pixel(x, y,
                  {static_cast<std::uint8_t>(seed * 37), static_cast<std::uint8_t>(x * 4 + seed),
                   static_cast<std::uint8_t>(y * 8), 255});
  const std::vector<std::uint8_t> bytes = ks::encode_png(t);
  return std::string(bytes.begin(), bytes.end());
}

// One ustar entry as the game writes them, with a size field that may lie.
std::string tar_entry(const std::string& name, const std::string& bytes,
                      std::optional<std::uint64_t> claimed_size = std::nullopt) {
  std::array<char, 512> h{};
  std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  // Writes v as width - 1 octal digits, filled from the right with leading zeros. The last byte of
  // the field is left alone, which is a NUL in the zeroed header: size 9 in a field of 12 becomes
  // 00000000011.
  auto octal = [&](std::size_t at, std::size_t width, std::uint64_t v) {
    std::string digits(width - 1, '0');
    for (std::size_t i = width - 1; i-- > 0; v >>= 3) digits[i] = static_cast<char>('0' + (v & 7));
    std::memcpy(h.data() + at, digits.data(), width - 1);
  };
  octal(100, 8, 0644);
  octal(108, 8, 0);
  octal(116, 8, 0);
  // A claimed size changes only the header; the bytes appended and their padding still follow the
  // real length, so an entry can announce 17 MiB and carry nothing.
  octal(124, 12, claimed_size.value_or(bytes.size()));
  octal(136, 12, 0);
  h[156] = '0';
  std::memcpy(h.data() + 257, "ustar", 6);
  std::memcpy(h.data() + 263, "00", 2);
  // The checksum is defined over a header whose own checksum field holds eight spaces, so they go
  // in before the sum, and the other fields must be complete by then.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  // Width 7 puts six digits at 148 to 153 and leaves two of the spaces behind them.
  octal(148, 7, sum);
  std::string out(h.data(), h.size());
  out += bytes;
  // Pads to whole 512-byte blocks: 9 bytes get 503 zeros. The outer modulo gives 0 instead of 512
  // when the data is empty or already fills its blocks; otherwise a zero block would stand where
  // the next header belongs.
  out.append((512 - bytes.size() % 512) % 512, '\0');
  return out;
}
const std::string kEnd(1024, '\0');

std::string manifest(int version, int entries, int faces) {
  return "{\"format\": \"keyswarm-progress\", \"version\": " + std::to_string(version) +
         ", \"entries\": " + std::to_string(entries) + ", \"faces\": " + std::to_string(faces) +
         "}\n";
}
const std::string kOnePref = "[{\"key\": \"0\", \"type\": \"int\", \"value\": 1}]\n";

class ProgressFile : public ::testing::Test {
 protected:
  // stderr is merged into the output, so the tests can match messages wherever they are printed.
  // Paths go to the shell unquoted and must hold no spaces.
  test::CommandResult keyswarm(const fs::path& data, const std::string& args) {
    return test::shell(std::string(KS_KEYSWARM_BIN) + " --data-dir " + data.string() + " " + args +
                       " 2>&1");
  }
  void set(const fs::path& data, const std::string& args) {
    // A failed ASSERT leaves only this helper: the test is marked failed, but the caller goes on.
    const auto r = keyswarm(data, "prefs set " + args);
    ASSERT_EQ(r.code, 0) << args << ": " << r.out;
  }
  // The store as the prefs command dumps it, and every file of the folder with its bytes.
  struct Snapshot {
    std::string prefs;
    std::map<std::string, std::string> files;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot(const fs::path& data) {
    Snapshot s{keyswarm(data, "prefs dump").out, {}};
    for (const auto& e : fs::directory_iterator(data)) {
      const std::string name = e.path().filename().string();
      // The database is compared through the dump, since equal entries need not give equal SQLite
      // bytes; the prefix also skips side files such as a journal.
      if (name.rfind("prefs.sqlite", 0) != 0) s.files[name] = read_file(e.path());
    }
    return s;
  }
  // Three sets: the first complete but for a few keys, the second with some keys and the
  // body painted, the third (the current one) just begun.
  void make_three_sets(const fs::path& data) {
    set(data, "keyboard_num_total 2");
    set(data, "--string keyboard_num @2");
    set(data, "now_key_num 83");
    set(data, "--string count_back_time 13412345678");
    // Each set adds five entries, 15 in all. With the four above and 83@1 that makes the 20 store
    // entries the export reports.
    for (const std::string suffix : {"", "@1", "@2"}) {
      set(data, "already_collected_key_num" + suffix + " 3");
      set(data, "now_collecting_key_num" + suffix + " 4");
      for (int k : {0, 7, 82}) set(data, std::to_string(k) + suffix + " 1");
    }
    set(data, "83@1 1");
    // Seeds 1 to 6 make the six faces distinct. 83 is the body, whose image is 96 pixels wide
    // instead of 64.
    int seed = 1;
    for (const std::string name : {"0", "7", "82", "0@1", "83@1", "7@2"})
      write_file(data / name, face_png(seed++, name == "83@1" ? 96 : 64));
    write_file(data / "window.json", "{\"x\": 1, \"y\": 2, \"width\": 540, \"height\": 960}\n");
  }
  // Shows what an import leaves beside the data folder. The folder needs a parent of its own for
  // this, hence `homes` in the paths of the tests that call it.
  std::vector<std::string> siblings(const fs::path& data) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data.parent_path()))
      if (e.path() != data) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  test::TempDir tmp;
};

TEST_F(ProgressFile, ThreeSetsWithPaintedFacesAndTheBodyComeBackAsTheyWere) {
  const fs::path from = tmp / "from", to = tmp / "homes" / "to", file = tmp / "progress.tar";
  make_three_sets(from);
  const auto ex = keyswarm(from, "export " + file.string());
  ASSERT_EQ(ex.code, 0) << ex.out;
  EXPECT_EQ(ex.out, "exported 20 store entries and 6 painted faces to " + file.string() + "\n");

  // The other computer has progress of its own, and its own window place.
  set(to, "0 1");
  write_file(to / "0", face_png(50));
  write_file(to / "window.json", "{\"x\": 9, \"y\": 9, \"width\": 600, \"height\": 900}\n");
  const Snapshot before = snapshot(to);
  const auto im = keyswarm(to, "import " + file.string());
  ASSERT_EQ(im.code, 0) << im.out;
  const fs::path aside = tmp / "homes" / "to.before-import-1";
  EXPECT_EQ(im.out, "imported 20 store entries and 6 painted faces from " + file.string() +
                        "; the previous progress is kept in " + aside.string() + "\n");

  Snapshot expected = snapshot(from);
  expected.files["window.json"] = before.files.at("window.json");  // the folder's own stays
  EXPECT_EQ(snapshot(to), expected);
  // The kept folder equals the earlier state in full, its window.json included, though that file
  // also stays in the folder in use.
  EXPECT_EQ(snapshot(aside), before);
  EXPECT_EQ(siblings(to), std::vector<std::string>{"to.before-import-1"});  // no stage left

  // A second export replaces the first; a second import keeps the first import aside too.
  ASSERT_EQ(keyswarm(to, "export " + file.string()).code, 0);
  ASSERT_EQ(keyswarm(to, "import " + file.string()).code, 0);
  EXPECT_EQ(snapshot(to), expected);
  EXPECT_EQ(siblings(to), (std::vector<std::string>{"to.before-import-1", "to.before-import-2"}));
}

// The store an import writes records today's layout; a store of a newer layout (a newer
// game's) is neither read nor exported, and an import keeps it aside as it was.
TEST_F(ProgressFile, AnImportWritesTodaysLayoutAndKeepsANewerStoreAsideAsItWas) {
  const fs::path from = tmp / "from", to = tmp / "to", file = tmp / "p.tar";
  make_three_sets(from);
  ASSERT_EQ(keyswarm(from, "export " + file.string()).code, 0);
  set(to, "0 1");
  // Runs one statement and steps it once, enough to finish an UPDATE or to reach the first row of
  // a SELECT. Its ASSERTs return from the lambda only, which therefore must return void.
  auto exec = [](const fs::path& store, const char* sql, std::string* out = nullptr) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied first.
    if (sqlite3_step(s) == SQLITE_ROW && out != nullptr)
      *out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
  };
  exec(ks::prefs_path(to), "UPDATE store_layout SET version = 2");
  const std::string newer = read_file(ks::prefs_path(to));

  const auto dump = keyswarm(to, "prefs dump");
  EXPECT_EQ(dump.code, 1);
  EXPECT_NE(dump.out.find("has a newer layout (version 2, this build's is 1)"), std::string::npos)
      << dump.out;
  const auto ex = keyswarm(to, "export " + (tmp / "q.tar").string());
  EXPECT_EQ(ex.code, 1);
  EXPECT_NE(ex.out.find("the store cannot be read: prefs: cannot read store file"),
            std::string::npos)
      << ex.out;
  EXPECT_FALSE(fs::exists(tmp / "q.tar"));

  const auto im = keyswarm(to, "import " + file.string());
  ASSERT_EQ(im.code, 0) << im.out;
  Snapshot expected = snapshot(from);
  expected.files.erase("window.json");  // the window's place stays on its computer
  EXPECT_EQ(snapshot(to), expected);
  std::string version;
  // group_concat joins the versions of all rows, so "1" also proves that there is a single row;
  // two would give "1,1".
  exec(ks::prefs_path(to), "SELECT group_concat(version) FROM store_layout", &version);
  EXPECT_EQ(version, "1");
  // Compared as bytes because `prefs dump` refuses a store of this layout.
  EXPECT_TRUE(read_file(ks::prefs_path(tmp / "to.before-import-1")) == newer);
}

TEST_F(ProgressFile, ExportLeavesOutFacesThatAreNoPngAndReplacesOnlyProgressFiles) {
  const fs::path data = tmp / "data", file = tmp / "p.tar";
  set(data, "0 1");
  write_file(data / "0", face_png(3));
  write_file(data / "5", "not a png");
  write_file(data / "settings.json", "{\"ads_media_key\": \"secret\"}\n");
  {  // entries only a changed store can hold: text that is no UTF-8
    ks::Log log;
    log.echo = false;
    // The bytes 0xff and 0xfe occur in no valid UTF-8. One entry has a bad key, the other a bad
    // value, which leaves 1 of the 3 entries to export. The block ends before the binary runs, so
    // this handle on the store is gone by then.
    auto store = ks::PrefStore::open(ks::prefs_path(data), log);
    ASSERT_TRUE(store->set_string("bad\xff", "x"));
    ASSERT_TRUE(store->set_string("k", "\xfe"));
  }
  const auto r = keyswarm(data, "export " + file.string());
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.rfind("exported 1 store entries and 1 painted faces", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("left out 2 store entries whose key or text no import would take"),
            std::string::npos)
      << r.out;
  const auto back = keyswarm(tmp / "elsewhere", "import " + file.string());
  EXPECT_EQ(back.code, 0) << back.out;  // what an export writes, an import takes
  EXPECT_NE(r.out.find("left out 1 key image file(s) that are not readable PNGs: 5"),
            std::string::npos)
      << r.out;
  // A tar holds its entries uncompressed, so the text would show in the raw bytes if settings.json
  // had been packed.
  EXPECT_EQ(read_file(file).find("secret"), std::string::npos);  // settings stay home

  const fs::path other = tmp / "notes.txt";
  write_file(other, "the player's own notes\n");
  const auto refused = keyswarm(data, "export " + other.string());
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.out.find("is not a Keyswarm progress file; not replacing it"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(read_file(other), "the player's own notes\n");

  const auto no_folder = keyswarm(data, "export " + (tmp / "no" / "p.tar").string());
  EXPECT_EQ(no_folder.code, 1);
  EXPECT_NE(no_folder.out.find("failed: there is no folder " + (tmp / "no").string()),
            std::string::npos)
      << no_folder.out;
}

TEST_F(ProgressFile, BadFilesAreRefusedWithAClearMessageAndTheProgressUntouched) {
  const fs::path good_from = tmp / "good", good = tmp / "good.tar";
  make_three_sets(good_from);
  ASSERT_EQ(keyswarm(good_from, "export " + good.string()).code, 0);
  const std::string whole = read_file(good);
  // A well-formed start for the cases below: the manifest promises one store entry and one face,
  // and `p` supplies the entry. A case that adds one face thus has matching counts, and only its
  // named defect is left.
  const std::string m = tar_entry("keyswarm-progress.json", manifest(1, 1, 1));
  const std::string p = tar_entry("prefs.json", kOnePref);

  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  // Cutting 1024 bytes removes just the end marker; cutting 1500 takes 476 bytes of the last
  // entry's blocks as well. The oversized entry claims 17 << 20 = 17825792 bytes, above the limit
  // of 16 << 20 = 16777216, and carries none, so the limit has to be reported ahead of the missing
  // data. The wrong type is the number 1 in quotes, which makes it a string.
  const Case cases[] = {
      {"truncated inside a face", whole.substr(0, whole.size() - 1500),
       "it is cut short: the file is truncated"},
      {"truncated at an entry's end", whole.substr(0, whole.size() - 1024),
       "without the end-of-archive marker: the file is truncated"},
      {"an oversized entry", m + p + tar_entry("faces/3", "", std::uint64_t{17} << 20),
       "entry 3 \"faces/3\": 17825792 bytes, more than the limit of 16777216 for it"},
      {"a path that climbs out", m + p + tar_entry("faces/../../evil", face_png(1)) + kEnd,
       "entry 3 \"faces/../../evil\": its path climbs out of the archive"},
      {"a path that starts at the root", m + p + tar_entry("/tmp/evil", face_png(1)) + kEnd,
       "entry 3 \"/tmp/evil\": its path climbs out of the archive"},
      {"a newer format version", tar_entry("keyswarm-progress.json", manifest(2, 1, 0)) + p + kEnd,
       "it was made by a newer Keyswarm (progress format version 2; this one reads version 1)"},
      {"a face that is no PNG", m + p + tar_entry("faces/3", "GIF89a....") + kEnd,
       "entry \"faces/3\": not a readable PNG"},
      {"a name that is no key image", m + p + tar_entry("faces/84", face_png(1)) + kEnd,
       "entry \"faces/84\": not an entry of a progress file"},
      {"no manifest first", p + m + kEnd,
       "its first entry is \"prefs.json\", not keyswarm-progress.json"},
      {"a store entry of the wrong type",
       m + tar_entry("prefs.json", "[{\"key\": \"0\", \"type\": \"int\", \"value\": \"1\"}]") +
           tar_entry("faces/3", face_png(1)) + kEnd,
       "prefs.json entry 0 (\"0\"): value: not a 32-bit integer"},
      {"counts that differ from the manifest", m + p + kEnd,
       "the manifest counts 1 store entries and 1 faces, the file holds 1 and 0"},
      {"not a tar at all", std::string(2048, 'x'), "entry 1: its header is damaged (checksum)"},
  };
  const fs::path data = tmp / "homes" / "data";
  make_three_sets(data);
  // Taken once: the cases share one folder, so a change made by one of them can show in later ones
  // too.
  const Snapshot before = snapshot(data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path bad = tmp / "bad.tar";
    write_file(bad, c.bytes);
    const auto r = keyswarm(data, "import " + bad.string());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("cannot import " + bad.string() + ": ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; the progress is unchanged"), std::string::npos) << r.out;
    EXPECT_EQ(snapshot(data), before);
    EXPECT_TRUE(siblings(data).empty());  // nothing aside, no stage, nothing climbed out
    // Unpacked inside a folder of `homes`, faces/../../evil would land in `homes`, where
    // siblings() sees it; this looks one level higher.
    EXPECT_FALSE(fs::exists(tmp / "evil"));
  }
}

TEST_F(ProgressFile, KeyImageNames) {
  for (const char* ok : {"0", "9", "83", "5@1", "83@2", "12@999999999"})
    EXPECT_TRUE(ks::is_key_image_name(ok)) << ok;
  for (const char* bad : {"", "84", "05", "-1", "5@", "5@0", "5@01", "@1", "5@1@2", "5.png",
                          "12@1000000000", "window.json", "prefs.sqlite"})
    EXPECT_FALSE(ks::is_key_image_name(bad)) << bad;
}

}  // namespace
