/*
 * Saves a session as one JSON record and turns such a record back into the same run.
 * SessionRecorder copies the data folder when it is constructed, collects touches through a
 * callback on the input, and needs before_frame and after_frame called in pairs around each engine
 * frame until write joins the parts. SessionReplay::load checks a whole record before anything is
 * restored. After that, restore_start fills an empty data folder, touches supplies the input, and
 * before_frame and check surround each replayed frame. Both sides list files and count objects
 * with the same helpers, so what is recorded and what is compared are measured alike.
 */
#include "app/replay.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

#include "engine/input_script.h"
#include "engine/json_file.h"
#include "engine/output_file.h"
#include "platform/persistence.h"
#include "platform/prefs_cli.h"

namespace ks {

namespace {

// 512 MiB, that is 536,870,912 bytes: the size limit load passes on when it reads a record.
constexpr std::size_t kMaxRecordBytes = std::size_t{512} << 20;

// Two lowercase digits per byte, high half first: 47 is 0x2f and becomes "2f". unhex takes
// lowercase only, so the digit table here and the ranges there must change together.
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

// The inverse of hex: "2f" gives 2 * 16 + 15 = 47. An odd length or any character outside 0-9 and
// a-f, capitals included, gives nullopt. Empty text is valid and gives an empty vector, so callers
// must test the optional and not the size.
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

// A view into the string's own storage, valid only while the string lives unchanged; the callers
// here use it up within one hex call.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Lets the JSON library decide: its default dump throws type_error on text that is not valid
// UTF-8. The dumped text itself is thrown away.
bool is_utf8(const std::string& s) {
  try {
    (void)Json(s).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// The files of the data folder that are the game's, not the store's or a temporary one.
std::vector<std::filesystem::path> game_files(const std::filesystem::path& dir,
                                              const std::filesystem::path& store) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // With the error code given, a folder that cannot be opened yields no entries instead of an
  // exception here, and the result is an empty list.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    // The store is matched by prefix, so files named after it with something appended are left out
    // as well.
    if (!e.is_regular_file() || name.starts_with(".") ||
        name.starts_with(store.filename().string()))
      continue;
    out.push_back(e.path());
  }
  // Directory order is unspecified; sorting gives the same list for the same folder contents.
  std::sort(out.begin(), out.end());
  return out;
}

// The data folder's settings file may hold the ad account's secrets, and records are made to
// be passed around: a record keeps the file with those values replaced by placeholders of
// the same shape (each letter by x or X, each digit by 0, anything else by -), so the ad
// panel accepts or refuses them as it did the real ones. A file that is not a JSON object
// is kept as a text that is not one either.
constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kSecretSettings[] = {"ad_media_key", "ad_client_id"};

// Keeps the length and the kind of each character: "Ab9_" becomes "Xx0-".
std::string placeholder(const std::string& value) {
  std::string out = value;
  for (char& c : out) {
    // The character tests are undefined for negative values, which a plain char above 127 can
    // have.
    const auto u = static_cast<unsigned char>(c);
    c = std::islower(u) ? 'x' : std::isupper(u) ? 'X' : std::isdigit(u) ? '0' : '-';
  }
  return out;
}

// A listed key that is absent stays absent, and one whose value is not a string becomes null. The
// object is written out anew with an indent of 2, so the recorded bytes can differ from the file's
// even when there was nothing to replace.
std::vector<std::uint8_t> settings_without_secrets(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  try {
    Json j = parse_json(std::string(bytes.begin(), bytes.end()));
    if (!j.is_object()) throw FileError("not an object");
    for (const char* key : kSecretSettings) {
      const auto it = j.find(key);
      if (it == j.end()) continue;
      *it = it->is_string() ? Json(placeholder(it->get<std::string>())) : Json(nullptr);
    }
    // With the replace handler, invalid UTF-8 inside a value is substituted. The strict default
    // would throw a type_error, which the catch below does not take.
    text = j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  } catch (const FileError&) {
    text = "(the settings file, left out of the record: not a JSON object)\n";
  }
  return {text.begin(), text.end()};
}

std::size_t object_count(const Engine& engine) {
  return engine.scene().all_objects().size();
}

}  // namespace

// The callback set on the input at the end holds this object's address, so the recorder must stay
// where it is and outlive the events that reach that input.
SessionRecorder::SessionRecorder(Engine& engine, Input& input, std::filesystem::path file, Json ads,
                                 bool ads_on_screen)
    : engine_(engine), file_(std::move(file)) {
  const EngineConfig& c = engine.config();
  // The empty scene is a mark for "not known yet": the first before_frame fills it in, or write
  // does when no frame ran.
  record_ = {{"record", 1},
             {"simulation", kSimulationVersion},
             {"seed", c.seed},
             {"scene", ""},
             {"screen", {engine.screen_width(), engine.screen_height()}},
             {"ads", std::move(ads)},
             {"ads_on_screen", ads_on_screen}};
  Persistence& p = persistence(engine);
  // JSON holds only UTF-8 text: a key, value or file name that is not is kept in hex.
  Json prefs = Json::array();
  for (const auto& e : p.prefs().entries()) {
    const std::string type(type_name(e.type));
    // One "hex" mark covers both texts, so if either the key or the value is not UTF-8, both are
    // written in hex. load tells the two forms apart by the entry's length, 3 or 4.
    if (is_utf8(e.key) && is_utf8(e.value))
      prefs.push_back({e.key, type, e.value});
    else
      prefs.push_back({hex(as_bytes(e.key)), type, hex(as_bytes(e.value)), "hex"});
  }
  Json files = Json::object(), hex_named_files = Json::object();
  for (const auto& f : game_files(p.folder().path(), prefs_path(p.folder().path()))) {
    const std::string name = f.filename().string();
    const auto bytes = p.folder().read_all(name);
    // A file that cannot be read is left out of the record, and the session goes on.
    if (!bytes) continue;
    // The secrets must go before the hex step; afterwards the settings would be just digits to
    // this code.
    const std::string text = hex(name == kSettingsFile ? settings_without_secrets(*bytes) : *bytes);
    if (is_utf8(name))
      files[name] = text;
    else
      hex_named_files[hex(as_bytes(name))] = text;
  }
  record_["start"] = {{"prefs", std::move(prefs)}, {"files", std::move(files)}};
  if (!hex_named_files.empty()) record_["start"]["hex_named_files"] = std::move(hex_named_files);
  input.on_event = [this](const char* type, int finger, Vec2 at) {
    if (std::string_view(type) == "back") {
      // A back press has no finger or position, so its entry holds only the frame and the type.
      touches_.push_back({{"frame", engine_.frame_count()}, {"type", "back"}});
      return;
    }
    // Top-left origin as the --input format has it; in double, so it converts back exactly.
    const double y = static_cast<double>(engine_.screen_height()) - static_cast<double>(at.y);
    // On a screen 1920 high, a touch at y = 1800 from the bottom is kept as y = 120.
    touches_.push_back({{"frame", engine_.frame_count()},
                        {"type", type},
                        {"finger", finger},
                        {"x", static_cast<double>(at.x)},
                        {"y", y}});
  };
}

// Appends the frame's entry, which after_frame then completes. The frame time goes from float to
// double without loss, so the cast back to float in load returns the same value.
void SessionRecorder::before_frame(float frame_time) {
  if (record_["scene"] == "") {
    record_["scene"] = engine_.scene_name();
    last_scene_ = engine_.scene_name();
  }
  Clock& clock = engine_.clock();
  // The clock must be released before it is read; otherwise it would give back the second fixed
  // for the previous frame and time would stand still.
  clock.fix(std::nullopt);
  const std::int64_t now = clock.unix_seconds();
  clock.fix(now);
  Json f = {{"dt", static_cast<double>(frame_time)}};
  // last_clock_ starts empty, which differs from any number, so the first frame carries a clock
  // even if the second is 0.
  if (now != last_clock_) f["clock"] = now;
  last_clock_ = now;
  frames_.push_back(std::move(f));
}

// Writes into the entry before_frame added last, so it must not be called without that call first.
void SessionRecorder::after_frame() {
  Json& f = frames_.back();
  f["objects"] = object_count(engine_);
  if (engine_.scene_name() != last_scene_) f["scene"] = engine_.scene_name();
  last_scene_ = engine_.scene_name();
  // The last size starts as 0 x 0, so the first frame carries its screen. A resize during frame 5
  // is stored in frame 5, and the replay sets it before running that frame.
  if (engine_.screen_width() != last_w_ || engine_.screen_height() != last_h_)
    f["screen"] = {engine_.screen_width(), engine_.screen_height()};
  last_w_ = engine_.screen_width();
  last_h_ = engine_.screen_height();
}

void SessionRecorder::write() {
  // Set before the attempt, so after a failed write the runner's destructor does not try a second
  // time.
  written_ = true;
  if (record_["scene"] == "") record_["scene"] = engine_.scene_name();
  record_["frames"] = frames_;
  record_["touches"] = touches_;
  try {
    // Every text is UTF-8 by now; should one not be, it is replaced rather than the record lost.
    write_output_file(file_, record_.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
  } catch (const OutputFileError& e) {
    throw ReplayError(std::string("--record: ") + e.what());
  }
}

namespace {

// The bounds of a record's fields: those of the command line's options where there is one.
constexpr int kMinScreenSide = 16, kMaxScreenSide = 8192;  // --screen
// The clock a record may show: 1970 to the end of the year 9999.
constexpr std::int64_t kMaxClock = 253402300799;
// An object count no scene reaches (a scene file makes at most 100,000 objects, and the game
// a few hundred more).
constexpr std::uint64_t kMaxObjectCount = 100000000;

// Reads the fields of one part of a record (the record itself, a frame, a start entry),
// naming the part and the field in every error: `frame 12: "objects": 7.8e+66: ...`.
class Fields {
 public:
  // Keeps a reference to the JSON value, not a copy: the parsed record must outlive this object.
  Fields(const Json& j, std::string part) : j_(j), part_(std::move(part)) {
    if (!j_.is_object()) throw ReplayError(prefix() + "not a JSON object");
  }
  bool has(const char* key) const { return j_.contains(key); }
  const Json& at(const char* key) const {
    const auto it = j_.find(key);
    if (it == j_.end()) throw ReplayError(prefix() + "no \"" + std::string(key) + "\"");
    return *it;
  }
  // Quotes the field's value through at, so for an absent key the error thrown is the one about
  // the missing field.
  [[noreturn]] void bad(const char* key, const std::string& what) const {
    throw ReplayError(prefix() + "\"" + key + "\": " + json_excerpt(at(key)) + ": " + what);
  }
  std::uint64_t unsigned_number(const char* key, std::uint64_t most) const {
    const Json& v = at(key);
    // The parser keeps whole numbers without a sign as unsigned, so -1 and 1.0 are both refused.
    // The type is tested before the value is read, because reading would convert them silently.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > most)
      bad(key, "not a whole number 0.." + std::to_string(most));
    return v.get<std::uint64_t>();
  }
  std::string string(const char* key) const {
    if (!at(key).is_string()) bad(key, "not a string");
    return at(key).get<std::string>();
  }
  bool boolean(const char* key) const {
    if (!at(key).is_boolean()) bad(key, "not true or false");
    return at(key).get<bool>();
  }
  std::pair<int, int> screen(const char* key) const {
    const Json& v = at(key);
    auto side_ok = [](const Json& n) {
      // Numbers beyond the signed 64-bit range come out negative here and fail the lower bound.
      return n.is_number_integer() && n.get<std::int64_t>() >= kMinScreenSide &&
             n.get<std::int64_t>() <= kMaxScreenSide;
    };
    // The size test comes before the two elements are touched, so a short list is reported and not
    // read past its end.
    if (!v.is_array() || v.size() != 2 || !side_ok(v[0]) || !side_ok(v[1]))
      bad(key, "not [width, height] in pixels (" + std::to_string(kMinScreenSide) + ".." +
                   std::to_string(kMaxScreenSide) + ")");
    return {v[0].get<int>(), v[1].get<int>()};
  }

 private:
  // Empty for the record itself; load puts the option and the file name in front of every
  // ReplayError it passes on.
  std::string prefix() const { return part_.empty() ? "" : part_ + ": "; }
  const Json& j_;
  std::string part_;
};

// Accepts 1 to 200 letters, digits, "_", "-" and "/", with no "/" in front: "title" passes, while
// "/title" and "a.b" do not.
bool scene_name_ok(const std::string& name) {
  return !name.empty() && name.size() <= 200 && name.find("..") == std::string::npos &&
         name[0] != '/' && std::all_of(name.begin(), name.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '/';
         });
}

}  // namespace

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
    // The object test must come first, since value throws on other kinds of JSON. A missing
    // "record" counts as 0 and is refused like any wrong number.
    if (!j.is_object() || j.value("record", Json(0)) != 1)
      throw ReplayError("not a session record");
    const Fields top(j, "");
    // Records from before the version was kept are of version 1.
    const std::uint64_t simulation =
        top.has("simulation") ? top.unsigned_number("simulation", UINT32_MAX) : 1;
    if (simulation != kSimulationVersion)
      throw ReplayError("recorded by a build of simulation version " + std::to_string(simulation) +
                        "; this build runs version " + std::to_string(kSimulationVersion) +
                        " and cannot play it back exactly");
    r.seed_ = top.unsigned_number("seed", UINT64_MAX);
    r.scene_ = top.string("scene");
    if (!scene_name_ok(r.scene_)) top.bad("scene", "not a scene name");
    std::tie(r.screen_w_, r.screen_h_) = top.screen("screen");
    r.ads_ = top.at("ads");
    // Only the outer shape is checked here; the runner parses the script itself when it sets up
    // the ads.
    if (!r.ads_.is_null() && !r.ads_.is_object() && !r.ads_.is_array())
      top.bad("ads", "not an ad script or null");
    r.ads_on_screen_ = top.boolean("ads_on_screen");
    const Fields start(top.at("start"), "\"start\"");
    const Json& prefs = start.at("prefs");
    if (!prefs.is_array()) start.bad("prefs", "not a list of [key, type, value]");
    for (std::size_t i = 0; i < prefs.size(); ++i) {
      const Json& e = prefs[i];
      const std::string entry = "start entry " + std::to_string(i) + " " + json_excerpt(e);
      // The length is tested before the elements are read. A fourth element may only be "hex".
      if (!e.is_array() || e.size() < 3 || e.size() > 4 || !e[0].is_string() || !e[1].is_string() ||
          !e[2].is_string() || (e.size() == 4 && e[3] != "hex"))
        throw ReplayError(entry + ": not [key, \"int\" or \"string\", value as a string]" +
                          " (and \"hex\" when both are in hex)");
      std::string key = e[0].get<std::string>(), value = e[2].get<std::string>();
      if (e.size() == 4) {
        const auto k = unhex(key), v = unhex(value);
        if (!k || !v) throw ReplayError(entry + ": the key or the value is not in hex");
        key = as_text(*k);
        value = as_text(*v);
      }
      // Runs after any hex decoding, so both forms of an entry are held to the same number format.
      if (e[1] == "int") {
        const auto v = parse_int32(value);
        if (!v) throw ReplayError(entry + ": not a 32-bit integer in decimal");
        r.start_prefs_.push_back({key, *v});
      } else if (e[1] == "string") {
        r.start_prefs_.push_back({key, value});
      } else {
        throw ReplayError(entry + ": the type is neither \"int\" nor \"string\"");
      }
    }
    const Json& files = start.at("files");
    if (!files.is_object()) start.bad("files", "not an object of file names and hex bytes");
    // Plain and decoded names go into one list so that the checks below treat them alike. The
    // pointers lead into the parsed record, which must stay unchanged until the loop is done.
    std::vector<std::pair<std::string, const Json*>> named;
    for (const auto& [name, bytes] : files.items()) named.emplace_back(name, &bytes);
    if (start.has("hex_named_files")) {
      const Json& more = start.at("hex_named_files");
      if (!more.is_object())
        start.bad("hex_named_files", "not an object of hex file names and hex bytes");
      for (const auto& [name, bytes] : more.items()) {
        const auto decoded = unhex(name);
        if (!decoded)
          throw ReplayError("start file " + json_excerpt(Json(name)) + ": the name is not in hex");
        named.emplace_back(as_text(*decoded), &bytes);
      }
    }
    for (const auto& [name, bytes_json] : named) {
      const Json& bytes = *bytes_json;
      const std::string entry = "start file " + json_excerpt(Json(name));
      if (!DataFolder::valid_name(name))
        throw ReplayError(entry + ": not a plain file name inside the data folder");
      // The same prefix rule by which game_files skips the store when recording.
      if (name.starts_with(prefs_path({}).filename().string()))
        throw ReplayError(entry + ": the preference store's own name");
      if (!bytes.is_string()) throw ReplayError(entry + ": the bytes are not a hex string");
      // Measured on the text before decoding, two digits to a byte, so an oversized entry is
      // refused without building its bytes.
      if (bytes.get_ref<const std::string&>().size() / 2 > DataFolder::kMaxReadBytes)
        throw ReplayError(entry + ": larger than a data folder file may be");
      auto data = unhex(bytes.get<std::string>());
      if (!data) throw ReplayError(entry + ": the bytes are not a hex string");
      r.start_files_.emplace_back(name, std::move(*data));
    }
    r.touches_ = top.at("touches");
    const Json& frames = top.at("frames");
    if (!frames.is_array()) top.bad("frames", "not a list of frames");
    // Carries the scene forward, since a frame names it only when it changed. If the start is
    // "title" and only frame 3 names another scene, frames 1 and 2 get "title" and the rest the
    // other name.
    std::string scene = r.scene_;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      // Messages count frames from 1, as check does, while the vector index starts at 0.
      const Fields f(frames[i], "frame " + std::to_string(i + 1));
      Frame fr;
      const Json& dt = f.at("dt");
      if (!dt.is_number() || !(dt.get<double>() >= 0 && dt.get<double>() <= 1))
        f.bad("dt", "not a frame time of 0..1 s");
      fr.dt = static_cast<float>(dt.get<double>());
      fr.objects = static_cast<std::size_t>(f.unsigned_number("objects", kMaxObjectCount));
      if (f.has("scene")) {
        scene = f.string("scene");
        if (!scene_name_ok(scene)) f.bad("scene", "not a scene name");
      }
      fr.scene = scene;
      // Without the field the optional stays empty, and before_frame then leaves the clock as the
      // earlier frames set it.
      if (f.has("clock"))
        fr.clock = static_cast<std::int64_t>(
            f.unsigned_number("clock", static_cast<std::uint64_t>(kMaxClock)));
      if (f.has("screen")) fr.screen = f.screen("screen");
      r.frames_.push_back(std::move(fr));
    }
    // The touches are checked now, not at their frame.
    (void)ScriptedInput::from_json(r.touches_, file.string());
  } catch (const ReplayError& e) {
    throw ReplayError(where + e.what());
  } catch (const InputScriptError& e) {
    throw ReplayError(std::string("--replay: ") + e.what());
  }
  return r;
}

void SessionReplay::restore_start(Engine& engine) const {
  Persistence& p = persistence(engine);
  const std::filesystem::path dir = p.folder().path();
  // Uses the recorder's own file filter, so a store without entries and files starting with a dot
  // do not count as progress.
  if (!p.prefs().entries().empty() || !game_files(dir, prefs_path(dir)).empty())
    throw ReplayError("--replay needs an empty data folder: " + dir.string() +
                      " holds progress already");
  if (!start_prefs_.empty() && !p.prefs().set_all(start_prefs_))
    throw ReplayError("--replay: cannot restore the start entries in " + dir.string());
  for (const auto& [name, bytes] : start_files_)
    if (!p.folder().write_atomic(name, bytes))
      throw ReplayError("--replay: cannot restore the start file " + name);
}

// Each call parses the touches again and returns a separate source; load has already run the same
// parse, so errors in them show up there first.
std::unique_ptr<Input::Source> SessionReplay::touches() const {
  return std::make_unique<ScriptedInput>(ScriptedInput::from_json(touches_, file_.string()));
}

// The clock and screen must be set before the engine runs the frame, and the returned time
// replaces the runner's own. An index past the record's end throws out_of_range; the runner limits
// its frame count to frames() to stay within it.
float SessionReplay::before_frame(Engine& engine, long index) const {
  const Frame& f = frames_.at(static_cast<std::size_t>(index));
  if (f.clock) engine.clock().fix(*f.clock);
  if (f.screen) engine.set_screen_size(f.screen->first, f.screen->second);
  return f.dt;
}

// Compares the state after the frame with what after_frame stored at the same point, so it must
// run before the next frame begins. Only the scene name and the object count are compared, so a
// difference that changes neither goes unnoticed until it does.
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
