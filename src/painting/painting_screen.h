// PaintingScreen: the controller of the painting scene. At start it keeps the chosen key's
// model in front of the camera and prepares its face, then builds the whole keyboard around
// it one key per frame with the collected faces. It owns the brush sliders and preview, the
// menu panel, the confirmation dialog of fill, save and reset, the show/hide button of the
// whole keyboard and the way back to the keyboard scene.
#pragma once

#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/widgets.h"

namespace game {

// The confirmation dialog's state (PaintingScreen::confirmation): a question asked and not
// yet answered, answered yes, or done (no question open, or its answer carried out). Any
// other value is a no (the dialog's no button answers 2).
inline constexpr std::int32_t kConfirmAsked = 0;
inline constexpr std::int32_t kConfirmYes = 1;
inline constexpr std::int32_t kConfirmDone = -1;

class Painter;
class StockFaces;
class EditedFace;

class PaintingScreen : public ks::Component {
 public:
  ks::ObjRef menu_panel;                // fill, save and reset; painting waits while it is open
  ks::ObjRef confirm_panel;             // the yes / no dialog of the menu's actions
  ks::Ref<ks::RawImage> brush_preview;  // a dot of the brush's size and colour
  ks::Ref<ks::RawImage> color_swatch;
  ks::ObjRef fill_button;
  ks::Ref<ks::Slider> size_slider;
  ks::Ref<ks::Slider> hue_slider, saturation_slider, value_slider, alpha_slider;
  ks::Ref<Painter> painter;
  std::int32_t confirmation = kConfirmDone;
  ks::ObjRef keys_root;  // one model per key number; the painted one stays
  ks::Ref<StockFaces> stock_faces;
  ks::ObjRef saved_panel;  // shown once the face is saved as done
  // The whole-keyboard view is built from these: the standard key's template, the special
  // keys' from left to right, and the key places (one child per key number).
  ks::ObjRef standard_key_template;
  std::vector<ks::ObjRef> special_key_templates;
  ks::ObjRef key_places;
  ks::ObjRef keyboard;          // the keyboard body of the view, named "keyboard" + suffix
  ks::ObjRef view_root;         // the view's keys and body
  std::int32_t key_number = 0;  // the key being painted ("now_key_num"), 83 for the body
  // The painted key's model as placed in front of the camera: the view is scaled and turned
  // so that its copy of the key lies there.
  ks::Vec3 key_scale{1, 1, 1};
  ks::Vec3 key_position{0, 0, 0};
  ks::Quat key_rotation{1, 0, 0, 0};
  float view_scale = 1;
  ks::ObjRef view_pivot;  // holds the view; the show/hide button switches it
  ks::Ref<ks::Text> keyboard_view_label;
  std::string suffix;  // the current keyboard suffix
  // The panel that tells the player a confirmed save did not reach the file.
  ks::ObjRef save_failed_panel;
  // The buttons that change the face (undo, redo, flip, fill, reset, save): turned off once
  // the key has been saved as done.
  std::vector<ks::ObjRef> edit_controls;

  void start() override;

  void show_menu(bool open);
  void apply_brush_size();
  void apply_brush_color();
  void color_picked(ks::Color color);
  void fill();
  void save_and_finish();
  void restore_stock_face();
  void open_confirmation();
  void answer_confirmation(int n);
  void toggle_keyboard_view();
  void back_to_keyboard_scene();
  ks::Routine build_keyboard_view();
  // Shows a view key's painted face, a frame later.
  ks::Routine load_view_face(ks::ObjRef key);
  // A confirmed save reached the file: the saved panel is shown and the face's controls off.
  void face_saved();
  void show_save_failed();
  void close_save_failed();
  // Whether a question is open or its answer is still being carried out: one at a time.
  bool dialog_open() const { return confirmation == kConfirmAsked || confirmation == kConfirmYes; }

  // The EditedFace of the key being painted (null before start or once it is gone).
  EditedFace* edited_face() const;

 private:
  void build_view_key(int n);
  // Opens the dialog for a confirmable action, unless one is open or the face is saved.
  bool ask(bool changes_face);
  ks::Ref<EditedFace> edited_face_;
};

// Registers EditedFace, Painter and PaintingScreen.
void register_painting(ks::Engine& engine);

}  // namespace game
