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

std::string ProgressMenu::wrapped(const std::string& text, std::size_t width) {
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

void ProgressMenu::start() {
  path = ks::default_progress_file().string();
  // Without a path to type (a browser: a download and the file picker), no prompt.
  if (!ks::file_exchange(engine()).takes_typed_path() && path_text &&
      path_text->object().parent() != nullptr)
    path_text->object().parent()->set_active(false);
  if (import_button) {
    // While a touch holds the import button, the exchange knows where it is (a browser opens
    // its picker in the handler of the touch's end).
    import_button->add_press_listener([this, ref = ks::Ref<ProgressMenu>(this)] {
      if (ref) ks::file_exchange(engine()).import_held(import_button_area());
    });
    import_button->add_release_listener([this, ref = ks::Ref<ProgressMenu>(this)] {
      if (ref) ks::file_exchange(engine()).import_held(std::nullopt);
    });
  }
  for (auto [button, call] : {std::pair{open_button, &ProgressMenu::open_menu},
                              {export_button, &ProgressMenu::export_progress},
                              {import_button, &ProgressMenu::import_progress},
                              {close_button, &ProgressMenu::close_menu}}) {
    if (!button) continue;
    // (A structured binding cannot be captured by name in every compiler we build with.)
    button->add_click_listener([this, ref = ks::Ref<ProgressMenu>(this), action = call] {
      if (ref) (this->*action)();
    });
  }
}

void ProgressMenu::update() {
  if (auto r = ks::file_exchange(engine()).poll(ks::persistence(engine()))) {
    show_import(*r);
    // Chosen after the panel was closed: the title reads the new progress now.
    if (r->ok && !(menu_panel && menu_panel->active_self())) close_menu();
  }
  const bool open = menu_panel && menu_panel->active_self();
  // The back key comes back one frame after the panel closed, so the press that closed it
  // does not also leave the game.
  if (!open && back_key && !back_key->enabled()) back_key->set_enabled(true);
  if (!open) return;
  const ks::Input* input = engine().backend<ks::Input>();
  if (input == nullptr) return;
  if (input->back_pressed()) {
    close_menu();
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

void ProgressMenu::show_path() {
  if (path_text) path_text->set_text(wrapped(path + "|", kPathLine));
}

std::string ProgressMenu::result_text(ks::Strings& strings, bool exported,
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

void ProgressMenu::show_result(bool exported, const ks::ProgressResult& r) {
  if (status_text)
    status_text->set_text(wrapped(result_text(engine().strings(), exported, r), kStatusLine));
}

void ProgressMenu::open_menu() {
  if (!menu_panel) return;
  menu_panel->set_active(true);
  if (back_key) back_key->set_enabled(false);
  if (status_text) status_text->set_text("");
  show_path();
}

void ProgressMenu::close_menu() {
  if (menu_panel) menu_panel->set_active(false);
  // Every component of the scene read the old progress at its start.
  if (imported) engine().load_scene(engine().scene_name());
}

void ProgressMenu::export_progress() {
  const ks::ProgressResult r =
      ks::file_exchange(engine()).export_progress(ks::persistence(engine()), path);
  engine().log().info(r.message);
  show_result(true, r);
}

void ProgressMenu::import_progress() {
  if (auto r = ks::file_exchange(engine()).import_progress(ks::persistence(engine()), path))
    show_import(*r);
}

void ProgressMenu::show_import(const ks::ProgressResult& r) {
  engine().log().info(r.message);
  imported = imported || r.ok;
  show_result(false, r);
}

std::optional<ks::Rect> ProgressMenu::import_button_area() const {
  const auto* rt = import_button ? import_button->object().get<ks::RectTransform>() : nullptr;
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
  engine.register_component<ProgressMenu>("ProgressMenu")
      .settings(KS_FIELDS(ProgressMenu, open_button, menu_panel, path_text, status_text,
                          export_button, import_button, close_button, back_key))
      .states(KS_FIELDS(ProgressMenu, path, imported))
      .methods(KS_FIELDS(ProgressMenu, open_menu, close_menu, export_progress, import_progress));
}

}  // namespace game
