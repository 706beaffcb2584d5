/*
 * Records a session as JSON and plays it back frame by frame, stopping with an error once the two
 * differ. The recorder saves the starting preferences and data files, then for each frame the time
 * step, clock changes, touches and resulting object count, until write() stores it all. The replay
 * side validates the whole record in load(), puts the starting state into an empty data folder,
 * and hands out each frame's inputs. For each frame, before_frame() must run ahead of the engine's
 * frame and check() after it.
 */
#include "platform/replay.h"

#include <algorithm>
#include <fstream>

#include "platform/input_script.h"
#include "platform/json_file.h"
#include "platform/persistence.h"

namespace ks {

namespace {

// 512 times 2^20 is 536,870,912 bytes, the size limit load() passes to the JSON reader.
constexpr std::size_t kMaxRecordBytes = std::size_t{512} << 20;

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Inverse of hex(): "a7" gives 10 * 16 + 7 = 167. An odd length or any character outside 0-9 and
// a-f, uppercase included, gives nullopt.
std::optional<std::vector<std::uint8_t>> unhex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

// The files of the data folder that are the game's, not the store's or a temporary one.
std::vector<std::filesystem::path> game_files(const std::filesystem::path& dir,
                                              const std::filesystem::path& store) {
  std::vector<std::filesystem::path> out;
  // With the error code, a folder that cannot be opened yields an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    // The prefix test drops the store and any file whose name merely begins with the store's name,
    // so a game file must not share that prefix.
    if (!e.is_regular_file() || name.starts_with(".") ||
        name.starts_with(store.filename().string()))
      continue;
    out.push_back(e.path());
  }
  // Directory iteration has no specified order; sorting makes the list the same for the same set
  // of files.
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t object_count(const Engine& engine) {
  return engine.scene().all_objects().size();
}

}  // namespace

// Must run before the first recorded frame, because it captures the state that restore_start()
// later recreates. The scene is left blank here and filled in by the first before_frame(), or by
// write() if no frame ran.
SessionRecorder::SessionRecorder(Engine& engine, Input& input, std::filesystem::path file, Json ads,
                                 bool ads_on_screen)
    : engine_(engine), file_(std::move(file)) {
  const EngineConfig& c = engine.config();
  record_ = {{"record", 1},
             {"simulation", kSimulationVersion},
             {"seed", c.seed},
             {"scene", ""},
             {"screen", {engine.screen_width(), engine.screen_height()}},
             {"ads", std::move(ads)},
             {"ads_on_screen", ads_on_screen}};
  Persistence& p = persistence(engine);
  Json prefs = Json::array();
  for (const auto& e : p.prefs().entries())
    prefs.push_back({e.key, std::string(type_name(e.type)), e.value});
  Json files = Json::object();
  for (const auto& f : game_files(p.folder().path(), prefs_path(p.folder().path()))) {
    const std::string name = f.filename().string();
    // A file that cannot be read is left out of the record.
    if (const auto bytes = p.folder().read_all(name)) files[name] = hex(*bytes);
  }
  record_["start"] = {{"prefs", std::move(prefs)}, {"files", std::move(files)}};
  // The callback holds `this`, so the recorder must stay at the same address while it is
  // installed.
  input.on_event = [this](const char* type, int finger, Vec2 at) {
    // Top-left origin as the --input format has it; in double, so it converts back exactly.
    const double y = static_cast<double>(engine_.screen_height()) - static_cast<double>(at.y);
    touches_.push_back({{"frame", engine_.frame_count()},
                        {"type", type},
                        {"finger", finger},
                        {"x", static_cast<double>(at.x)},
                        {"y", y}});
  };
}

void SessionRecorder::before_frame(float frame_time) {
  if (record_["scene"] == "") {
    record_["scene"] = engine_.scene_name();
    last_scene_ = engine_.scene_name();
  }
  Clock& clock = engine_.clock();
  // The clock is released to read the current time, then pinned to that second, so that the game
  // sees during the frame the value the record holds.
  clock.fix(std::nullopt);
  const std::int64_t now = clock.unix_seconds();
  clock.fix(now);
  Json f = {{"dt", static_cast<double>(frame_time)}};
  // Stored only on change: of frames at seconds 100, 100 and 101, the second has no "clock", and
  // replay keeps the earlier pinned value.
  if (now != last_clock_) f["clock"] = now;
  last_clock_ = now;
  frames_.push_back(std::move(f));
}

void SessionRecorder::after_frame() {
  // Completes the entry that before_frame() pushed, so the two must be called in pairs; without an
  // entry, back() is undefined.
  Json& f = frames_.back();
  f["objects"] = object_count(engine_);
  // The scene is also stored only on change; load() carries the last name forward to the frames
  // that lack one.
  if (engine_.scene_name() != last_scene_) f["scene"] = engine_.scene_name();
  last_scene_ = engine_.scene_name();
  if (engine_.screen_width() != last_w_ || engine_.screen_height() != last_h_)
    f["screen"] = {engine_.screen_width(), engine_.screen_height()};
  last_w_ = engine_.screen_width();
  last_h_ = engine_.screen_height();
}

void SessionRecorder::write() {
  // Set before any output, so it stays true even if writing throws.
  written_ = true;
  if (record_["scene"] == "") record_["scene"] = engine_.scene_name();
  record_["frames"] = frames_;
  record_["touches"] = touches_;
  // The record goes to a temporary file beside the target and is renamed once flushed and closed,
  // so a failed write does not leave a half-written file under the final name.
  const std::filesystem::path tmp = file_.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << record_.dump() << "\n";
    if (!out.flush()) throw ReplayError("--record: cannot write " + tmp.string());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file_, ec);
  if (ec) throw ReplayError("--record: cannot write " + file_.string() + ": " + ec.message());
}

// Either returns a record that passed every check here or throws ReplayError, so a bad file is
// reported before any frame plays.
SessionReplay SessionReplay::load(const std::filesystem::path& file) {
  SessionReplay r;
  r.file_ = file;
  const std::string where = "--replay " + file.string() + ": ";
  Json j;
  try {
    j = read_json_file(file, kMaxRecordBytes);
  } catch (const std::exception& e) {
    throw ReplayError(where + e.what());
  }
  try {
    if (!j.is_object() || j.value("record", 0) != 1) throw ReplayError("not a session record");
    // Records from before the version was kept are of version 1.
    const int simulation = j.contains("simulation") ? j.at("simulation").get<int>() : 1;
    if (simulation != kSimulationVersion)
      throw ReplayError("recorded by a build of simulation version " + std::to_string(simulation) +
                        "; this build runs version " + std::to_string(kSimulationVersion) +
                        " and cannot play it back exactly");
    r.seed_ = j.at("seed").get<std::uint64_t>();
    r.scene_ = j.at("scene").get<std::string>();
    r.screen_w_ = j.at("screen").at(0).get<int>();
    r.screen_h_ = j.at("screen").at(1).get<int>();
    r.ads_ = j.at("ads");
    r.ads_on_screen_ = j.at("ads_on_screen").get<bool>();
    r.start_ = j.at("start");
    // Only the shape of an entry is checked here; its key and value are converted in
    // restore_start().
    for (const auto& e : r.start_.at("prefs"))
      if (!e.is_array() || e.size() != 3)
        throw ReplayError("a start entry is not [key, type, value]");
    for (const auto& [name, bytes] : r.start_.at("files").items())
      if (!bytes.is_string() || !unhex(bytes.get<std::string>()))
        throw ReplayError("start file \"" + name + "\" is not hex");
    r.touches_ = j.at("touches");
    std::string scene = r.scene_;
    for (const auto& f : j.at("frames")) {
      Frame fr;
      fr.dt = f.at("dt").get<float>();
      // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
      if (!(fr.dt >= 0 && fr.dt <= 1)) throw ReplayError("a frame time outside 0..1 s");
      fr.objects = f.at("objects").get<std::size_t>();
      if (f.contains("scene")) scene = f.at("scene").get<std::string>();
      fr.scene = scene;
      if (f.contains("clock")) fr.clock = f.at("clock").get<std::int64_t>();
      if (f.contains("screen"))
        fr.screen =
            std::make_pair(f.at("screen").at(0).get<int>(), f.at("screen").at(1).get<int>());
      r.frames_.push_back(std::move(fr));
    }
    // The touches are checked now, not at their frame.
    (void)ScriptedInput::from_json(r.touches_, file.string());
  } catch (const ReplayError& e) {
    // Errors thrown above with their own wording only gain the file prefix; the last handler
    // labels what the JSON accessors throw.
    throw ReplayError(where + e.what());
  } catch (const InputScriptError& e) {
    throw ReplayError(std::string("--replay: ") + e.what());
  } catch (const std::exception& e) {
    throw ReplayError(where + "a missing or ill-typed field: " + e.what());
  }
  return r;
}

// Call before the first replayed frame. The emptiness check comes before any write, so existing
// progress is left untouched when this throws.
void SessionReplay::restore_start(Engine& engine) const {
  Persistence& p = persistence(engine);
  const std::filesystem::path dir = p.folder().path();
  if (!p.prefs().entries().empty() || !game_files(dir, prefs_path(dir)).empty())
    throw ReplayError("--replay needs an empty data folder: " + dir.string() +
                      " holds progress already");
  std::vector<PrefStore::Write> writes;
  for (const auto& e : start_.at("prefs")) {
    const std::string key = e.at(0).get<std::string>();
    const std::string value = e.at(2).get<std::string>();
    // Values are kept as text in the record whatever their type, so an int entry is parsed back to
    // 32 bits here.
    if (e.at(1) == "int")
      writes.push_back({key, static_cast<std::int32_t>(std::stol(value))});
    else
      writes.push_back({key, value});
  }
  if (!writes.empty() && !p.prefs().set_all(writes))
    throw ReplayError("--replay: cannot restore the start entries in " + dir.string());
  // Dereferencing unhex() is sound because load() has already rejected files that are not valid
  // hex.
  for (const auto& [name, bytes] : start_.at("files").items())
    if (!p.folder().write_atomic(name, *unhex(bytes.get<std::string>())))
      throw ReplayError("--replay: cannot restore the start file " + name);
}

std::unique_ptr<Input::Source> SessionReplay::touches() const {
  // Parses the touches anew, so each call returns an independent source owned by the caller.
  return std::make_unique<ScriptedInput>(ScriptedInput::from_json(touches_, file_.string()));
}

// `index` counts from 0, and at() throws when it is past the last recorded frame. The caller must
// run the engine with the returned time step.
float SessionReplay::before_frame(Engine& engine, long index) const {
  const Frame& f = frames_.at(static_cast<std::size_t>(index));
  if (f.clock) engine.clock().fix(*f.clock);
  if (f.screen) engine.set_screen_size(f.screen->first, f.screen->second);
  return f.dt;
}

// Compares the state after the frame with what after_frame() recorded. The message counts from 1,
// so index 0 is reported as frame 1.
void SessionReplay::check(const Engine& engine, long index) const {
  const Frame& f = frames_.at(static_cast<std::size_t>(index));
  const std::size_t objects = object_count(engine);
  if (engine.scene_name() != f.scene || objects != f.objects)
    throw ReplayError("replay diverged at frame " + std::to_string(index + 1) +
                      ": the record has scene \"" + f.scene + "\" with " +
                      std::to_string(f.objects) + " objects, the replay scene \"" +
                      engine.scene_name() + "\" with " + std::to_string(objects));
}

}  // namespace ks
