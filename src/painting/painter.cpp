#include "painting/painter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "engine/input.h"
#include "painting/painter_ui.h"
#include "painting/tex2d_lib.h"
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

// The stamp's blend, channel by channel: byte c moves a share w (0..1) of the way towards
// the target t255 (the colour's channel times 255, within 0..255), rounded half up:
//   c + (t255 - c) * w, plus a half, its whole part.
// It is worked in the bytes' own scale, so the texel's byte needs no division and the
// result no clamp (it lies between c and t255). Three paths give the same bytes: the same
// operations in the same order, with no multiply-add fused into one rounding. This is the
// one without SSE2.
[[maybe_unused]] inline std::uint8_t blend_channel(std::uint8_t c, float t255, float w) {
  const float f = static_cast<float>(c);
  const float moved = (t255 - f) * w;
  const float v = f + moved;
  return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v + 0.5f), 0, 255));
}

// Texels c[0..4n) (four channels each) moved towards t255 by weight[0..4n), one weight per
// channel (each texel's weight four times): the stamp's inner loop. With SSE2 one texel's
// four channels go through as one vector, with AVX2 two texels at a time.
#if defined(__SSE2__)
inline void blend_texels_sse2(std::uint8_t* c, const float* weight, int n, const float t255[4]) {
  const __m128 tgt = _mm_loadu_ps(t255), half = _mm_set1_ps(0.5f);
  const __m128i zi = _mm_setzero_si128();
  for (int x = 0; x < n; ++x, c += 4, weight += 4) {
    std::int32_t word;
    std::memcpy(&word, c, 4);
    __m128i px = _mm_cvtsi32_si128(word);
    px = _mm_unpacklo_epi16(_mm_unpacklo_epi8(px, zi), zi);
    const __m128 f = _mm_cvtepi32_ps(px);
    const __m128 v = _mm_add_ps(f, _mm_mul_ps(_mm_sub_ps(tgt, f), _mm_loadu_ps(weight)));
    // The whole part of v + 1/2; the packs saturate to 0..255 as the clamp does.
    const __m128i rounded = _mm_cvttps_epi32(_mm_add_ps(v, half));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(rounded, zi), zi);
    word = _mm_cvtsi128_si32(bytes);
    std::memcpy(c, &word, 4);
  }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define KS_BLEND_AVX2 1
// Two texels' rounded channels (eight 32-bit lanes), not yet packed.
__attribute__((target("avx2"), always_inline)) inline __m256i blend_pair(const std::uint8_t* c,
                                                                         const float* weight,
                                                                         __m256 tgt) {
  const __m256i px = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)));
  const __m256 f = _mm256_cvtepi32_ps(px);
  const __m256 v = _mm256_add_ps(f, _mm256_mul_ps(_mm256_sub_ps(tgt, f), _mm256_loadu_ps(weight)));
  return _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(0.5f)));
}

// Four texels per step, then two; the odd one left goes through the SSE2 loop. Built for AVX2 alone
// (no FMA, which would round the multiply and the add as one) and used only where the
// processor has it.
__attribute__((target("avx2"), always_inline)) inline void blend_texels_avx2(std::uint8_t* c,
                                                                             const float* weight,
                                                                             int n,
                                                                             const float t255[4]) {
  const __m128 t4 = _mm_loadu_ps(t255);
  const __m256 tgt = _mm256_insertf128_ps(_mm256_castps128_ps256(t4), t4, 1);
  const __m256i zero = _mm256_setzero_si256();
  // After the packs each 128-bit half holds its texels' words from its lowest word on.
  const __m256i gather = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
  const __m256i gather4 = _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0);
  int x = 0;
  // Four texels per step: two pairs, packed together.
  for (; x + 4 <= n; x += 4, c += 16, weight += 16) {
    const __m256i a = blend_pair(c, weight, tgt), b = blend_pair(c + 8, weight + 8, tgt);
    // Per 128-bit half: a's texel, b's texel (16-bit), then the bytes.
    const __m256i words = _mm256_packs_epi32(a, b);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    // Words 0, 1 are texels 0 and 2, words 4, 5 texels 1 and 3.
    const __m256i order = _mm256_permutevar8x32_epi32(bytes, gather4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c), _mm256_castsi256_si128(order));
  }
  for (; x + 2 <= n; x += 2, c += 8, weight += 8) {
    const __m256i words = _mm256_packs_epi32(blend_pair(c, weight, tgt), zero);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), gather);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c), _mm256_castsi256_si128(bytes));
  }
  if (x < n) blend_texels_sse2(c, weight, n - x, t255);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// One run of texels of a stamp's row and its weights.
struct Run {
  std::uint8_t* texels;
  const float* weight;
  int n;
};

#if defined(KS_BLEND_AVX2)
__attribute__((target("avx2"))) void blend_runs_avx2(const Run* runs, int count,
                                                     const float t255[4]) {
  for (int i = 0; i < count; ++i)
    blend_texels_avx2(runs[i].texels, runs[i].weight, runs[i].n, t255);
}
#endif

// The runs of one stamp, blended: the processor's best path is chosen once per stamp.
void blend_runs(const Run* runs, int count, const float t255[4]) {
#if defined(KS_BLEND_AVX2)
  if (has_avx2()) return blend_runs_avx2(runs, count, t255);
#endif
  for (int i = 0; i < count; ++i) {
    std::uint8_t* c = runs[i].texels;
    const float* weight = runs[i].weight;
#if defined(__SSE2__)
    blend_texels_sse2(c, weight, runs[i].n, t255);
#else
    for (int x = 0; x < runs[i].n; ++x, c += 4, weight += 4)
      for (int k = 0; k < 4; ++k) c[k] = blend_channel(c[k], t255[k], weight[k]);
#endif
  }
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
  history.clear();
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
  painted_.clear();
  for (int k = insert_draw_point_num0; k >= 1; --k)
    Do_Painter_hand(last_hit_UV0 + insert_UV0 * static_cast<float>(k), *MaskTex);
  // Only the texels the stamps touched go to the GPU (its mip levels follow).
  if (!painted_.empty()) MaskTex->upload(std::span<const ks::TexRect>(painted_));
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

void Painter::make_footprint() {
  // The s x s table of the stamp's weights: the mask's alpha sampled at (i / s, j / s),
  // times the opacity, within 0..1. It is the same for every stamp until the size, the mask
  // or the opacity changes, so it is kept until then. Each weight is kept four times (once
  // per channel) for the blend, and each row knows the columns between its first and last
  // weight that is not zero: a weight of zero leaves a texel as it is.
  const int s = cube_sizeInPourcent;
  const std::uint64_t revision = Leave_Brush ? Leave_Brush->upload_count() : 0;
  if (s == mask_size_ && Leave_Brush.get() == mask_tex_ && revision == mask_revision_ &&
      fade_fac == mask_fade_)
    return;
  const auto n = static_cast<std::size_t>(s);
  mask_.assign(n * n * 4, 0.0f);
  mask_rows_.assign(n, {0, 0});
  for (int j = 0; j < s; ++j) {
    int first = s, last = 0;
    for (int i = 0; i < s && Leave_Brush; ++i) {
      const float w = std::clamp(Leave_Brush
                                         ->sample(static_cast<float>(i) / static_cast<float>(s),
                                                  static_cast<float>(j) / static_cast<float>(s))
                                         .a *
                                     fade_fac,
                                 0.0f, 1.0f);
      std::fill_n(&mask_[(static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * n) * 4], 4,
                  w);
      if (w != 0) {
        first = std::min(first, i);
        last = i + 1;
      }
    }
    mask_rows_[static_cast<std::size_t>(j)] = {first, std::max(first, last)};
  }
  mask_size_ = s;
  mask_tex_ = Leave_Brush.get();
  mask_revision_ = revision;
  mask_fade_ = fade_fac;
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
  make_footprint();
  // Texel (x, y) of the block takes the weight at (x - cx + h, y - cy + h), clamped into the
  // table; inside the clipped block only the first column and row can need the clamp (a
  // block that starts past the texture's last texel), so the rest follows from them.
  const int bx0 = std::clamp(x0 - cx + h, 0, s - 1), by0 = std::clamp(y0 - cy + h, 0, s - 1);
  auto scaled = [](float channel) { return std::clamp(channel, 0.0f, 1.0f) * 255.0f; };
  const float t255[4] = {scaled(my_clr_1.r), scaled(my_clr_1.g), scaled(my_clr_1.b),
                         scaled(my_clr_1.a)};
  // The stamp blends in place: the texels are the texture's own, row after row.
  ks::Rgba8* texels = T.pixels().data();
  // The rows' runs go to the blend in groups, with no allocation.
  constexpr int kGroup = 64;
  Run runs[kGroup];
  int count = 0;
  for (int y = 0; y < bh; ++y) {
    const int row = by0 + y;
    const auto [first, last] = mask_rows_[static_cast<std::size_t>(row)];
    // The columns of the block whose weight is not zero.
    const int from = std::max(first - bx0, 0), to = std::min(last - bx0, bw);
    if (from >= to) continue;
    const float* weight = mask_.data() + static_cast<std::size_t>(bx0 + from + row * s) * 4;
    // Rgba8 is four bytes: the row is blended as one run of channels.
    std::uint8_t* c = &texels[static_cast<std::size_t>(x0 + from) +
                              static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(W)]
                           .r;
    if (count == kGroup) {
      blend_runs(runs, count, t255);
      count = 0;
    }
    runs[count++] = {c, weight, to - from};
  }
  blend_runs(runs, count, t255);
  painted_.push_back({x0, y0, bw, bh});
}

void Painter::Is_Touch_Button(bool is_touch) {
  is_touch_btn = is_touch;
}

void Painter::trim_redo_entries() {
  if (history.size() > 1 && static_cast<std::size_t>(ctrl_z_num) + 1 < history.size())
    history.keep_first(static_cast<std::size_t>(std::max(0, ctrl_z_num)) + 1);
}

void Painter::push_history(const ks::Texture& face) {
  history.push(face);
  ++ctrl_z_num;
  if (ctrl_z_num > ctrl_z_max_num) {
    ctrl_z_num = ctrl_z_max_num;
    history.drop_first();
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
  push_history(*m_Tex2D_Lib->map_tex_2d);
  m_Tex2D_Lib->Auto_Save();  // a copy of the face, which the next stroke goes on changing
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
  if (ctrl_z_num < 0 || static_cast<std::size_t>(ctrl_z_num) >= history.size()) return;
  // A new working texture: a stroke still being stamped goes on into the old one, unseen.
  const ks::TexturePtr shown =
      history.face(static_cast<std::size_t>(ctrl_z_num), engine().textures());
  shown->upload();
  m_Tex2D_Lib->map_tex_2d = shown;
  if (auto* r = m_Tex2D_Lib->object().get<ks::MeshRenderer>()) r->mat().main_texture = shown;
  // What is shown is what is stored: the face the step went to is saved as a commit is.
  if (ctrl_z_num != before) m_Tex2D_Lib->Auto_Save();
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
  push_history(*mirrored);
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
      .method("Is_Touch_Button", &Painter::Is_Touch_Button)
      .method("Ctrl_Z", &Painter::Ctrl_Z)
      .method("Flip_Texture", &Painter::Flip_Texture)
      .method("Pick_Color", &Painter::Pick_Color);
}

}  // namespace game
