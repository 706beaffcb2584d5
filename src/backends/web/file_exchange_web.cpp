// The progress file in a browser: an export is written in memory and handed to the browser
// as a download; an import opens the browser's file picker, and the page (shell.js) copies
// the chosen file into memory, where the next frame imports it. The messages name the file
// as the player sees it (the download's or the chosen file's name), not its place in memory.
#include <emscripten.h>

#include <array>
#include <ctime>

#include "platform/file_exchange.h"

namespace ks {

namespace {

namespace fs = std::filesystem;

const fs::path kExchangeDir = "/tmp/keyswarm-exchange";
const fs::path kPickedFile = kExchangeDir / "picked.tar";

EM_JS(void, ks_download_file, (const char* path, const char* name),
      { Module.ksDownload(UTF8ToString(path), UTF8ToString(name)); });

EM_JS(void, ks_open_picker, (), { Module.ksOpenPicker(); });

EM_JS(void, ks_hold_picker, (float x0, float y0, float x1, float y1),
      { Module.ksPickerHeld = x1 > x0 ? {x0 : x0, y0 : y0, x1 : x1, y1 : y1} : null; });

// 0: nothing chosen since the last call; 1: the chosen file is in kPickedFile; 2: it could
// not be read (the reason in its name's place). The name goes into `name`.
EM_JS(int, ks_take_picked, (const char* path, char* name, int size), {
  const picked = Module.ksTakePicked(UTF8ToString(path));
  if (!picked) return 0;
  stringToUTF8(picked.error || picked.name, name, size);
  return picked.error ? 2 : 1;
});

// Every mention of the file's place in memory, as the player's name for it.
ProgressResult shown_as(ProgressResult r, const fs::path& file, const std::string& name) {
  const std::string place = file.string();
  for (std::string* text : {&r.message, &r.file, &r.why})
    for (std::size_t at = text->find(place); at != std::string::npos;
         at = text->find(place, at + name.size()))
      text->replace(at, place.size(), name);
  return r;
}

class WebFileExchange : public FileExchange {
 public:
  // The folder in memory that the files passed to and from the page go through.
  WebFileExchange() {
    std::error_code ec;
    fs::create_directories(kExchangeDir, ec);
  }

  bool takes_typed_path() const override { return false; }

  ProgressResult export_progress(Persistence& persistence, const std::string&) override {
    std::array<char, 16> day{};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(day.data(), day.size(), "%Y%m%d", &local);
    const std::string name = "keyswarm-progress-" + std::string(day.data()) + ".tar";
    std::error_code ec;
    const fs::path file = kExchangeDir / name;
    fs::remove(file, ec);
    ProgressResult r = persistence.export_progress(file);
    if (r.ok) ks_download_file(file.c_str(), name.c_str());
    fs::remove(file, ec);
    return shown_as(std::move(r), file, name);
  }

  std::optional<ProgressResult> import_progress(Persistence&, const std::string&) override {
    ks_open_picker();
    return std::nullopt;
  }

  std::optional<ProgressResult> poll(Persistence& persistence) override {
    std::array<char, 512> name{};
    std::error_code ec;
    const int picked =
        ks_take_picked(kPickedFile.c_str(), name.data(), static_cast<int>(name.size()));
    if (picked == 0) return std::nullopt;
    if (picked == 2)
      return ProgressResult{
          false, "cannot import: " + std::string(name.data()) + "; the progress is unchanged",
          "",    0,
          "",    name.data()};
    ProgressResult r = persistence.import_progress(kPickedFile);
    fs::remove(kPickedFile, ec);
    return shown_as(std::move(r), kPickedFile, name.data());
  }

  void import_held(const std::optional<Rect>& at) override {
    if (at)
      ks_hold_picker(at->min.x, at->min.y, at->max().x, at->max().y);
    else
      ks_hold_picker(0, 0, 0, 0);
  }
};

}  // namespace

std::unique_ptr<FileExchange> device_file_exchange() {
  return std::make_unique<WebFileExchange>();
}

}  // namespace ks
