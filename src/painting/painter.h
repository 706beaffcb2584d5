// Painter: turns touches into paint. One finger paints soft square stamps along its path on
// the key's working texture; two fingers pan and zoom the orthographic camera, which glides
// to its target. Lifting a painting finger commits the stroke at the next physics step into
// the undo history (up to 21 states of the face, each keeping only the tiles its commit
// changed), which undo, redo and the mirror use.
// The colour picker reads the colour under the finger from any textured object.
#pragma once

#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/gesture.h"
#include "engine/input.h"
#include "painting/face_history.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/widgets.h"

namespace game {

class EditedFace;

class Painter : public ks::Component {
 public:
  ks::TexturePtr brush_mask;  // only its alpha is used
  ks::RaycastHit ray_hit;     // the last hit of a painting or picking ray
  ks::Color brush_color{1, 1, 1, 1};
  std::int32_t brush_size = 5;  // side of the square stamp in texels
  float opacity = 1;            // the alpha slider's value: scales the brush mask
  bool cannot_paint = false;    // while the menu is open
  ks::Ref<ks::Camera> camera;   // the orthographic painting camera
  float inverse_screen_width = 0.001f;
  float pinch_spread = 0;        // the pan-and-zoom fingers' last distance (pinch_pan_'s)
  ks::Vec2 last_hit_uv{0, 0};    // where the stroke's last segment ended on the face
  bool has_ray_hit_key = false;  // the painting finger is over the key
  ks::ObjRef camera_target;      // where the camera glides to
  float target_zoom = 5;         // the orthographic size it glides to
  ks::Ref<EditedFace> edited_face;
  FaceHistory history;          // the faces after each commit; undo_steps is the one shown
  std::int32_t undo_steps = 0;  // steps back the history holds before the face shown
  std::int32_t max_undo_steps = 20;
  std::int32_t redo_steps = 0;        // steps forward after an undo
  bool button_held = false;           // a button or the colour picker holds the touches
  bool is_stroking = false;           // a painting finger is down and has moved
  std::int32_t segments_started = 0;  // of the current stroke, one per moved touch
  std::int32_t segments_stamped = 0;
  bool waiting_for_commit = false;  // the stroke ended; its commit is still to come
  ks::Ref<ks::Text> undo_label;
  ks::Ref<ks::Text> redo_label;
  ks::Ref<ks::RawImage> color_swatch;  // shows the picked colour
  ks::Ref<ks::Text> pick_color_label;
  // Mirrors alternate: the last one reversed the face's rows (true) or its columns.
  bool mirrored_rows = false;

  void awake() override;
  void start() override;
  void update() override;
  void on_destroy() override;

  void handle_touches();
  // Stamps `stamps` stamps into `face`, at from + step * k for k = stamps .. 1, then waits
  // until the stroke ends with this as its last segment and commits it.
  ks::Routine stamp_segment(int stamps, ks::Vec2 from, ks::Vec2 step, int segment,
                            ks::TexturePtr face);
  // One stamp of the brush, centred at uv, into the face (the working texture).
  void stamp(ks::Vec2 uv, ks::Texture& face);
  void set_button_held(bool held);
  void commit_face();
  void undo_or_redo(bool redo);
  void mirror_face();
  void pick_color();
  ks::Routine pick_color_while_held();

  // Whether the key's EditedFace is known (finds it when it is not yet).
  bool find_edited_face();
  // The touches of this frame that did not begin on a widget (a button, slider, panel or
  // dialog): only these paint, move the camera or pick, in the order of the touch list.
  const std::vector<ks::Touch>& free_touches() const { return free_touches_; }

 private:
  void sort_touches();
  // Whether the face may change: false once the player has saved it as done.
  bool face_is_editable();
  std::vector<int> widget_fingers_;  // fingers whose touch began on a widget
  std::vector<ks::Touch> free_touches_;
  ks::PinchPan pinch_pan_;  // two free fingers pan and zoom the camera
  void trim_redo_entries();
  void push_history(const ks::Texture& face);
  void write_labels();
  // The brush's footprint for the current size, mask and opacity (made again when one of
  // them changes): each texel's weight, four times, and each row's columns from its first to
  // past its last weight that is not zero.
  void make_footprint();
  std::vector<ks::TexRect> painted_;  // the blocks the stamps of the running segment touched
  std::vector<float> mask_;
  std::vector<std::pair<int, int>> mask_rows_;
  int mask_size_ = -1;
  float mask_fade_ = -1;
  const ks::Texture* mask_tex_ = nullptr;
  std::uint64_t mask_revision_ = 0;
};

void register_painter(ks::Engine& engine);

}  // namespace game
