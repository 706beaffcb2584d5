// How the player hands the game a progress file and takes one away (progress_file.h), for
// the title screen's menu:
// - on a desktop (and in headless runs), through a path the player types in the menu: an
//   export writes that file, an import reads it;
// - in a browser, which has no paths of the player's: an export makes the file in memory and
//   gives it to the browser as a download (keyswarm-progress-YYYYMMDD.tar); an import opens
//   the browser's file picker and imports the chosen file once the page has read it in.
// Both check and replace the progress as Persistence does, with the same messages.
//
// The browser opens its picker only inside the event handler of the player's gesture (a
// touch's or click's end). A frame runs after that handler, so the menu tells the exchange
// beforehand where its import button is while a touch holds it (`import_held`): the page then
// opens the picker in the handler of that touch's end when it ends over the button.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "platform/persistence.h"
#include "platform/widgets.h"

namespace ks {

class FileExchange : public Backend {
 public:
  // Whether the player names the file by typing a path (the menu shows its prompt).
  virtual bool takes_typed_path() const = 0;
  // Writes the progress file and hands it to the player.
  virtual ProgressResult export_progress(Persistence& persistence, const std::string& typed) = 0;
  // Starts an import: its result at once (a typed path), or none yet when the file comes
  // later (the picker): then poll() gives the result once the player chose one.
  virtual std::optional<ProgressResult> import_progress(Persistence& persistence,
                                                        const std::string& typed) = 0;
  // The result of an import whose file came since the last call, if any.
  virtual std::optional<ProgressResult> poll(Persistence&) { return std::nullopt; }
  // Where the import button is while a touch holds it (fractions of the screen, top-left
  // origin), or none.
  virtual void import_held(const std::optional<Rect>&) {}
};

// The exchange through typed paths (a desktop's, and headless runs').
class TypedPathExchange : public FileExchange {
 public:
  bool takes_typed_path() const override { return true; }
  ProgressResult export_progress(Persistence& persistence, const std::string& typed) override;
  std::optional<ProgressResult> import_progress(Persistence& persistence,
                                                const std::string& typed) override;
};

// The build's own exchange: typed paths on a desktop, the download and picker in a browser.
std::unique_ptr<FileExchange> device_file_exchange();

// The attached exchange; when none is, attaches the build's own (typed paths on a desktop,
// the download and picker in a browser).
FileExchange& file_exchange(Engine& engine);

}  // namespace ks
