#include "title/progress_menu.h"

#include "engine/input.h"
#include "platform/file_exchange.h"
#include "platform/persistence.h"
#include "platform/progress_file.h"

namespace game {

namespace {
constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::size_t kPathLine = 38;    // characters per line of the path at its size
constexpr std::size_t kStatusLine = 44;  // and of the message

bool continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
}  // namespace

std::string Progress_Menu::wrapped(const std::string& text, std::size_t width) {
  std::string out;
  std::size_t line_start = 0, column = 0;  // where the current line begins in out
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      out += c;
      line_start = out.size();
      column = 0;
      continue;
    }
    if (!continuation_byte(c)) {
      if (column == width) {
        // Break at the line's last space when it has one, else inside the word.
        const std::size_t space = out.rfind(' ');
        if (space != std::string::npos && space >= line_start && c != ' ') {
          out[space] = '\n';
          line_start = space + 1;
          column = 0;
          for (std::size_t k = line_start; k < out.size(); ++k)
            if (!continuation_byte(out[k])) ++column;
        } else {
          out += '\n';
          line_start = out.size();
          column = 0;
          if (c == ' ') continue;  // a space at a break is the break
        }
      }
      ++column;
    }
    out += c;
  }
  return out;
}

void Progress_Menu::start() {
  path = ks::default_progress_file().string();
  // Without a path to type (a browser: a download and the file picker), no prompt.
  if (!ks::file_exchange(engine()).takes_typed_path() && path_text &&
      path_text->object().parent() != nullptr)
    path_text->object().parent()->set_active(false);
  if (import_btn) {
    // While a touch holds the import button, the exchange knows where it is (a browser opens
    // its picker in the handler of the touch's end).
    import_btn->add_press_listener([this, ref = ks::Ref<Progress_Menu>(this)] {
      if (ref) ks::file_exchange(engine()).import_held(import_button_area());
    });
    import_btn->add_release_listener([this, ref = ks::Ref<Progress_Menu>(this)] {
      if (ref) ks::file_exchange(engine()).import_held(std::nullopt);
    });
  }
  for (auto [button, call] : {std::pair{open_btn, &Progress_Menu::Open_Menu},
                              {export_btn, &Progress_Menu::Export_Progress},
                              {import_btn, &Progress_Menu::Import_Progress},
                              {close_btn, &Progress_Menu::Close_Menu}}) {
    if (!button) continue;
    // (A structured binding cannot be captured by name in every compiler we build with.)
    button->add_click_listener([this, ref = ks::Ref<Progress_Menu>(this), action = call] {
      if (ref) (this->*action)();
    });
  }
}

void Progress_Menu::update() {
  if (auto r = ks::file_exchange(engine()).poll(ks::persistence(engine()))) {
    show_import(*r);
    // Chosen after the panel was closed: the title reads the new progress now.
    if (r->ok && !(menu_panel && menu_panel->active_self())) Close_Menu();
  }
  const bool open = menu_panel && menu_panel->active_self();
  // The back key comes back one frame after the panel closed, so the press that closed it
  // does not also leave the game.
  if (!open && back_key && !back_key->enabled()) back_key->set_enabled(true);
  if (!open) return;
  const ks::Input* input = engine().backend<ks::Input>();
  if (input == nullptr) return;
  if (input->back_pressed()) {
    Close_Menu();
    return;
  }
  if (!ks::file_exchange(engine()).takes_typed_path()) return;
  bool changed = false;
  for (const ks::KeyPress& k : input->key_presses()) {
    if (k.key != ks::Key::backspace || path.empty()) continue;
    while (!path.empty() && continuation_byte(path.back())) path.pop_back();
    if (!path.empty()) path.pop_back();
    changed = true;
  }
  for (char c : input->typed_text()) {
    if (static_cast<unsigned char>(c) < 0x20 || path.size() >= kMaxPathBytes) continue;
    path += c;
    changed = true;
  }
  if (changed) show_path();
}

void Progress_Menu::show_path() {
  if (path_text) path_text->set_text(wrapped(path + "|", kPathLine));
}

std::string Progress_Menu::result_text(ks::Strings& strings, bool exported,
                                       const ks::ProgressResult& r) {
  const std::string faces = std::to_string(r.faces);
  if (!r.ok)
    return strings.text(exported ? "progress_export_failed" : "progress_import_failed",
                        {{"why", r.why}});
  if (exported) return strings.text("progress_exported", {{"file", r.file}, {"faces", faces}});
  std::string text = strings.text("progress_imported", {{"file", r.file}, {"faces", faces}});
  if (!r.kept.empty()) text += "\n" + strings.text("progress_import_kept", {{"kept", r.kept}});
  return text;
}

void Progress_Menu::show_result(bool exported, const ks::ProgressResult& r) {
  if (status_text)
    status_text->set_text(wrapped(result_text(engine().strings(), exported, r), kStatusLine));
}

void Progress_Menu::Open_Menu() {
  if (!menu_panel) return;
  menu_panel->set_active(true);
  if (back_key) back_key->set_enabled(false);
  if (status_text) status_text->set_text("");
  show_path();
}

void Progress_Menu::Close_Menu() {
  if (menu_panel) menu_panel->set_active(false);
  // Every component of the scene read the old progress at its start.
  if (imported) engine().load_scene(engine().scene_name());
}

void Progress_Menu::Export_Progress() {
  const ks::ProgressResult r =
      ks::file_exchange(engine()).export_progress(ks::persistence(engine()), path);
  engine().log().info(r.message);
  show_result(true, r);
}

void Progress_Menu::Import_Progress() {
  if (auto r = ks::file_exchange(engine()).import_progress(ks::persistence(engine()), path))
    show_import(*r);
}

void Progress_Menu::show_import(const ks::ProgressResult& r) {
  engine().log().info(r.message);
  imported = imported || r.ok;
  show_result(false, r);
}

std::optional<ks::Rect> Progress_Menu::import_button_area() const {
  const auto* rt = import_btn ? import_btn->object().get<ks::RectTransform>() : nullptr;
  const float w = static_cast<float>(engine().screen_width());
  const float h = static_cast<float>(engine().screen_height());
  if (rt == nullptr || w <= 0 || h <= 0) return std::nullopt;
  ks::Vec2 corners[4];
  rt->screen_corners(corners);
  ks::Vec2 lo = corners[0], hi = corners[0];
  for (const ks::Vec2& c : corners) {
    lo = glm::min(lo, c);
    hi = glm::max(hi, c);
  }
  // Screen pixels have their origin at the lower left; the page's, at the upper left.
  ks::Rect area;
  area.min = {lo.x / w, 1.0f - hi.y / h};
  area.size = {(hi.x - lo.x) / w, (hi.y - lo.y) / h};
  return area;
}

void register_progress_menu(ks::Engine& engine) {
  engine.register_component<Progress_Menu>("Progress_Menu")
      .setting("open_btn", &Progress_Menu::open_btn)
      .setting("menu_panel", &Progress_Menu::menu_panel)
      .setting("path_text", &Progress_Menu::path_text)
      .setting("status_text", &Progress_Menu::status_text)
      .setting("export_btn", &Progress_Menu::export_btn)
      .setting("import_btn", &Progress_Menu::import_btn)
      .setting("close_btn", &Progress_Menu::close_btn)
      .setting("back_key", &Progress_Menu::back_key)
      .state("path", &Progress_Menu::path)
      .state("imported", &Progress_Menu::imported)
      .method("Open_Menu", &Progress_Menu::Open_Menu)
      .method("Close_Menu", &Progress_Menu::Close_Menu)
      .method("Export_Progress", &Progress_Menu::Export_Progress)
      .method("Import_Progress", &Progress_Menu::Import_Progress);
}

}  // namespace game
