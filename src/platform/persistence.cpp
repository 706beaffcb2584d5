#include "platform/persistence.h"

#include <cstdlib>

#include "engine/assets.h"
#include "engine/json_file.h"

namespace ks {

namespace {
// A folder of its own for an engine without a data folder (tools, some tests), so two such
// engines never share files; empty when none could be made.
std::filesystem::path scratch_folder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "keyswarm-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}
}  // namespace

Persistence::Persistence(const std::filesystem::path& data_dir, Log& log)
    : log_(log),
      scratch_(data_dir.empty() ? scratch_folder() : std::filesystem::path()),
      prefs_(data_dir.empty() ? PrefStore::open_in_memory(log)
                              : PrefStore::open(prefs_path(data_dir), log)),
      folder_(!data_dir.empty()  ? data_dir
              : scratch_.empty() ? std::filesystem::temp_directory_path()
                                 : scratch_,
              log) {
  folder_.remove_leftover_temporaries();
  if (!data_dir.empty() && (prefs_->read_only() || prefs_->stand_in())) {
    keeps_progress_ = false;
    folder_.refuse_writes("the progress store cannot be written");
  }
}

Persistence::~Persistence() {
  std::error_code ec;
  if (!scratch_.empty()) std::filesystem::remove_all(scratch_, ec);
}

ProgressResult Persistence::export_progress(const std::filesystem::path& file) {
  if (prefs_->in_memory())
    return {false,
            "export failed: this session keeps its progress in memory only",
            file.string(),
            0,
            "",
            "this session keeps its progress in memory only"};
  return ks::export_progress(*prefs_, folder_.path(), file);
}

ProgressResult Persistence::import_progress(const std::filesystem::path& file) {
  if (prefs_->in_memory())
    return {false,
            "import failed: this session keeps its progress in memory only",
            file.string(),
            0,
            "",
            "this session keeps its progress in memory only"};
  const std::filesystem::path store_file = prefs_->file();
  return ks::import_progress(
      file, folder_.path(), [this] { prefs_.reset(); },
      [this, store_file] { prefs_ = PrefStore::open(store_file, log_); });
}

namespace {
// A texture of the largest size a face may have (4096 x 4096) stored without compression
// is 64 MiB; the game's textures are a few kilobytes.
constexpr std::size_t kMaxTextureFileBytes = std::size_t{80} << 20;
}  // namespace

TexturePtr load_png_file(const std::filesystem::path& file, const std::string& name, Log& log) {
  std::vector<std::uint8_t> bytes;
  try {
    const std::string text = read_whole_file(file, kMaxTextureFileBytes);
    bytes.assign(text.begin(), text.end());
  } catch (const FileError& e) {
    log.error("cannot open texture " + name + ": " + e.what());
    return nullptr;
  }
  // Decoded when first drawn or read: a scene holds many faces it never shows.
  TexturePtr tex = decode_png_deferred(std::move(bytes), log, name);
  if (!tex) return nullptr;
  tex->name = name;
  return tex;
}

Persistence& attach_persistence(Engine& engine) {
  if (auto* p = engine.backend<Persistence>()) return *p;
  Log& log = engine.log();
  engine.assets().set_loader<Texture>([&log](const std::filesystem::path& f, const std::string& n) {
    return load_png_file(f, n, log);
  });
  return static_cast<Persistence&>(
      engine.add_backend(std::make_unique<Persistence>(engine.config().data_dir, engine.log())));
}

Persistence& persistence(Engine& engine) {
  auto* p = engine.backend<Persistence>();
  if (p == nullptr) throw std::logic_error("no persistence service attached to the engine");
  return *p;
}

}  // namespace ks
