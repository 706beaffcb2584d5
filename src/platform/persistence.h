// The engine's persistent state as one service: the preference store and the app's data
// folder, plus the PNG encoder kept between saves. Attached once at start-up; it outlives
// every scene.
#pragma once

#include <memory>

#include "engine/engine.h"
#include "platform/files.h"
#include "platform/png.h"
#include "platform/prefs.h"
#include "platform/progress_file.h"

namespace ks {

class Persistence : public Backend {
 public:
  // Without a data folder (tools, some tests) the folder is a new temporary one of its
  // own, removed with the service.
  Persistence(const std::filesystem::path& data_dir, Log& log);
  ~Persistence() override;
  Persistence(const Persistence&) = delete;
  Persistence& operator=(const Persistence&) = delete;
  PrefStore& prefs() { return *prefs_; }
  DataFolder& folder() { return folder_; }
  PngEncoder& encoder() { return encoder_; }
  // The progress as one file (progress_file.h). Import closes the store for the swap and
  // opens the new one; the running scene should be reloaded after it, as every component
  // reads the store at its start. A session without a data folder of its own (its store in
  // memory) refuses both.
  ProgressResult export_progress(const std::filesystem::path& file);
  ProgressResult import_progress(const std::filesystem::path& file);
  // False when the data folder's store cannot keep writes (its file could only be read, or
  // not opened at all). The folder then refuses writes too: a key image is never saved
  // without its collected flag.
  bool keeps_progress() const { return keeps_progress_; }

 private:
  Log& log_;
  std::filesystem::path scratch_;  // the temporary folder made here, if any
  std::unique_ptr<PrefStore> prefs_;
  DataFolder folder_;
  PngEncoder encoder_;
  bool keeps_progress_ = true;
};

// Opens the store and folder in config().data_dir (an in-memory store when it is empty)
// and sets the PNG loader for texture assets.
Persistence& attach_persistence(Engine& engine);
// The attached service; throws std::logic_error when none is attached.
Persistence& persistence(Engine& engine);
inline PrefStore& prefs(Engine& engine) {
  return persistence(engine).prefs();
}

// Loads a PNG file into a new texture (the texture asset loader), decoded on first use; null
// when the file cannot be read or its header is bad.
TexturePtr load_png_file(const std::filesystem::path& file, const std::string& name, Log& log);

}  // namespace ks
