// The crash test's helper (tools/crash_test.sh): writes key image files the way the
// painting's auto-save does, and checks a data folder after the game was killed.
//
//   crash_check save DIR JOURNAL COUNT SEED   saves COUNT faces (0: until killed)
//   crash_check check DIR JOURNAL             checks the folder; exit 1 on any failure
//
// save: each face is a small pattern made from the key number and the save's index; its
// PNG bytes' hash is appended to JOURNAL (outside the data folder, flushed to the disk)
// before the file is replaced, so the journal names every face that may be on the disk.
// After each save "count_back_time" is written, as the painting does.
//
// check: the store opens without being set aside as damaged; per keyboard set the collected
// flags and counters agree ("already_collected_key_num" is the number of keys 0..82 whose
// flag is set, "now_collecting_key_num" one more, at most 83, and no counter is below the
// flags); "now_key_num" names a key whose flag is set once anything was collected; every
// file named as a key image decodes in full and, when the journal knows its name, is byte
// for byte one of the faces written under it (the game's own saves, which the journal does
// not know, are checked for a full decode only); and no other file
// than the store, its journal files, key images and temporary files is in the folder.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/random.h"
#include "platform/files.h"
#include "platform/png.h"
#include "platform/prefs.h"
#include "progress/progress.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFaceSide = 64;  // the size of the faces this helper paints

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// A face that tells its key and save apart: stripes whose colours come from both.
void paint_face(ks::Texture& face, int key, std::uint64_t index) {
  auto px = face.pixels();
  for (int y = 0; y < kFaceSide; ++y)
    for (int x = 0; x < kFaceSide; ++x) {
      const std::uint64_t v = (index * 131 + static_cast<std::uint64_t>(key) * 17 + x / 4) ^ y;
      px[static_cast<std::size_t>(y * kFaceSide + x)] = {
          static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 3),
          static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(255 - (x + y) % 7)};
    }
}

bool append_synced(const fs::path& file, const std::string& line) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                  ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

int save(const fs::path& dir, const fs::path& journal, std::uint64_t count, std::uint64_t seed) {
  ks::Log log;
  log.echo = false;
  ks::DataFolder folder(dir, log);
  auto store = ks::PrefStore::open(ks::prefs_path(dir), log);
  ks::PngEncoder encoder;
  ks::Random random(seed);
  // Keys painted: two ordinary keys and the keyboard body of a set the game's own sessions
  // never reach, so the game's painted faces (checked only for decoding) and these (checked
  // against the journal) never share a name.
  const int keys[] = {0, 1, game::kBodyKey};
  const std::string suffix = "@99";
  ks::Texture face(kFaceSide, kFaceSide);
  // An earlier save killed in the middle of its journal line may have left that line
  // without its end: this save's lines start on a line of their own.
  if (!append_synced(journal, "\n")) {
    std::cerr << "crash_check: cannot write the journal " << journal << "\n";
    return 1;
  }
  for (std::uint64_t i = 0; count == 0 || i < count; ++i) {
    const int key = keys[random.range(0, 3)];
    paint_face(face, key, seed * 1000003 + i);
    const auto bytes = encoder.encode(face);
    const std::string name = game::key_image_name(key, suffix);
    if (!append_synced(journal, name + " " + std::to_string(fnv1a(bytes)) + "\n")) {
      std::cerr << "crash_check: cannot write the journal " << journal << "\n";
      return 1;
    }
    if (!game::save_key_image(folder, key, suffix, face, encoder) ||
        !game::write_count_back_time(*store, std::chrono::system_clock::now())) {
      for (const auto& l : log.lines()) std::cerr << l.text << "\n";
      return 1;
    }
  }
  return 0;
}

// Key number and suffix of a key image file name ("12", "83@2"); nullopt for other names.
std::optional<std::pair<int, std::string>> key_image_of(const std::string& name) {
  const auto at = name.find('@');
  const std::string num = name.substr(0, at);
  const std::string suffix = at == std::string::npos ? "" : name.substr(at);
  if (num.empty() || num.size() > 2 || (num.size() == 2 && num[0] == '0')) return std::nullopt;
  int n = -1;
  const auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
  if (ec != std::errc() || p != num.data() + num.size() || n < 0 || n > game::kBodyKey)
    return std::nullopt;
  if (!game::valid_suffix(suffix)) return std::nullopt;
  return std::make_pair(n, suffix);
}

int check(const fs::path& dir, const fs::path& journal) {
  std::vector<std::string> failures;
  auto fail = [&](std::string what) { failures.push_back(std::move(what)); };

  // The faces each name may hold.
  // A line is "NAME HASH"; one cut short by a kill is skipped (its face was never written,
  // since the file is replaced only after its line is on the disk).
  std::map<std::string, std::set<std::uint64_t>> committed;
  int journal_faces = 0, cut_lines = 0;
  {
    std::ifstream in(journal);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      const auto space = line.find(' ');
      std::uint64_t hash = 0;
      const char* digits = line.data() + (space == std::string::npos ? line.size() : space + 1);
      const char* end = line.data() + line.size();
      const auto [p, ec] = std::from_chars(digits, end, hash);
      if (space == std::string::npos || ec != std::errc() || p != end || p == digits ||
          !key_image_of(line.substr(0, space))) {
        ++cut_lines;
        continue;
      }
      committed[line.substr(0, space)].insert(hash);
      ++journal_faces;
    }
  }

  ks::Log log;
  log.echo = false;
  auto store = ks::PrefStore::open(ks::prefs_path(dir), log);
  if (store->in_memory()) fail("the store did not open");
  for (const auto& l : log.lines()) fail("store: " + l.text);
  const auto entries = store->entries();

  // Every set that has an entry, and the current one.
  std::set<std::string> suffixes{game::current_suffix(*store, log)};
  for (const auto& e : entries)
    if (const auto k = key_image_of(e.key)) suffixes.insert(k->second);
  for (const std::string& s : suffixes) {
    int flags = 0;
    for (int n = 0; n < game::kCollectableKeys; ++n) flags += game::is_collected(*store, n, s);
    const int already = game::collected_count(*store, s);
    const int collecting = store->get_int(std::string(game::kNowCollectingKeyNum) + s);
    const std::string set = "set \"" + s + "\": ";
    if (already < flags || already != flags)
      fail(set + "already_collected_key_num " + std::to_string(already) + " but " +
           std::to_string(flags) + " flags set");
    const int expected = flags == 0 ? 0 : std::min(flags + 1, game::kCollectableKeys);
    if (collecting < flags || collecting != expected)
      fail(set + "now_collecting_key_num " + std::to_string(collecting) + " but " +
           std::to_string(flags) + " flags set");
  }
  const std::string current = game::current_suffix(*store, log);
  bool anything = false;
  for (int n = 0; n <= game::kBodyKey; ++n) anything |= game::is_collected(*store, n, current);
  const int now_key = store->get_int(game::kNowKeyNum);
  if (anything && !game::is_collected(*store, now_key, current))
    fail("now_key_num " + std::to_string(now_key) + " is no collected key");

  // The files.
  ks::DataFolder folder(dir, log);
  const std::string prefs = ks::prefs_path(dir).filename().string();
  int faces = 0, temporaries = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == prefs || name == prefs + "-wal" || name == prefs + "-shm" ||
        name == prefs + "-journal")
      continue;
    if (name.starts_with(".")) {
      ++temporaries;  // a save cut short: never read as a face
      continue;
    }
    if (!key_image_of(name)) {
      fail("unexpected file " + name);
      continue;
    }
    ++faces;
    ks::Log read_log;
    read_log.echo = false;
    const auto bytes = folder.read_all(name);
    ks::Texture face;
    if (!bytes || !ks::decode_png(*bytes, face, read_log, name)) {
      fail("key image " + name + " does not decode");
      continue;
    }
    if (const auto it = committed.find(name);
        it != committed.end() && !it->second.contains(fnv1a(*bytes)))
      fail("key image " + name + " is none of the " + std::to_string(it->second.size()) +
           " faces saved under it (" + std::to_string(bytes->size()) + " bytes, hash " +
           std::to_string(fnv1a(*bytes)) + ")");
  }

  std::cout << "store entries " << entries.size() << ", key images " << faces
            << ", temporary files " << temporaries << ", journal: " << journal_faces << " faces, "
            << cut_lines << " lines cut short\n";
  for (const auto& f : failures) std::cout << "FAIL " << f << "\n";
  return failures.empty() ? 0 : 1;
}

bool number(const char* s, std::uint64_t& out) {
  const char* end = s + std::char_traits<char>::length(s);
  const auto [p, ec] = std::from_chars(s, end, out);
  return ec == std::errc() && p == end && p != s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  std::uint64_t count = 0, seed = 0;
  if (a.size() == 5 && a[0] == "save" && number(argv[4], count) && number(argv[5], seed))
    return save(a[1], a[2], count, seed);
  if (a.size() == 3 && a[0] == "check") return check(a[1], a[2]);
  std::cerr << "usage: crash_check save DIR JOURNAL COUNT SEED | check DIR JOURNAL\n";
  return 2;
}
