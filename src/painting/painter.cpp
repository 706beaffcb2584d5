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
#include "painting/edited_face.h"
#include "painting/painting_screen.h"
#include "platform/widgets.h"

namespace game {

namespace {

constexpr std::uint32_t kKeyLayerMask = 1u << 7;  // the painted key's layer
constexpr float kPaintRayLength = 100;
constexpr int kFrameRate = 60;

// Two fingers move the camera's target by their pan times (zoom * kPanPerZoom + kPanBase)
// per screen width, and its zoom (the orthographic size) by their spread's change times
// (zoom * kZoomPerZoom + kZoomBase); the zoom stays within kMinZoom..kMaxZoom. The camera
// glides to its target with the smoothing factor kCameraSmoothing.
constexpr float kPanPerZoom = 0.2f;
constexpr float kPanBase = 1.5f;
constexpr float kZoomPerZoom = 0.2f;
constexpr float kZoomBase = 2;
constexpr float kMinZoom = 0.2f;
constexpr float kMaxZoom = 100;
constexpr float kCameraSmoothing = 5;

// Along a stroke the stamps lie kStampSpacing times the brush's side apart (in texels).
constexpr float kStampSpacing = 0.1f;

// The colour picker starts to read colours this many frames after its button was pressed.
constexpr int kPickerStartFrames = 3;

std::string undo_text(ks::Engine& engine, int n) {
  return engine.strings().text("undo_count", {{"n", std::to_string(n)}});
}
std::string redo_text(ks::Engine& engine, int n) {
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
  engine().set_target_frame_rate(kFrameRate);
}

void Painter::start() {
  inverse_screen_width = 1.0f / static_cast<float>(std::max(1, engine().screen_width()));
  if (camera) {
    if (camera_target) camera_target->set_position(camera->object().position());
    target_zoom = camera->orthographic_size;
  }
}

void Painter::update() {
  sort_touches();
  // Desktop shortcuts: Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo. Like the buttons under
  // them, they wait while the menu or the confirmation dialog is open.
  if (ks::Input* input = engine().backend<ks::Input>()) {
    const auto* ui = scene().find_component<PaintingScreen>();
    const bool waiting = cannot_paint || (ui != nullptr && ui->dialog_open());
    for (const ks::KeyPress& k : input->key_presses()) {
      if (!k.ctrl || waiting) continue;
      if (k.key == ks::Key::z)
        undo_or_redo(k.shift);
      else if (k.key == ks::Key::y)
        undo_or_redo(true);
    }
  }
  if (!cannot_paint) handle_touches();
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
  return find_edited_face() && edited_face->working_face && !edited_face->is_saved;
}

void Painter::on_destroy() {
  history.clear();
}

bool Painter::find_edited_face() {
  if (!edited_face) edited_face = scene().find_component<EditedFace>();
  return static_cast<bool>(edited_face);
}

void Painter::handle_touches() {
  auto* physics = engine().backend<ks::Physics>();
  const std::vector<ks::Touch>& touches = free_touches_;
  if (!touches.empty() && !button_held && camera) {
    if (pinch_pan_.update(touches)) {
      if (pinch_pan_.started()) {
        if (camera_target) camera_target->set_position(camera->object().position());
        target_zoom = camera->orthographic_size;
      }
      const ks::Vec2 m = pinch_pan_.pan();
      const float k = inverse_screen_width * (target_zoom * kPanPerZoom + kPanBase);
      if (camera_target) {
        ks::Vec3 p = camera_target->position();
        p.x -= m.x * k;
        p.z -= m.y * k;
        camera_target->set_position(p);
      }
      target_zoom -= (target_zoom * kZoomPerZoom + kZoomBase) *
                     (pinch_pan_.spread_change() * inverse_screen_width);
      if (target_zoom > kMaxZoom)
        target_zoom = kMaxZoom;
      else if (target_zoom < kMinZoom)
        target_zoom = kMinZoom;
      pinch_spread = pinch_pan_.spread();
    } else if (!waiting_for_commit) {
      const ks::Touch& t = touches[0];
      auto cast = [&]() -> bool {
        if (physics == nullptr) return false;
        auto hit = physics->raycast(camera->screen_point_to_ray(t.position), kPaintRayLength,
                                    kKeyLayerMask);
        if (!hit) return false;
        ray_hit = *hit;
        return true;
      };
      switch (t.phase) {
        case ks::TouchPhase::began:
          if (cast()) {
            has_ray_hit_key = true;
            segments_started = 0;
            segments_stamped = 0;
            last_hit_uv = ray_hit.texture_coord;
          }
          break;
        case ks::TouchPhase::moved:
          if (cast()) {
            if (!find_edited_face() || !edited_face->working_face) break;
            const ks::TexturePtr tex = edited_face->working_face;
            const ks::Vec2 uv = ray_hit.texture_coord;
            if (!has_ray_hit_key) {
              segments_started = 0;
              segments_stamped = 0;
              has_ray_hit_key = true;
              last_hit_uv = uv;
            }
            is_stroking = true;
            ++segments_started;
            const float W = static_cast<float>(tex->width());
            const float H = static_cast<float>(tex->height());
            const float dx = uv.x * W - last_hit_uv.x * W;
            const float dy = uv.y * H - last_hit_uv.y * H;
            const float dist = std::sqrt(dx * dx + dy * dy);
            // Size 0 spaces stamps 0 apart: such a brush makes no stamps at all.
            const int n =
                brush_size > 0
                    ? static_cast<int>(dist / (static_cast<float>(brush_size) * kStampSpacing)) + 1
                    : 0;
            const ks::Vec2 step = n > 0 ? (uv - last_hit_uv) / static_cast<float>(n) : ks::Vec2(0);
            start_routine(stamp_segment(n, last_hit_uv, step, segments_started, tex));
            last_hit_uv = uv;
          } else {
            has_ray_hit_key = false;
          }
          break;
        case ks::TouchPhase::ended:
          if (is_stroking && edited_face) {
            is_stroking = false;
            waiting_for_commit = true;
          }
          has_ray_hit_key = false;
          break;
        default:
          break;
      }
    }
  }
  if (camera) {
    const float t = std::clamp(engine().delta_time() * kCameraSmoothing, 0.0f, 1.0f);
    ks::GameObject& c = camera->object();
    if (camera_target)
      c.set_position(c.position() + (camera_target->position() - c.position()) * t);
    camera->orthographic_size += (target_zoom - camera->orthographic_size) * t;
  }
}

ks::Routine Painter::stamp_segment(int stamps, ks::Vec2 from, ks::Vec2 step, int segment,
                                   ks::TexturePtr face) {
  painted_.clear();
  for (int k = stamps; k >= 1; --k) stamp(from + step * static_cast<float>(k), *face);
  // Only the texels the stamps touched go to the GPU (its mip levels follow).
  if (!painted_.empty()) face->upload(std::span<const ks::TexRect>(painted_));
  ++segments_stamped;
  while (segment == segments_started) {
    if (!is_stroking && segment == segments_stamped) {
      segment = -1;
      commit_face();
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
  const int s = brush_size;
  const std::uint64_t revision = brush_mask ? brush_mask->upload_count() : 0;
  if (s == mask_size_ && brush_mask.get() == mask_tex_ && revision == mask_revision_ &&
      opacity == mask_fade_)
    return;
  const auto n = static_cast<std::size_t>(s);
  mask_.assign(n * n * 4, 0.0f);
  mask_rows_.assign(n, {0, 0});
  for (int j = 0; j < s; ++j) {
    int first = s, last = 0;
    for (int i = 0; i < s && brush_mask; ++i) {
      const float w = std::clamp(brush_mask
                                         ->sample(static_cast<float>(i) / static_cast<float>(s),
                                                  static_cast<float>(j) / static_cast<float>(s))
                                         .a *
                                     opacity,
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
  mask_tex_ = brush_mask.get();
  mask_revision_ = revision;
  mask_fade_ = opacity;
}

void Painter::stamp(ks::Vec2 uv, ks::Texture& face) {
  const int W = face.width(), H = face.height();
  const int s = brush_size;
  const int h = s / 2;
  if (W <= 0 || H <= 0 || s <= 0) return;
  const int cx = static_cast<int>(std::floor(uv.x * static_cast<float>(W)));
  const int cy = static_cast<int>(std::floor(uv.y * static_cast<float>(H)));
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
  const float t255[4] = {scaled(brush_color.r), scaled(brush_color.g), scaled(brush_color.b),
                         scaled(brush_color.a)};
  // The stamp blends in place: the texels are the texture's own, row after row.
  ks::Rgba8* texels = face.pixels().data();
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

void Painter::set_button_held(bool held) {
  button_held = held;
}

void Painter::trim_redo_entries() {
  if (history.size() > 1 && static_cast<std::size_t>(undo_steps) + 1 < history.size())
    history.keep_first(static_cast<std::size_t>(std::max(0, undo_steps)) + 1);
}

void Painter::push_history(const ks::Texture& face) {
  history.push(face);
  ++undo_steps;
  if (undo_steps > max_undo_steps) {
    undo_steps = max_undo_steps;
    history.drop_first();
  }
  redo_steps = 0;
  write_labels();
  waiting_for_commit = false;
}

void Painter::write_labels() {
  if (undo_label) undo_label->set_text(undo_text(engine(), undo_steps));
  if (redo_label) redo_label->set_text(redo_text(engine(), redo_steps));
}

void Painter::commit_face() {
  if (!face_is_editable()) {
    waiting_for_commit = false;
    return;
  }
  trim_redo_entries();
  push_history(*edited_face->working_face);
  edited_face->auto_save();  // a copy of the face, which the next stroke goes on changing
}

void Painter::undo_or_redo(bool redo) {
  waiting_for_commit = false;
  if (!edited_face || edited_face->is_saved) return;
  const int before = undo_steps;
  if (redo) {
    if (redo_steps > 0) {
      --redo_steps;
      ++undo_steps;
    }
  } else if (undo_steps > 0) {
    --undo_steps;
    ++redo_steps;
  }
  write_labels();
  if (undo_steps < 0 || static_cast<std::size_t>(undo_steps) >= history.size()) return;
  // A new working texture: a stroke still being stamped goes on into the old one, unseen.
  const ks::TexturePtr shown =
      history.face(static_cast<std::size_t>(undo_steps), engine().textures());
  shown->upload();
  edited_face->working_face = shown;
  if (auto* r = edited_face->object().get<ks::MeshRenderer>()) r->mat().main_texture = shown;
  // What is shown is what is stored: the face the step went to is saved as a commit is.
  if (undo_steps != before) edited_face->auto_save();
}

void Painter::mirror_face() {
  mirrored_rows = !mirrored_rows;
  if (!face_is_editable()) return;
  trim_redo_entries();
  ks::Texture& work = *edited_face->working_face;
  const int W = work.width(), H = work.height();
  auto mirrored = engine().textures().make(W, H, true);
  const auto src = work.pixels();
  auto dst = mirrored->pixels();
  for (int j = 0; j < H; ++j)
    for (int i = 0; i < W; ++i) {
      const int si = mirrored_rows ? i : W - 1 - i;
      const int sj = mirrored_rows ? H - 1 - j : j;
      dst[static_cast<std::size_t>(i + j * W)] = src[static_cast<std::size_t>(si + sj * W)];
    }
  work.set_block({0, 0, W, H}, mirrored->pixels());
  work.upload();
  push_history(*mirrored);
  edited_face->auto_save(std::move(mirrored));
}

void Painter::pick_color() {
  button_held = true;
  start_routine(pick_color_while_held());
}

ks::Routine Painter::pick_color_while_held() {
  button_held = true;
  for (int i = 0; i < kPickerStartFrames; ++i) co_await ks::wait_end_of_frame();
  if (pick_color_label) pick_color_label->set_text_id("pick_color_held");
  for (;;) {
    if (!button_held) {
      if (pick_color_label) pick_color_label->set_text_id("pick_color");
      if (auto* ui = scene().find_component<PaintingScreen>()) ui->color_picked(brush_color);
      co_return;
    }
    auto* physics = engine().backend<ks::Physics>();
    // A touch that began on a widget (the sliders, a button) picks nothing.
    if (!free_touches_.empty()) {
      const ks::Touch& t = free_touches_[0];
      if ((t.phase == ks::TouchPhase::began || t.phase == ks::TouchPhase::moved) && camera &&
          physics != nullptr) {
        if (auto hit = physics->raycast(camera->screen_point_to_ray(t.position))) {
          ray_hit = *hit;
          auto* r = hit->object != nullptr ? hit->object->get<ks::MeshRenderer>() : nullptr;
          const ks::TexturePtr tex =
              r != nullptr && r->material ? r->material->main_texture : nullptr;
          if (tex && tex->width() > 0 && tex->height() > 0) {
            const ks::Vec2 uv = hit->texture_coord;
            const ks::Color c = ks::to_color(
                tex->get_pixel(static_cast<int>(uv.x * static_cast<float>(tex->width())),
                               static_cast<int>(uv.y * static_cast<float>(tex->height()))));
            brush_color = {c.r, c.g, c.b, 1};
            if (color_swatch) color_swatch->color = brush_color;
          }
        }
      } else if (t.phase == ks::TouchPhase::ended) {
        button_held = false;
      }
    }
    co_await ks::wait_end_of_frame();
  }
}

void register_painter(ks::Engine& engine) {
  engine.register_component<Painter>("Painter")
      .settings(KS_FIELDS(Painter, brush_mask, brush_size, opacity, camera, camera_target,
                          max_undo_steps, undo_label, redo_label, color_swatch, pick_color_label))
      .states(KS_FIELDS(Painter, brush_color, cannot_paint, inverse_screen_width, pinch_spread,
                        last_hit_uv, has_ray_hit_key, target_zoom, edited_face, undo_steps,
                        redo_steps, button_held, is_stroking, segments_started, segments_stamped,
                        waiting_for_commit, mirrored_rows))
      .methods(KS_FIELDS(Painter, set_button_held, undo_or_redo, mirror_face, pick_color));
}

}  // namespace game
