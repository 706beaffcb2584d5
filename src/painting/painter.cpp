#include "painting/painter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "painting/painter_ui.h"
#include "painting/tex2d_lib.h"
#include "platform/input.h"
#include "platform/widgets.h"

namespace game {

namespace {

constexpr std::uint32_t kKeyLayerMask = 1u << 7;  // the painted key's layer
constexpr float kPaintRayLength = 100;

std::string undo_label(ks::Engine& engine, int n) {
  return engine.strings().text("undo_count", {{"n", std::to_string(n)}});
}
std::string redo_label(ks::Engine& engine, int n) {
  return engine.strings().text("redo_count", {{"n", std::to_string(n)}});
}

ks::TexRect unite(ks::TexRect a, ks::TexRect b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

// A channel in 0..1 to a byte, rounding half away from zero as std::lround does (the
// texture's own conversion), without the library call: the stamp does this for every
// channel of every texel it touches.
inline std::uint8_t channel_byte(float f) {
  const float x = std::clamp(f, 0.0f, 1.0f) * 255.0f;
  const int i = static_cast<int>(x);
  // x minus its whole part is exact; adding the comparison keeps the loop free of branches.
  return static_cast<std::uint8_t>(i + static_cast<int>(x - static_cast<float>(i) >= 0.5f));
}

// Byte c moved a share t of the way towards target, all in 0..1. Written without lookups
// or branches, so that the compiler can blend several channels at once.
// The SSE2 loop below does the same per channel; this form is the one used without SSE2.
[[maybe_unused]] inline std::uint8_t blend_channel(std::uint8_t c, float target, float t) {
  const float f = static_cast<float>(c) / 255.0f;
  return channel_byte(f + (target - f) * t);
}

// Texels c[0..4n) (four channels each) moved towards target by weight[0..n), one weight per
// texel: the stamp's inner loop. With SSE2 one texel's four channels go through as one
// vector, with the same operations in the same order as blend_channel, so both give the
// same bytes; without it, texel by texel.
void blend_row(std::uint8_t* c, const float* weight, int n, const float target[4]) {
#if defined(__SSE2__)
  const __m128 tgt = _mm_loadu_ps(target);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), k255 = _mm_set1_ps(255.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128i zi = _mm_setzero_si128();
  for (int x = 0; x < n; ++x, c += 4) {
    std::int32_t word;
    std::memcpy(&word, c, 4);
    __m128i px = _mm_cvtsi32_si128(word);
    px = _mm_unpacklo_epi16(_mm_unpacklo_epi8(px, zi), zi);
    const __m128 f = _mm_div_ps(_mm_cvtepi32_ps(px), k255);
    __m128 v = _mm_add_ps(f, _mm_mul_ps(_mm_sub_ps(tgt, f), _mm_set1_ps(weight[x])));
    v = _mm_mul_ps(_mm_min_ps(_mm_max_ps(v, zero), one), k255);
    // Round half away from zero, as channel_byte: the whole part, plus one when the rest
    // is at least a half (the comparison's all-ones is -1).
    const __m128i whole = _mm_cvttps_epi32(v);
    const __m128 rest = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
    const __m128i rounded = _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(rest, half)));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(rounded, zi), zi);
    word = _mm_cvtsi128_si32(bytes);
    std::memcpy(c, &word, 4);
  }
#else
  for (int x = 0; x < n; ++x, c += 4)
    for (int k = 0; k < 4; ++k) c[k] = blend_channel(c[k], target[k], weight[x]);
#endif
}

}  // namespace

void Painter::awake() {
  engine().set_target_frame_rate(60);
}

void Painter::start() {
  screen_size_fac = 1.0f / static_cast<float>(std::max(1, engine().screen_width()));
  if (cam) {
    if (cam_dele_trans) cam_dele_trans->set_position(cam->object().position());
    cam_orthographicSize = cam->orthographic_size;
  }
}

void Painter::update() {
  sort_touches();
  // Desktop shortcuts: Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo. Like the buttons under
  // them, they wait while the menu or the confirmation dialog is open.
  if (ks::Input* input = engine().backend<ks::Input>()) {
    const auto* ui = scene().find_component<Painter_UI>();
    const bool waiting = cannot_paint || (ui != nullptr && ui->dialog_open());
    for (const ks::KeyPress& k : input->key_presses()) {
      if (!k.ctrl || waiting) continue;
      if (k.key == ks::Key::z)
        Ctrl_Z(k.shift);
      else if (k.key == ks::Key::y)
        Ctrl_Z(true);
    }
  }
  if (!cannot_paint) Touch_Act();
}

void Painter::sort_touches() {
  free_touches_.clear();
  const ks::Input* input = engine().backend<ks::Input>();
  const auto* widgets = engine().backend<ks::WidgetEvents>();
  std::vector<int> on_widgets;
  if (input != nullptr)
    for (const ks::Touch& t : input->touches()) {
      // A touch is on a widget from the frame it began there until it ends; the widgets
      // drop it when it ends, so it is remembered here.
      const bool began_on_widget = t.phase == ks::TouchPhase::began && widgets != nullptr &&
                                   widgets->over_widget(t.finger_id);
      const bool known = std::find(widget_fingers_.begin(), widget_fingers_.end(), t.finger_id) !=
                         widget_fingers_.end();
      if (began_on_widget || (known && t.phase != ks::TouchPhase::began))
        on_widgets.push_back(t.finger_id);
      else
        free_touches_.push_back(t);
    }
  widget_fingers_ = std::move(on_widgets);
}

bool Painter::face_is_editable() {
  return find_tex2d_lib() && m_Tex2D_Lib->map_tex_2d && !m_Tex2D_Lib->is_saved;
}

void Painter::on_destroy() {
  tex_temp_list.clear();
  temp_tx2.reset();
}

bool Painter::find_tex2d_lib() {
  if (!m_Tex2D_Lib) m_Tex2D_Lib = scene().find_component<Tex2D_Lib>();
  return static_cast<bool>(m_Tex2D_Lib);
}

void Painter::Touch_Act() {
  auto* physics = engine().backend<ks::Physics>();
  const std::vector<ks::Touch>& touches = free_touches_;
  if (!touches.empty() && !is_touch_btn && cam) {
    if (pinch_pan_.update(touches)) {
      if (pinch_pan_.started()) {
        if (cam_dele_trans) cam_dele_trans->set_position(cam->object().position());
        cam_orthographicSize = cam->orthographic_size;
      }
      const ks::Vec2 m = pinch_pan_.pan();
      const float k = screen_size_fac * (cam_orthographicSize * 0.2f + 1.5f);
      if (cam_dele_trans) {
        ks::Vec3 p = cam_dele_trans->position();
        p.x -= m.x * k;
        p.z -= m.y * k;
        cam_dele_trans->set_position(p);
      }
      cam_orthographicSize -=
          (cam_orthographicSize * 0.2f + 2) * (pinch_pan_.spread_change() * screen_size_fac);
      if (cam_orthographicSize > 100)
        cam_orthographicSize = 100;
      else if (cam_orthographicSize < 0.2f)
        cam_orthographicSize = 0.2f;
      two_touches_dis = pinch_pan_.spread();
    } else if (!has_to_wait_draw_action_finished) {
      const ks::Touch& t = touches[0];
      auto cast = [&]() -> bool {
        if (physics == nullptr) return false;
        auto hit =
            physics->raycast(cam->screen_point_to_ray(t.position), kPaintRayLength, kKeyLayerMask);
        if (!hit) return false;
        ray_hit = *hit;
        return true;
      };
      switch (t.phase) {
        case ks::TouchPhase::began:
          if (cast()) {
            has_ray_hit_key = true;
            is_drawing_key_check_num = 0;
            is_drawing_key_cor_num = 0;
            last_hit_UV = ray_hit.texture_coord;
          }
          break;
        case ks::TouchPhase::moved:
          if (cast()) {
            if (!find_tex2d_lib() || !m_Tex2D_Lib->map_tex_2d) break;
            const ks::TexturePtr tex = m_Tex2D_Lib->map_tex_2d;
            const ks::Vec2 uv = ray_hit.texture_coord;
            if (!has_ray_hit_key) {
              is_drawing_key_check_num = 0;
              is_drawing_key_cor_num = 0;
              has_ray_hit_key = true;
              last_hit_UV = uv;
            }
            is_drawing_key = true;
            ++is_drawing_key_check_num;
            const float W = static_cast<float>(tex->width());
            const float H = static_cast<float>(tex->height());
            const float dx = uv.x * W - last_hit_UV.x * W;
            const float dy = uv.y * H - last_hit_UV.y * H;
            const float dist = std::sqrt(dx * dx + dy * dy);
            // Size 0 spaces stamps 0 apart: such a brush makes no stamps at all.
            const int n =
                cube_sizeInPourcent > 0
                    ? static_cast<int>(dist / (static_cast<float>(cube_sizeInPourcent) * 0.1f)) + 1
                    : 0;
            const ks::Vec2 step = n > 0 ? (uv - last_hit_UV) / static_cast<float>(n) : ks::Vec2(0);
            start_routine(Inset_Draw_Action(n, last_hit_UV, step, is_drawing_key_check_num, tex));
            last_hit_UV = uv;
          } else {
            has_ray_hit_key = false;
          }
          break;
        case ks::TouchPhase::ended:
          if (is_drawing_key && m_Tex2D_Lib) {
            is_drawing_key = false;
            has_to_wait_draw_action_finished = true;
          }
          has_ray_hit_key = false;
          break;
        default:
          break;
      }
    }
  }
  if (cam) {
    const float t = std::clamp(engine().delta_time() * 5, 0.0f, 1.0f);
    ks::GameObject& c = cam->object();
    if (cam_dele_trans)
      c.set_position(c.position() + (cam_dele_trans->position() - c.position()) * t);
    cam->orthographic_size += (cam_orthographicSize - cam->orthographic_size) * t;
  }
}

ks::Routine Painter::Inset_Draw_Action(int insert_draw_point_num0, ks::Vec2 last_hit_UV0,
                                       ks::Vec2 insert_UV0, int is_drawing_key_check_num0,
                                       ks::TexturePtr MaskTex) {
  painted_ = {};
  for (int k = insert_draw_point_num0; k >= 1; --k)
    Do_Painter_hand(last_hit_UV0 + insert_UV0 * static_cast<float>(k), *MaskTex);
  // Only the texels the stamps touched go to the GPU (its mip levels follow).
  if (!painted_.empty()) MaskTex->upload(painted_);
  ++is_drawing_key_cor_num;
  while (is_drawing_key_check_num0 == is_drawing_key_check_num) {
    if (!is_drawing_key && is_drawing_key_check_num0 == is_drawing_key_cor_num) {
      is_drawing_key_check_num0 = -1;
      Finish_Draw_Action();
    }
    co_await ks::wait_physics_step();
  }
  co_await ks::wait_end_of_frame();
}

void Painter::Do_Painter_hand(ks::Vec2 pixelUV, ks::Texture& T) {
  const int W = T.width(), H = T.height();
  const int s = cube_sizeInPourcent;
  const int h = s / 2;
  if (W <= 0 || H <= 0 || s <= 0) return;
  const int cx = static_cast<int>(std::floor(pixelUV.x * static_cast<float>(W)));
  const int cy = static_cast<int>(std::floor(pixelUV.y * static_cast<float>(H)));
  const int x0 = std::clamp(cx - h, 0, W - 1), y0 = std::clamp(cy - h, 0, H - 1);
  const int x1 = std::clamp(cx + h, 0, W), y1 = std::clamp(cy + h, 0, H);
  const int bw = x1 - x0, bh = y1 - y0;
  if (bw <= 0 || bh <= 0) return;
  const ks::TexRect rect{x0, y0, bw, bh};
  T.get_block(rect, block_);
  // The s x s table of the stamp's weights: the mask's alpha sampled at (i / s, j / s),
  // times the opacity, within 0..1. It is the same for every stamp until the size, the mask
  // or the opacity changes, so it is kept until then.
  const std::uint64_t mask_revision = Leave_Brush ? Leave_Brush->upload_count() : 0;
  if (s != mask_size_ || Leave_Brush.get() != mask_tex_ || mask_revision != mask_revision_ ||
      fade_fac != mask_fade_) {
    mask_.assign(static_cast<std::size_t>(s) * static_cast<std::size_t>(s), 0.0f);
    if (Leave_Brush) {
      for (int j = 0; j < s; ++j)
        for (int i = 0; i < s; ++i)
          mask_[static_cast<std::size_t>(i + j * s)] =
              std::clamp(Leave_Brush
                                 ->sample(static_cast<float>(i) / static_cast<float>(s),
                                          static_cast<float>(j) / static_cast<float>(s))
                                 .a *
                             fade_fac,
                         0.0f, 1.0f);
    }
    mask_size_ = s;
    mask_tex_ = Leave_Brush.get();
    mask_revision_ = mask_revision;
    mask_fade_ = fade_fac;
  }
  // Texel (x, y) of the block takes the weight at (x - cx + h, y - cy + h), clamped into the
  // table; inside the clipped block only the first column and row can need the clamp (a
  // block that starts past the texture's last texel), so the rest follows from them.
  const int bx0 = std::clamp(x0 - cx + h, 0, s - 1), by0 = std::clamp(y0 - cy + h, 0, s - 1);
  const float target[4] = {my_clr_1.r, my_clr_1.g, my_clr_1.b, my_clr_1.a};
  for (int y = 0; y < bh; ++y) {
    const float* weight = mask_.data() + static_cast<std::size_t>(bx0 + (by0 + y) * s);
    // Rgba8 is four bytes: the row is blended as one run of channels.
    std::uint8_t* c = &block_[static_cast<std::size_t>(y * bw)].r;
    blend_row(c, weight, bw, target);
  }
  T.set_block(rect, block_);
  painted_ = unite(painted_, rect);
}

void Painter::Is_Touch_Button(bool is_touch) {
  is_touch_btn = is_touch;
}

void Painter::trim_redo_entries() {
  if (tex_temp_list.size() > 1 && static_cast<std::size_t>(ctrl_z_num) + 1 < tex_temp_list.size())
    tex_temp_list.resize(static_cast<std::size_t>(std::max(0, ctrl_z_num)) + 1);
}

void Painter::push_history(ks::TexturePtr copy) {
  temp_tx2 = copy;
  tex_temp_list.push_back(std::move(copy));
  ++ctrl_z_num;
  if (ctrl_z_num > ctrl_z_max_num) {
    ctrl_z_num = ctrl_z_max_num;
    tex_temp_list.erase(tex_temp_list.begin());
  }
  shift_ctrl_z_num = 0;
  write_labels();
  has_to_wait_draw_action_finished = false;
}

void Painter::write_labels() {
  if (ctrl_z_num_text) ctrl_z_num_text->set_text(undo_label(engine(), ctrl_z_num));
  if (shift_ctrl_z_num_text)
    shift_ctrl_z_num_text->set_text(redo_label(engine(), shift_ctrl_z_num));
}

void Painter::Finish_Draw_Action() {
  if (!face_is_editable()) {
    has_to_wait_draw_action_finished = false;
    return;
  }
  trim_redo_entries();
  // History copies are never drawn: a memory copy is all they need. Nothing changes an
  // entry, so the save reads it as it is.
  push_history(engine().textures().copy(*m_Tex2D_Lib->map_tex_2d));
  m_Tex2D_Lib->Auto_Save(temp_tx2);
}

void Painter::Ctrl_Z(bool is_shift_ctrl_z) {
  has_to_wait_draw_action_finished = false;
  if (!m_Tex2D_Lib || m_Tex2D_Lib->is_saved) return;
  const int before = ctrl_z_num;
  if (is_shift_ctrl_z) {
    if (shift_ctrl_z_num > 0) {
      --shift_ctrl_z_num;
      ++ctrl_z_num;
    }
  } else if (ctrl_z_num > 0) {
    --ctrl_z_num;
    ++shift_ctrl_z_num;
  }
  write_labels();
  if (ctrl_z_num < 0 || static_cast<std::size_t>(ctrl_z_num) >= tex_temp_list.size()) return;
  temp_tx2 = engine().textures().copy(*tex_temp_list[static_cast<std::size_t>(ctrl_z_num)]);
  temp_tx2->upload();
  m_Tex2D_Lib->map_tex_2d = temp_tx2;
  if (auto* r = m_Tex2D_Lib->object().get<ks::MeshRenderer>()) r->mat().main_texture = temp_tx2;
  // What is shown is what is stored: the face the step went to is saved as a commit is.
  if (ctrl_z_num != before)
    m_Tex2D_Lib->Auto_Save(tex_temp_list[static_cast<std::size_t>(ctrl_z_num)]);
}

void Painter::Flip_Texture() {
  is_flip_x = !is_flip_x;
  if (!face_is_editable()) return;
  trim_redo_entries();
  ks::Texture& work = *m_Tex2D_Lib->map_tex_2d;
  const int W = work.width(), H = work.height();
  auto mirrored = engine().textures().make(W, H, true);
  const auto src = work.pixels();
  auto dst = mirrored->pixels();
  for (int j = 0; j < H; ++j)
    for (int i = 0; i < W; ++i) {
      const int si = is_flip_x ? i : W - 1 - i;
      const int sj = is_flip_x ? H - 1 - j : j;
      dst[static_cast<std::size_t>(i + j * W)] = src[static_cast<std::size_t>(si + sj * W)];
    }
  work.set_block({0, 0, W, H}, mirrored->pixels());
  work.upload();
  push_history(mirrored);
  m_Tex2D_Lib->Auto_Save(std::move(mirrored));
}

void Painter::Pick_Color() {
  is_touch_btn = true;
  start_routine(Do_Pick_Color());
}

ks::Routine Painter::Do_Pick_Color() {
  is_touch_btn = true;
  for (int i = 0; i < 3; ++i) co_await ks::wait_end_of_frame();
  if (pick_up_clr_txt) pick_up_clr_txt->set_text_id("pick_color_held");
  for (;;) {
    if (!is_touch_btn) {
      if (pick_up_clr_txt) pick_up_clr_txt->set_text_id("pick_color");
      if (auto* ui = scene().find_component<Painter_UI>()) ui->Pick_Color_Finished(my_clr_1);
      co_return;
    }
    auto* physics = engine().backend<ks::Physics>();
    // A touch that began on a widget (the sliders, a button) picks nothing.
    if (!free_touches_.empty()) {
      const ks::Touch& t = free_touches_[0];
      if ((t.phase == ks::TouchPhase::began || t.phase == ks::TouchPhase::moved) && cam &&
          physics != nullptr) {
        if (auto hit = physics->raycast(cam->screen_point_to_ray(t.position))) {
          ray_hit = *hit;
          auto* r = hit->object != nullptr ? hit->object->get<ks::MeshRenderer>() : nullptr;
          const ks::TexturePtr tex =
              r != nullptr && r->material ? r->material->main_texture : nullptr;
          if (tex && tex->width() > 0 && tex->height() > 0) {
            const ks::Vec2 uv = hit->texture_coord;
            const ks::Color c = ks::to_color(
                tex->get_pixel(static_cast<int>(uv.x * static_cast<float>(tex->width())),
                               static_cast<int>(uv.y * static_cast<float>(tex->height()))));
            my_clr_1 = {c.r, c.g, c.b, 1};
            if (pick_up_clr_img) pick_up_clr_img->color = my_clr_1;
          }
        }
      } else if (t.phase == ks::TouchPhase::ended) {
        is_touch_btn = false;
      }
    }
    co_await ks::wait_end_of_frame();
  }
}

void register_painter(ks::Engine& engine) {
  engine.register_component<Painter>("Painter")
      .setting("Leave_Brush", &Painter::Leave_Brush)
      .state("my_clr_1", &Painter::my_clr_1)
      .setting("cube_sizeInPourcent", &Painter::cube_sizeInPourcent)
      .setting("fade_fac", &Painter::fade_fac)
      .state("cannot_paint", &Painter::cannot_paint)
      .setting("cam", &Painter::cam)
      .state("screen_size_fac", &Painter::screen_size_fac)
      .state("two_touches_dis", &Painter::two_touches_dis)
      .state("last_hit_UV", &Painter::last_hit_UV)
      .state("has_ray_hit_key", &Painter::has_ray_hit_key)
      .setting("cam_dele_trans", &Painter::cam_dele_trans)
      .state("cam_orthographicSize", &Painter::cam_orthographicSize)
      .state("m_Tex2D_Lib", &Painter::m_Tex2D_Lib)
      .state("tex_temp_list", &Painter::tex_temp_list)
      .state("ctrl_z_num", &Painter::ctrl_z_num)
      .setting("ctrl_z_max_num", &Painter::ctrl_z_max_num)
      .state("shift_ctrl_z_num", &Painter::shift_ctrl_z_num)
      .state("is_touch_btn", &Painter::is_touch_btn)
      .state("is_drawing_key", &Painter::is_drawing_key)
      .state("is_drawing_key_check_num", &Painter::is_drawing_key_check_num)
      .state("is_drawing_key_cor_num", &Painter::is_drawing_key_cor_num)
      .state("has_to_wait_draw_action_finished", &Painter::has_to_wait_draw_action_finished)
      .setting("ctrl_z_num_text", &Painter::ctrl_z_num_text)
      .setting("shift_ctrl_z_num_text", &Painter::shift_ctrl_z_num_text)
      .setting("pick_up_clr_img", &Painter::pick_up_clr_img)
      .setting("pick_up_clr_txt", &Painter::pick_up_clr_txt)
      .state("is_flip_x", &Painter::is_flip_x)
      .state("temp_tx2", &Painter::temp_tx2)
      .method("Is_Touch_Button", &Painter::Is_Touch_Button)
      .method("Ctrl_Z", &Painter::Ctrl_Z)
      .method("Flip_Texture", &Painter::Flip_Texture)
      .method("Pick_Color", &Painter::Pick_Color);
}

}  // namespace game
