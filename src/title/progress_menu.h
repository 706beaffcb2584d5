// The title screen's small menu for the progress file (platform/progress_file.h): a button
// opens a panel in the title's navy with a path prompt (typed on the keyboard; Backspace
// deletes, a leading "~/" is the home folder), "保存" (export to that file), "恢复" (import
// from it, the old progress kept aside) and "返回". In a browser (platform/file_exchange.h)
// there is no prompt: "保存" gives a download, "恢复" opens the browser's file picker and the
// chosen file is imported when the page has read it. The panel shows what was done, or why
// nothing was, under the buttons. While it is open, the back key closes it instead of
// leaving the game. Closing it after an import reloads the title scene, so every component
// reads the new progress at its start.
#pragma once

#include <optional>
#include <string>

#include "engine/engine.h"
#include "navigation/back_key.h"
#include "platform/progress_file.h"
#include "platform/widgets.h"

namespace game {

class ProgressMenu : public ks::Component {
 public:
  ks::Ref<ks::Button> open_button;  // on the title screen
  ks::ObjRef menu_panel;            // inactive until opened
  ks::Ref<ks::Text> path_text;
  ks::Ref<ks::Text> status_text;
  ks::Ref<ks::Button> export_button, import_button, close_button;
  ks::Ref<BackKey> back_key;  // the scene's, held off while the panel is open

  std::string path;  // state: the file, as typed
  bool imported = false;

  void start() override;
  void update() override;
  void open_menu();
  void close_menu();
  void export_progress();
  void import_progress();

  // A text cut into lines of at most `width` characters (UTF-8), for a label that does not
  // wrap by itself; a '\n' in the text starts a new line too.
  static std::string wrapped(const std::string& text, std::size_t width);
  // What an export (or an import) did, for the player, in the current language.
  static std::string result_text(ks::Strings& strings, bool exported, const ks::ProgressResult& r);

 private:
  void show_path();
  void show_result(bool exported, const ks::ProgressResult& r);
  void show_import(const ks::ProgressResult& r);
  // The import button's rectangle as fractions of the screen (upper-left origin).
  std::optional<ks::Rect> import_button_area() const;
};

void register_progress_menu(ks::Engine& engine);

}  // namespace game
