// The painting scene played headless on the real scene "2": loading the face, the brush
// stamps and strokes, the commit and the history, the sliders and the picker, the menu's
// confirmed actions, the whole-keyboard view and the way back.
#include <cmath>

#include "engine/input.h"
#include "navigation/scenes.h"
#include "painting_fixture.h"
#include "platform/widgets.h"

namespace {

using test::PaintingRun;
using test::same_pixels;

constexpr int kKey = 30;  // "W", a standard key: 256 x 256

// ---- a reference brush, written from the description of the stamp --------------------

// Alpha of the mask sampled bilinearly at normalised (u, v): texel centres at (i + 0.5) / n,
// clamped at the edges.
float mask_alpha(const ks::Texture& m, float u, float v) {
  // Texel centres lie half a texel in, hence the 0.5: on a mask 4 texels wide, u = 0.5 gives x =
  // 1.5, halfway between texels 1 and 2.
  const float x = u * static_cast<float>(m.width()) - 0.5f;
  const float y = v * static_cast<float>(m.height()) - 0.5f;
  // The floor matters below zero: u = 0 gives x = -0.5, so x0 = -1 and tx = 0.5, and the clamp
  // then reads texel 0 on both sides. A plain cast would give x0 = 0 and a negative weight.
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float tx = x - static_cast<float>(x0), ty = y - static_cast<float>(y0);
  auto a = [&](int i, int j) {
    i = std::clamp(i, 0, m.width() - 1);
    j = std::clamp(j, 0, m.height() - 1);
    return m.pixels()[static_cast<std::size_t>(i + j * m.width())].a / 255.0f;
  };
  // Two blends along x, one for each row, then one along y between their results.
  const float top = a(x0, y0) + (a(x0 + 1, y0) - a(x0, y0)) * tx;
  const float bottom = a(x0, y0 + 1) + (a(x0 + 1, y0 + 1) - a(x0, y0 + 1)) * tx;
  return top + (bottom - top) * ty;
}

// One stamp of side s at uv with colour color and opacity fade.
void reference_stamp(ks::Texture& t, ks::Vec2 uv, int s, const ks::Texture& mask, ks::Color color,
                     float fade) {
  // The half side is a whole number, so an odd size loses a texel: size 5 gives h = 2 and a block
  // of 4 x 4 texels, size 35 a block of 34 x 34. Sizes 0 and 1 both give h = 0, an empty block
  // inside the face.
  const int W = t.width(), H = t.height(), h = s / 2;
  const int cx = static_cast<int>(std::floor(uv.x * W)),
            cy = static_cast<int>(std::floor(uv.y * H));
  // The range is half open, so the start is clamped to the last texel and the end to one past it.
  // At uv.x = 1 on a width of 256, size 3 has cx = 256 and covers column 255 alone.
  const int xa = std::clamp(cx - h, 0, W - 1), xb = std::clamp(cx + h, 0, W);
  const int ya = std::clamp(cy - h, 0, H - 1), yb = std::clamp(cy + h, 0, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (x < xa || x >= xb || y < ya || y >= yb) continue;
      // The position within the brush is counted from the unclipped corner, so a stamp cut off by
      // the left or top border shows the matching inner part of the mask instead of starting it
      // anew.
      const int bx = std::clamp(x - cx + h, 0, s - 1), by = std::clamp(y - cy + h, 0, s - 1);
      // The mask is read at bx / s with no half texel added. For size 35 the centre texel has bx =
      // 17 and reads the mask at 17/35. Another convention would shift the soft edge and break the
      // exact comparisons.
      const float m = mask_alpha(mask, static_cast<float>(bx) / s, static_cast<float>(by) / s);
      const float k = std::clamp(m * fade, 0.0f, 1.0f);
      ks::Rgba8& p = t.pixels()[static_cast<std::size_t>(x + y * W)];
      // The byte moves a share k of the way to the colour's byte value, rounded half up.
      auto mix = [&](std::uint8_t c, float target) {
        const float f = static_cast<float>(c);
        const float v = f + (std::clamp(target, 0.0f, 1.0f) * 255.0f - f) * k;
        return static_cast<std::uint8_t>(std::floor(v + 0.5f));
      };
      // Alpha moves towards the colour's alpha just as the other channels do; this is not the
      // usual "over" blend. An opaque texel therefore becomes more transparent when the brush
      // colour has an alpha below 1.
      p = {mix(p.r, color.r), mix(p.g, color.g), mix(p.b, color.b), mix(p.a, color.a)};
    }
}

// Counts the texels that differ, for failure messages and for checking that a stamp did anything.
// Both textures must have the same size, as one index is used for both.
int changed_texels(const ks::Texture& a, const ks::Texture& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.pixels().size(); ++i) n += a.pixels()[i] == b.pixels()[i] ? 0 : 1;
  return n;
}

// Each test gets its own PaintingRun through the base class. Tests that loop over cases needing a
// fresh scene build further runs of their own inside the loop instead.
class PaintingScene : public ::testing::Test, public PaintingRun {};

// ---- loading -----------------------------------------------------------------------------

TEST_F(PaintingScene, AKeyWithoutAFileLoadsItsStockFaceAsHistoryEntryZero) {
  // The run is checked in three stages: after one frame the chosen model exists, after loaded()
  // its face and history entry 0 exist, and a few frames later the models not chosen are gone.
  start(kKey);
  EXPECT_EQ(g.engine().target_frame_rate(), 60);
  g.step();
  // Only the chosen key's model is kept, face up in front of the camera.
  ASSERT_NE(edited(), nullptr);
  EXPECT_TRUE(edited()->object().active_self());
  EXPECT_EQ(g.engine().scene().find_components<game::EditedFace>().size(), 1u);
  loaded();
  const ks::TexturePtr templ = stock(kKey);
  // This has to come before the comparisons below, because reading the stock face's pixels needs
  // its texels again.
  EXPECT_FALSE(templ->texels_made()) << "the stock face's texels are let go once copied";
  EXPECT_EQ(edited()->image_name, "30");
  EXPECT_EQ(edited()->width, 256);
  EXPECT_EQ(edited()->height, 256);
  EXPECT_EQ(edited()->file_path, folder().path().string() + "//30");
  EXPECT_NE(edited()->working_face, templ) << "an editable copy, never the stock face itself";
  // The two faces are equal in content while the check above shows they are different objects,
  // which is what lets strokes change one and leave the other as it was.
  EXPECT_TRUE(same_pixels(face(), *templ));
  ASSERT_EQ(painter().history.size(), 1u);
  EXPECT_TRUE(same_pixels(entry(0), *templ));
  EXPECT_EQ(painter().undo_steps, 0);
  EXPECT_EQ(painter().redo_steps, 0);
  auto* r = edited()->object().get<ks::MeshRenderer>();
  EXPECT_TRUE(r->enabled());
  EXPECT_EQ(r->mat().main_texture, edited()->working_face);
  // White leaves the texture's colours untinted, so the key shows the bytes that were painted.
  EXPECT_EQ(r->mat().color, (ks::Color{1, 1, 1, 1}));
  EXPECT_FALSE(folder().exists("30")) << "loading writes nothing";
  EXPECT_EQ(g.find("/keys_root")->child_count(), 84u);
  // Six frames at 60 a second make up the 0.1 s.
  g.step(6);
  EXPECT_EQ(g.find("/keys_root")->child_count(), 1u) << "the other models go 0.1 s later";
}

// Faces have their template's size: a stored face of another size is scaled to it when it
// is loaded, so painting and saving it write the stock size.
TEST_F(PaintingScene, AStoredFaceOfAnotherSizeIsScaledToTheStockSizeAndSavedSo) {
  // A single colour stays the same whichever way the scaling mixes neighbouring texels, so the
  // texel below can be compared exactly.
  put_face(kKey, "", {20, 40, 200, 255}, 100, 60);
  start(kKey);
  loaded();
  EXPECT_EQ(face().width(), 256);
  EXPECT_EQ(face().height(), 256);
  EXPECT_EQ(face().get_pixel(128, 128), (ks::Rgba8{20, 40, 200, 255}));
  stroke({{0.5f, 0.5f}, {0.6f, 0.5f}});
  EXPECT_EQ(face().width(), 256);
  EXPECT_EQ(file_face(kKey)->width(), 256) << "the save has the stock size";
  EXPECT_EQ(file_face(kKey)->height(), 256);
  // The two calls do by code what the reset button and the yes button do: the first asks the
  // question, the second answers it. The action is carried out in the frames that follow, hence
  // the steps.
  screen().restore_stock_face();
  screen().answer_confirmation(game::kConfirmYes);
  g.step(3);
  EXPECT_TRUE(same_pixels(face(), *stock(kKey)));
}

// Both kinds of unusable file must end in the same state as no file at all, apart from one log
// line. The first stroke's commit then replaces the bad file, and a reset still finds the stock
// face as it was.
TEST_F(PaintingScene, ACorruptOrOversizedStoredFaceShowsTheStockFaceAndTheFirstCommitMendsIt) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // A PNG header claiming 5000 x 5000 texels (above the decoder's limit).
  std::string big =
      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x13\x88\0\0\x13\x88\x08\x06\0\0\0", 29);
  // The bytes above are passed together with their count, because the zero bytes among them would
  // otherwise end the string early.
  big += std::string(4, '\0') + std::string(64, '\x11');
  const Case cases[] = {{"not a PNG", "hello, this is not an image"}, {"oversized", big}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new run for each row, as the data folder and the loaded scene must not carry over from the
    // row before.
    PaintingRun s;
    s.put_bytes(kKey, "", c.bytes);
    s.start(kKey);
    // Cleared between starting the scene and loading the face, so the count below is not raised by
    // lines written during the start.
    s.g.engine().log().clear();
    // A copy of the texels, taken before any paint. Comparing with the stock texture itself at the
    // end would prove nothing if paint had gone into that texture.
    const ks::Texture pristine(*s.stock(kKey));
    s.loaded();
    EXPECT_NE(s.edited()->working_face, s.stock(kKey)) << "a copy, never the stock face itself";
    EXPECT_TRUE(same_pixels(s.face(), *s.stock(kKey)));
    int lines = 0;
    for (const auto& l : s.g.engine().log().lines())
      lines += l.text.find("30") != std::string::npos;
    EXPECT_EQ(lines, 1) << "one log line names the file";
    s.stroke({{0.5f, 0.5f}, {0.55f, 0.5f}});
    const ks::TexturePtr saved = s.file_face(kKey);
    EXPECT_TRUE(same_pixels(saved, s.face())) << "the file now holds a good face";
    s.screen().restore_stock_face();
    s.screen().answer_confirmation(game::kConfirmYes);
    s.g.step(3);
    EXPECT_TRUE(same_pixels(s.face(), pristine)) << "a reset brings back the unpainted stock face";
  }
}

// ---- stamps --------------------------------------------------------------------------------

TEST_F(PaintingScene, StampsMatchTheReferenceBrushAndAreClippedAtTheEdges) {
  start(kKey);
  loaded();
  game::Painter& p = painter();
  // The colour's alpha and the opacity are given different values on purpose of the check: 0.6 is
  // the value alpha moves to, 0.7 the strength of the stamp, and swapping them would show.
  p.brush_color = {0.9f, 0.2f, 0.1f, 0.6f};
  p.opacity = 0.7f;
  const ks::Texture& mask = *p.brush_mask;
  // The rows cover odd and even sizes, corners and borders. Size 8 at (0.999, 0.01), for example,
  // has its centre at texel (255, 2) and h = 4, so of the 8 x 8 block only columns 251 to 255 and
  // rows 0 to 5 are painted.
  struct Case {
    int size;
    ks::Vec2 uv;
    bool paints;
  };
  // {3, (1, 0.5)}: the clipped block is the last column, which meets the mask's transparent
  // left edge.
  const Case cases[] = {
      {5, {0.5f, 0.5f}, true},     {4, {0.5f, 0.5f}, true},   {35, {0.3f, 0.6f}, true},
      {35, {0.0f, 0.0f}, true},    {35, {1.0f, 1.0f}, true},  {8, {0.999f, 0.01f}, true},
      {7, {0.002f, 0.998f}, true}, {2, {0.25f, 0.75f}, true}, {3, {1.0f, 0.5f}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " at " + std::to_string(c.uv.x) + ", " +
                 std::to_string(c.uv.y));
    // Stamps go into copies of the stock face, not into the working face, so the rows do not build
    // on one another and nothing is committed.
    ks::Texture mine(*stock(kKey)), ref(*stock(kKey));
    p.brush_size = c.size;
    p.stamp(c.uv, mine);
    p.stamp(c.uv, mine);  // a second stamp builds the colour up
    reference_stamp(ref, c.uv, c.size, mask, p.brush_color, p.opacity);
    reference_stamp(ref, c.uv, c.size, mask, p.brush_color, p.opacity);
    EXPECT_TRUE(same_pixels(mine, ref)) << changed_texels(mine, ref) << " texels differ";
    // Equal results alone would also come from two brushes that both do nothing, so the table
    // states whether paint is expected at all.
    EXPECT_EQ(changed_texels(mine, *stock(kKey)) > 0, c.paints);
  }
}

// A stamp's texel by hand: at the brush's centre the mask is opaque, so at opacity 0.5 each
// byte goes half the way to the colour's, and a result of exactly one half rounds up
// (16 -> 0.2 = 51: 33.5 -> 34).
TEST_F(PaintingScene, AStampedTexelTakesItsExactValue) {
  start(kKey);
  loaded();
  game::Painter& p = painter();
  p.brush_size = 35;
  p.opacity = 0.5f;
  p.brush_color = {0.2f, 1.0f, 0.0f, 0.6f};
  // The numbers below hold only where the mask is fully opaque. For size 35 the centre texel lies
  // at 17 within the brush, so that is the place checked first.
  ASSERT_EQ(mask_alpha(*p.brush_mask, 17.0f / 35, 17.0f / 35), 1.0f);
  ks::Texture t(64, 64);
  for (ks::Rgba8& c : t.pixels()) c = {16, 17, 200, 255};
  p.stamp({0.5f, 0.5f}, t);  // centre texel (32, 32): weight 0.5
  // 16 + (51 - 16) / 2 = 33.5, 17 + (255 - 17) / 2 = 136, 200 / 2 = 100,
  // 255 + (153 - 255) / 2 = 204.
  EXPECT_EQ(t.get_pixel(32, 32), (ks::Rgba8{34, 136, 100, 204}));
  EXPECT_EQ(t.get_pixel(33, 33), (ks::Rgba8{34, 136, 100, 204}));
  // The block runs from 32 - 17 = 15 up to and including 48, so texel (10, 10) lies outside it.
  EXPECT_EQ(t.get_pixel(10, 10), (ks::Rgba8{16, 17, 200, 255})) << "outside the stamp";
  // At full weight the old value drops out, so the result is the colour itself whatever the first
  // stamp left: 0.2 x 255 = 51 and 0.6 x 255 = 153.
  p.opacity = 1;
  p.stamp({0.5f, 0.5f}, t);
  EXPECT_EQ(t.get_pixel(32, 32), (ks::Rgba8{51, 255, 0, 153})) << "full weight: the colour";
}

// Both sizes halve to 0 and leave an empty block. They are tried with whole strokes, so the path
// from the finger to the stamps must cope with them too, and then the ends of the slider's range
// are checked.
TEST_F(PaintingScene, BrushSizesZeroAndOnePaintNothing) {
  start(kKey);
  loaded();
  for (int size : {0, 1}) {
    SCOPED_TRACE(size);
    painter().brush_size = size;
    const ks::Texture before(face());
    // Three points, so the stroke has a change of direction as well as a straight part.
    stroke({{0.3f, 0.5f}, {0.7f, 0.5f}, {0.7f, 0.3f}});
    EXPECT_TRUE(same_pixels(face(), before));
  }
  screen().size_slider->set_value(0);
  EXPECT_EQ(painter().brush_size, 0) << "the slider at 0";
  screen().size_slider->set_value(1);
  EXPECT_EQ(painter().brush_size, 35) << "the slider at 1";
}

// Two cases in which there is no earlier point on the key to draw from. A finger that goes down
// and up without moving leaves no mark; one that slides in from outside has only its entry point,
// which gets a single stamp.
TEST_F(PaintingScene, ATapPaintsNothingAndAFingerSlidingOntoTheKeyStampsOnceWhereItEnters) {
  start(kKey);
  loaded();
  const ks::Texture templ(*stock(kKey));
  const ks::Vec2 centre = screen_of({0.5f, 0.5f});
  g.finger_down(1, centre);
  g.step();
  g.finger_up(1, centre);
  g.step(3);
  EXPECT_TRUE(same_pixels(face(), templ));
  EXPECT_EQ(painter().history.size(), 1u) << "a tap commits nothing";

  // From the gap above the key (no key there on layer 7) onto the face.
  const ks::Vec2 outside = screen_of({0.5f, -0.4f});
  ASSERT_FALSE(uv_at(outside));
  const ks::Vec2 enter = screen_of({0.4f, 0.2f});
  // Read back by a ray rather than taken as (0.4, 0.2), because the way through screen coordinates
  // rounds, and the reference stamp must use the coordinate the touch really gets.
  const ks::Vec2 uv = *uv_at(enter);
  g.finger_down(1, outside);
  g.step();
  // Taking the list empties it, so the check below sees only the rectangles added by the next
  // move.
  face().take_dirty();
  g.finger_move(1, enter);
  g.step();
  // Size 5 has a half side of 2, so the block starts 2 texels before the centre and is 4 wide and
  // 4 high.
  const int cx = static_cast<int>(std::floor(uv.x * 256)),
            cy = static_cast<int>(std::floor(uv.y * 256));
  EXPECT_EQ(face().take_dirty(), (std::vector<ks::TexRect>{{cx - 2, cy - 2, 4, 4}}))
      << "only the stamp's block goes to the GPU";
  ks::Texture ref(templ);
  reference_stamp(ref, uv, 5, *painter().brush_mask, painter().brush_color, painter().opacity);
  EXPECT_TRUE(same_pixels(face(), ref)) << changed_texels(face(), ref) << " texels differ";
  EXPECT_TRUE(painter().is_stroking);
  g.finger_up(1, enter);
  g.step();
  // The lift only asks for the commit. It is made in a later frame, which is why the test steps on
  // before it looks at the history.
  EXPECT_TRUE(painter().waiting_for_commit);
  g.step_until([&] { return !painter().waiting_for_commit; }, 5);
  EXPECT_EQ(painter().history.size(), 2u);
}

// One move across most of the key in a single frame must leave an unbroken line. The reference
// repeats the spacing and the order of the stamps, since the comparison is exact to the byte.
TEST_F(PaintingScene, AFastMoveFillsThePathWithStampsATenthOfTheBrushApart) {
  start(kKey);
  loaded();
  screen().size_slider->set_value(1);  // 35 texels
  const ks::Vec2 a = screen_of({0.15f, 0.5f}), b = screen_of({0.85f, 0.45f});
  const ks::Vec2 ua = *uv_at(a), ub = *uv_at(b);
  g.finger_down(1, a);
  g.step();
  g.finger_move(1, b);
  g.step();
  ks::Texture ref(*stock(kKey));
  // Measured in texels, not in texture coordinates: about 179 across and 13 down make roughly
  // 179.7, which at a spacing of 3.5 gives 51 + 1 = 52 stamps.
  const float dist = std::hypot((ub.x - ua.x) * 256, (ub.y - ua.y) * 256);
  const int n = static_cast<int>(dist / 3.5f) + 1;
  EXPECT_GT(n, 40);
  // The stamps are laid from the finger's new position back towards the old one. Overlapping
  // stamps round to bytes one after another, so the order can change the result. The loop ends at
  // 1, so the starting point itself gets no stamp here.
  for (int k = n; k >= 1; --k)
    reference_stamp(ref, ua + (ub - ua) / static_cast<float>(n) * static_cast<float>(k), 35,
                    *painter().brush_mask, painter().brush_color, painter().opacity);
  EXPECT_TRUE(same_pixels(face(), ref)) << changed_texels(face(), ref) << " texels differ";
  g.finger_up(1, b);
  g.step(3);
}

// ---- commit, history, undo, redo and flip ---------------------------------------------------

TEST_F(PaintingScene, ACommitSavesTheFaceAndTheSaveTime) {
  // Follows one stroke into all the places a commit reaches: the step counters and their labels,
  // the history, the file and the saved time. The clock is fixed beforehand so that the time can
  // be compared exactly.
  start(kKey);
  loaded();
  g.engine().clock().fix(1'800'000'000);
  stroke({{0.3f, 0.3f}, {0.6f, 0.6f}});
  EXPECT_EQ(painter().undo_steps, 1);
  EXPECT_EQ(painter().redo_steps, 0);
  EXPECT_EQ(painter().undo_label->text, "撤回\n1");
  EXPECT_EQ(painter().redo_label->text, "重做\n0");
  ASSERT_EQ(painter().history.size(), 2u);
  EXPECT_TRUE(same_pixels(entry(1), face()));
  EXPECT_FALSE(same_pixels(face(), *stock(kKey)));
  // file_face() waits for the pending saves and decodes the file, so this compares what is on the
  // disk with what is shown.
  EXPECT_TRUE(same_pixels(file_face(kKey), face()));
  // 1 800 000 000 s after 1970 is 1 800 000 000 + 11 644 473 600 s after 1601; plus a minute.
  EXPECT_EQ(g.prefs().get_string("count_back_time"), "13444473660");
  EXPECT_GE(g.engine().gc_requests(), 1u);
  EXPECT_EQ(g.prefs().get_int("30"), 1) << "saving leaves the collected flag alone";
}

// With only entry 0 in the history there is nowhere to go either way. The labels get their second
// line, the number of steps, only once there has been an edit.
TEST_F(PaintingScene, UndoAndRedoBeforeAnyEditDoNothing) {
  start(kKey);
  loaded();
  press("/Canvas/UndoButton");
  press("/Canvas/RedoButton");
  EXPECT_EQ(painter().undo_label->text, "撤回") << "the labels keep their scene text";
  EXPECT_EQ(painter().redo_label->text, "重做");
  EXPECT_TRUE(same_pixels(face(), *stock(kKey)));
}

// The loaded face and 21 commits would make 22 states, one more than the history keeps, so the
// loaded face is dropped. The oldest state left is the first commit, and 20 undos lead back to it.
TEST_F(PaintingScene, TwentyOneCommitsDropTheLoadedFaceAndTwentyUndosReachTheFirstCommit) {
  start(kKey);
  loaded();
  std::vector<ks::TexturePtr> after;  // the face after each commit
  for (int i = 0; i < 21; ++i) {
    // A new hue and a new column for each stroke make the 21 faces differ from one another, so a
    // state returned in place of its neighbour would be noticed.
    screen().hue_slider->set_value(static_cast<float>(i) / 21.0f);
    stroke({{0.1f + 0.035f * i, 0.2f}, {0.1f + 0.035f * i, 0.8f}});
    after.push_back(ks::copy_texture(face()));
  }
  EXPECT_EQ(painter().history.size(), 21u);
  EXPECT_EQ(painter().undo_steps, 20);
  for (std::size_t i = 0; i < 21; ++i) EXPECT_FALSE(same_pixels(entry(i), *stock(kKey)));
  for (int i = 0; i < 20; ++i) press("/Canvas/UndoButton");
  EXPECT_EQ(painter().undo_steps, 0);
  EXPECT_EQ(painter().redo_steps, 20);
  EXPECT_TRUE(same_pixels(after[0], face()));
  EXPECT_EQ(painter().undo_label->text, "撤回\n0");
  EXPECT_EQ(painter().redo_label->text, "重做\n20");
  press("/Canvas/UndoButton");
  EXPECT_EQ(painter().undo_steps, 0) << "a 21st undo changes nothing";
  EXPECT_TRUE(same_pixels(after[0], face()));
  EXPECT_TRUE(same_pixels(file_face(kKey), *after[0])) << "the file holds what is shown";
  press("/Canvas/RedoButton");
  EXPECT_TRUE(same_pixels(after[1], face()));
  EXPECT_EQ(painter().redo_label->text, "重做\n19");
  // Written straight into the working texture, with no commit. If the history shared its texels
  // with that texture, entry 1 would change as well.
  face().set_pixel(0, 0, {1, 2, 3, 4});
  EXPECT_TRUE(same_pixels(entry(1), *after[1])) << "the history keeps its own texels";
}

// The history keeps each state as the tiles its commit changed: on the body's face (the
// largest), every undo and every redo over the whole depth gives back the exact face of that
// commit, and the file follows each step.
TEST_F(PaintingScene, EveryUndoAndRedoOverTheWholeHistoryGivesBackTheExactFace) {
  start(game::kBodyKeyNumber);
  loaded();
  painter().brush_size = 30;
  // Element k is the face after commit k. The loaded face and 23 commits make 24 states, of which
  // the oldest three are dropped, so history entry 0 is after[2] and entry 20 is after[22].
  std::vector<ks::TexturePtr> after;
  for (int i = 0; i < 23; ++i) {
    screen().hue_slider->set_value(static_cast<float>(i) / 23.0f);
    const float x = 0.05f + 0.04f * static_cast<float>(i);
    stroke({{x, 0.1f + 0.03f * static_cast<float>(i % 5)}, {x + 0.1f, 0.5f}, {x, 0.9f}});
    after.push_back(ks::copy_texture(face()));
  }
  ASSERT_EQ(painter().history.size(), 21u) << "the depth stays that of 21 faces";
  // Starts at 21 because the face shown is already after[22], and stops at 2, the oldest state
  // kept: 20 undos in all.
  for (int k = 21; k >= 2; --k) {
    press("/Canvas/UndoButton");
    ASSERT_TRUE(same_pixels(after[static_cast<std::size_t>(k)], face())) << "undo to " << k;
    // Of the states passed on the way, 21, 14 and 7 are also read back from the file; the end of
    // each direction is compared after its loop.
    if (k % 7 == 0) {
      EXPECT_TRUE(same_pixels(file_face(game::kBodyKeyNumber), face()));
    }
  }
  EXPECT_EQ(painter().undo_steps, 0);
  EXPECT_TRUE(same_pixels(file_face(game::kBodyKeyNumber), *after[2]));
  for (int k = 3; k <= 22; ++k) {
    press("/Canvas/RedoButton");
    ASSERT_TRUE(same_pixels(after[static_cast<std::size_t>(k)], face())) << "redo to " << k;
  }
  EXPECT_TRUE(same_pixels(file_face(game::kBodyKeyNumber), *after[22]));
  EXPECT_EQ(painter().history.size(), 21u);
  EXPECT_EQ(painter().undo_label->text, "撤回\n20");
  EXPECT_EQ(painter().redo_label->text, "重做\n0");
}

// Three strokes give entries 0 to 3, and two undos lead back to entry 1. The next stroke cuts off
// entries 2 and 3 before it adds its own, which leaves three entries and two steps to undo.
TEST_F(PaintingScene, UndoTwiceThenPaintDiscardsBothRedoEntries) {
  start(kKey);
  loaded();
  for (int i = 0; i < 3; ++i) stroke({{0.2f + 0.2f * i, 0.3f}, {0.2f + 0.2f * i, 0.7f}});
  // A weak pointer, so that the test does not itself keep the state alive when checking that it
  // was released.
  const std::weak_ptr<const game::FaceHistory::State> dropped = painter().history.state(3);
  press("/Canvas/UndoButton");
  press("/Canvas/UndoButton");
  EXPECT_EQ(painter().redo_steps, 2);
  stroke({{0.5f, 0.1f}, {0.5f, 0.2f}});
  EXPECT_EQ(painter().history.size(), 3u);
  EXPECT_EQ(painter().undo_steps, 2);
  EXPECT_EQ(painter().redo_steps, 0);
  EXPECT_TRUE(dropped.expired()) << "a dropped entry is released";
  EXPECT_EQ(painter().redo_label->text, "重做\n0");
}

// The direction of the next flip is kept apart from the history: after a flip has been undone, the
// next one still mirrors the other way. The two helpers build the expected faces from the loaded
// one.
TEST_F(PaintingScene, FlipsAlternateAndAnUndoDoesNotResetTheDirection) {
  start(kKey);
  loaded();
  const ks::Texture f0(face());
  const int W = f0.width(), H = f0.height();
  auto mirrored_v = [&](const ks::Texture& t) {
    auto mp = ks::copy_texture(t);
    ks::Texture& m = *mp;
    for (int j = 0; j < H; ++j)
      for (int i = 0; i < W; ++i) m.set_pixel(i, j, t.get_pixel(i, H - 1 - j));
    return mp;
  };
  auto mirrored_u = [&](const ks::Texture& t) {
    auto mp = ks::copy_texture(t);
    ks::Texture& m = *mp;
    for (int j = 0; j < H; ++j)
      for (int i = 0; i < W; ++i) m.set_pixel(i, j, t.get_pixel(W - 1 - i, j));
    return mp;
  };
  // The object is remembered as well as the content, because the key's material refers to this
  // texture and would go on showing the old one if a flip made a new object.
  const ks::TexturePtr working = edited()->working_face;
  const std::uint64_t uploads = face().upload_count();
  press("/Canvas/FlipButton");
  EXPECT_TRUE(same_pixels(mirrored_v(f0), face())) << "the first flip reverses the rows";
  EXPECT_EQ(edited()->working_face, working) << "the working texture keeps its object";
  EXPECT_EQ(face().upload_count(), uploads + 1) << "the mirrored face goes to the GPU";
  EXPECT_EQ(painter().undo_steps, 1);
  EXPECT_TRUE(same_pixels(file_face(kKey), face())) << "a flip is saved like a commit";
  press("/Canvas/UndoButton");
  EXPECT_TRUE(same_pixels(face(), f0));
  // The undo above left the first flip as an entry to redo. This second flip takes its place, so
  // the history holds the loaded face and one flip.
  press("/Canvas/FlipButton");
  EXPECT_TRUE(same_pixels(mirrored_u(f0), face())) << "the second flip reverses the columns";
  EXPECT_EQ(painter().history.size(), 2u) << "the flip dropped the redo entry";
}

// ---- brush settings and the picker ----------------------------------------------------------

TEST_F(PaintingScene, TheSlidersSetTheBrushAndTheDot) {
  // Hue 1/3 at full saturation and value is pure green. The alpha slider sets both the colour's
  // alpha and the opacity, and the two preview images follow the colour.
  start(kKey);
  loaded();
  EXPECT_EQ(painter().brush_size, 5) << "the start size until the slider moves";
  screen().hue_slider->set_value(1.0f / 3.0f);
  screen().saturation_slider->set_value(1);
  screen().value_slider->set_value(1);
  screen().alpha_slider->set_value(0.5f);
  const ks::Color c = painter().brush_color;
  EXPECT_NEAR(c.r, 0, 1e-5);
  EXPECT_NEAR(c.g, 1, 1e-5);
  EXPECT_NEAR(c.b, 0, 1e-5);
  EXPECT_EQ(c.a, 0.5f);
  EXPECT_EQ(painter().opacity, 0.5f);
  EXPECT_EQ(screen().brush_preview->color, c);
  EXPECT_EQ(screen().color_swatch->color, c);
  // The size is the slider's value times 35, so 0.4 gives 14 texels, while the dot is scaled by
  // the slider's value itself.
  screen().size_slider->set_value(0.4f);
  EXPECT_EQ(painter().brush_size, 14);
  EXPECT_EQ(screen().brush_preview->object().local_scale(), ks::Vec3(0.4f));
  // The dot stands above the size slider, halfway up to the fill button.
  const ks::Vec3 dot = screen().brush_preview->object().position();
  EXPECT_EQ(dot.x, screen().size_slider->object().position().x);
  EXPECT_EQ(
      dot.y,
      (screen().size_slider->object().position().y + screen().fill_button->position().y) * 0.5f);
}

TEST_F(PaintingScene, ThePickerTakesAnOpaqueColourIncludingUncommittedPaint) {
  start(kKey);
  loaded();
  // Starts from a translucent brush, so that the opaque colour found after picking must have been
  // set by the picker.
  screen().alpha_slider->set_value(0.3f);
  // Paint that has not been committed yet: straight into the working texture.
  painter().brush_color = {0.2f, 0.6f, 0.8f, 0.3f};
  painter().opacity = 1;
  painter().brush_size = 35;
  // Stamped straight into the working face and never committed, so a picker that read the history
  // or the file would return the old colour.
  painter().stamp({0.5f, 0.5f}, face());
  const ks::Rgba8 painted = face().get_pixel(128, 128);
  const ks::Vec2 p = screen_of({0.5f, 0.5f});
  press("/Canvas/PickButton");
  EXPECT_TRUE(painter().button_held);
  // The picker needs three frame ends before it takes touches as picks.
  g.step(3);
  EXPECT_EQ(painter().pick_color_label->text, "按住          取色");
  const ks::Texture before(face());
  g.finger_down(1, p);
  g.step();
  g.finger_move(1, p + ks::Vec2(1, 0));
  g.step();
  EXPECT_TRUE(same_pixels(face(), before)) << "picking paints nothing";
  EXPECT_EQ(painter().brush_color.a, 1.0f) << "opaque while the finger is held";
  EXPECT_EQ(painter().color_swatch->color, painter().brush_color);
  g.finger_up(1, p + ks::Vec2(1, 0));
  g.step(3);
  EXPECT_FALSE(painter().button_held);
  EXPECT_EQ(painter().pick_color_label->text, "取          色");
  const ks::Color c = painter().brush_color;
  EXPECT_EQ(c.a, 1.0f) << "picked colours are opaque";
  EXPECT_EQ(screen().alpha_slider->value, 1.0f);
  EXPECT_EQ(painter().opacity, 1.0f);
  // The tolerance is smaller than one byte step (1/255 is about 0.0039), so a neighbouring byte
  // value would still fail.
  EXPECT_NEAR(c.r, painted.r / 255.0f, 1e-3);
  EXPECT_NEAR(c.g, painted.g / 255.0f, 1e-3);
  EXPECT_NEAR(c.b, painted.b / 255.0f, 1e-3);
  EXPECT_EQ(painter().history.size(), 1u) << "picking commits nothing";
}

// Goes through a pan, the camera's glide, a run of fast pinches and then both ends of the zoom
// range, and checks in between that none of it painted or committed anything.
TEST_F(PaintingScene, PinchingZoomsWithinItsLimitsAndTwoFingersPanWithoutPainting) {
  start(kKey);
  loaded();
  const ks::Vec3 target0 = painter().camera_target->position();
  const float size0 = painter().target_zoom;
  g.finger_down(1, {400, 900});
  g.finger_down(2, {680, 900});
  g.step();
  // Both fingers travel the same way and keep their distance, so this is a pan. The camera's
  // target moves against the fingers, which makes the keyboard appear to follow them.
  g.finger_move(1, {500, 1000});
  g.finger_move(2, {780, 1000});
  g.step();
  EXPECT_LT(painter().camera_target->position().x, target0.x) << "the view follows the fingers";
  {
    // The camera glides a twelfth (5 x 1/60) of the way to its target each frame.
    const ks::Vec3 cam0 = camera().object().position();
    const float size_before = camera().orthographic_size, target_size = painter().target_zoom;
    const ks::Vec3 target = painter().camera_target->position();
    // No finger moves in this frame, so the target stands still and the camera's step towards it
    // can be computed from the values read just before.
    g.step();
    const float t = 5.0f / 60.0f;
    EXPECT_NEAR(camera().object().position().x, cam0.x + (target.x - cam0.x) * t, 1e-5);
    EXPECT_NEAR(camera().orthographic_size, size_before + (target_size - size_before) * t, 1e-5);
  }
  EXPECT_LT(painter().camera_target->position().z, target0.z);
  EXPECT_EQ(painter().camera_target->position().y, target0.y);
  for (int i = 0; i < 30; ++i) {
    g.finger_move(1, {20.0f, 900});
    g.finger_move(2, {1060.0f, 900});
    g.step();
    g.finger_move(1, {500, 900});
    g.finger_move(2, {580, 900});
    g.step();
  }
  EXPECT_GE(painter().target_zoom, 0.2f);
  EXPECT_LE(painter().target_zoom, 100.0f);
  EXPECT_NE(painter().target_zoom, size0);
  g.finger_up(1, {500, 900});
  g.finger_up(2, {580, 900});
  g.step(2);
  EXPECT_TRUE(same_pixels(face(), *stock(kKey))) << "two fingers paint nothing";
  EXPECT_EQ(painter().history.size(), 1u);
  // Fingers closing in widen the view, fingers moving apart narrow it; a new gesture starts
  // from the size the camera has reached, so each one waits for the glide.
  auto pinch = [&](float from, float to) {
    g.finger_down(1, {540 - from / 2, 900});
    g.finger_down(2, {540 + from / 2, 900});
    g.step();
    g.finger_move(1, {540 - to / 2, 900});
    g.finger_move(2, {540 + to / 2, 900});
    g.step();
    g.finger_up(1, {540 - to / 2, 900});
    g.finger_up(2, {540 + to / 2, 900});
    g.step(80);
  };
  pinch(20, 1000);
  EXPECT_EQ(painter().target_zoom, 0.2f);
  // Each pinch closes by 980 pixels of 1080 and adds about 0.91 x (0.2 x size + 2) to the size.
  // From 0.2 this passes 100 at about the fifteenth pinch, so sixteen reach the limit.
  for (int i = 0; i < 16; ++i) pinch(1000, 20);
  EXPECT_EQ(painter().target_zoom, 100.0f);
  EXPECT_NEAR(camera().orthographic_size, 100.0f, 1.0f) << "the camera glides to its target";
}

// ---- the menu and its confirmed actions -----------------------------------------------------

TEST_F(PaintingScene, DeclinedFillAndResetChangeNothing) {
  start(kKey);
  loaded();
  // Two strokes, one undone: the face is neither the stock face nor the last commit.
  stroke({{0.3f, 0.3f}, {0.4f, 0.4f}});
  stroke({{0.6f, 0.3f}, {0.6f, 0.7f}});
  // Leaves one step to undo and one to redo. An action that ran in spite of the no would have to
  // disturb at least one of the things compared below.
  press("/Canvas/UndoButton");
  EXPECT_EQ(painter().redo_steps, 1);
  EXPECT_FALSE(same_pixels(face(), *stock(kKey)));
  for (const char* button : {"/Canvas/MenuPanel/FillButton", "/Canvas/MenuPanel/ResetButton"}) {
    SCOPED_TRACE(button);
    // The strokes have already written the file. It is removed here so that its absence after the
    // no proves that nothing was saved.
    folder().remove("30");
    press("/Canvas/MenuButton");
    EXPECT_TRUE(painter().cannot_paint);
    const ks::Texture before(face());
    press(button);
    EXPECT_TRUE(g.get("/Canvas/ConfirmPanel").active_self());
    EXPECT_EQ(screen().confirmation, game::kConfirmAsked);
    g.step(3);
    press("/Canvas/ConfirmPanel/NoButton");
    g.step(2);
    EXPECT_FALSE(g.get("/Canvas/ConfirmPanel").active_self());
    EXPECT_TRUE(g.get("/Canvas/MenuPanel").active_self()) << "a no leaves the menu open";
    EXPECT_TRUE(same_pixels(face(), before));
    EXPECT_EQ(painter().undo_steps, 1) << "no undo step is used";
    EXPECT_EQ(painter().redo_steps, 1) << "the redo entry stays";
    EXPECT_EQ(painter().history.size(), 3u);
    EXPECT_FALSE(folder().exists("30")) << "nothing is written";
    // Closing the menu is needed before the next button's turn: painting stays blocked for as long
    // as the menu is open.
    press("/Canvas/MenuPanel/CloseButton");
    EXPECT_FALSE(painter().cannot_paint);
  }
  press("/Canvas/RedoButton");
  EXPECT_EQ(painter().undo_steps, 2) << "the redo still works";
}

TEST_F(PaintingScene, ConfirmedFillAndResetReplaceTheFace) {
  start(kKey);
  loaded();
  stroke({{0.3f, 0.3f}, {0.4f, 0.4f}});
  screen().hue_slider->set_value(0);
  screen().saturation_slider->set_value(1);
  screen().value_slider->set_value(1);
  // An alpha of 0.4 shows that a fill sets the texels instead of blending: every byte comes out as
  // the colour's own, with 0.4 x 255 = 102 for alpha, whatever was painted before.
  screen().alpha_slider->set_value(0.4f);
  press("/Canvas/MenuButton");
  press("/Canvas/MenuPanel/FillButton");
  press("/Canvas/ConfirmPanel/YesButton");
  g.step(2);
  EXPECT_FALSE(g.get("/Canvas/MenuPanel").active_self()) << "a yes closes the menu";
  EXPECT_EQ(screen().confirmation, game::kConfirmDone);
  // ASSERT stops at the first wrong texel; EXPECT could report all 65536 of them.
  for (const ks::Rgba8& p : face().pixels()) ASSERT_EQ(p, (ks::Rgba8{255, 0, 0, 102}));
  EXPECT_TRUE(same_pixels(file_face(kKey), face()));
  EXPECT_EQ(painter().undo_steps, 2);

  press("/Canvas/MenuButton");
  press("/Canvas/MenuPanel/ResetButton");
  press("/Canvas/ConfirmPanel/YesButton");
  g.step(2);
  EXPECT_TRUE(same_pixels(face(), *stock(kKey)));
  settle();
  ASSERT_TRUE(folder().exists("30")) << "the reset's commit writes the file again";
  EXPECT_TRUE(same_pixels(file_face(kKey), *stock(kKey)));
  // A reset replaces the face only. The flag that marks the key as collected is stored under the
  // same name and must survive.
  EXPECT_EQ(g.prefs().get_int("30"), 1);
}

// The save button has two effects at different times: "draw_scene" is written when the question is
// asked, the face only after a yes. After the yes the key is closed to paint, while two fingers
// can still move the view.
TEST_F(PaintingScene, ASaveWritesDrawSceneAtOnceAndAConfirmedSaveEndsPainting) {
  g.put_int("draw_scene", 7);
  start(kKey);
  loaded();
  // Found before the save, because screen_of sends rays at the key's collider and throws when they
  // miss.
  const ks::Vec2 a = screen_of({0.3f, 0.5f}), b = screen_of({0.7f, 0.5f});
  press("/Canvas/MenuButton");
  press("/Canvas/MenuPanel/SaveButton");
  // The 7 stored at the start makes the write visible; without it a 0 could also mean that nothing
  // had been stored.
  EXPECT_EQ(g.prefs().get_int("draw_scene"), 0) << "written before the answer";
  press("/Canvas/ConfirmPanel/NoButton");
  g.step(2);
  EXPECT_FALSE(folder().exists("30")) << "a declined save saves nothing";
  EXPECT_FALSE(g.get("/Canvas/SavedPanel").active_self());

  press("/Canvas/MenuPanel/SaveButton");
  press("/Canvas/ConfirmPanel/YesButton");
  g.step(2);
  EXPECT_TRUE(g.get("/Canvas/SavedPanel").active_self());
  EXPECT_EQ(screen().confirmation, game::kConfirmDone);
  EXPECT_TRUE(same_pixels(file_face(kKey), face()));
  EXPECT_EQ(painter().history.size(), 1u) << "a save is no edit";
  // The key takes no more paint, but the camera still moves.
  const ks::Texture before(face());
  // The stroke uses the screen points found earlier and goes through stroke_px, so no ray has to
  // find the key.
  stroke_px({a, b});
  EXPECT_TRUE(same_pixels(face(), before));
  const ks::Vec3 target = painter().camera_target->position();
  g.finger_down(1, {300, 1500});
  g.finger_down(2, {700, 1500});
  g.step();
  g.finger_move(1, {400, 1500});
  g.finger_move(2, {900, 1500});
  g.step();
  g.finger_up(1, {400, 1500});
  g.finger_up(2, {900, 1500});
  g.step();
  EXPECT_NE(painter().camera_target->position(), target);
  EXPECT_NE(painter().target_zoom, 1.8f);
}

// Two separate blocks on painting are tried: the open menu, and a button held by another finger.
// Both must end when the menu closes or the finger lifts.
TEST_F(PaintingScene, WhileTheMenuIsOpenOrAButtonIsHeldNothingPaints) {
  start(kKey);
  loaded();
  press("/Canvas/MenuButton");
  stroke({{0.3f, 0.5f}, {0.7f, 0.5f}});
  EXPECT_TRUE(same_pixels(face(), *stock(kKey)));
  press("/Canvas/MenuPanel/CloseButton");
  // A finger held on the flip button, another painting.
  g.finger_down(5, g.screen_point("/Canvas/FlipButton"));
  g.step();
  EXPECT_TRUE(painter().button_held);
  stroke({{0.3f, 0.5f}, {0.7f, 0.5f}});
  EXPECT_TRUE(same_pixels(face(), *stock(kKey)));
  g.finger_up(5, g.screen_point("/Canvas/FlipButton"));
  g.step();
  EXPECT_FALSE(painter().button_held);
}

// ---- the whole-keyboard view and leaving -----------------------------------------------------

TEST_F(PaintingScene, TheViewShowsTheFacesOfTheCollectedKeysOfTheCurrentSet) {
  // Sets up one key for each way a face can be chosen. A stored face is shown only if the flag for
  // the same set is exactly 1; a collected key without a file shows its stock face, and the others
  // a plain one.
  g.put_string("keyboard_num", "@1");
  g.put_int("5@1", 1);  // collected, painted
  put_face(5, "@1", {200, 10, 10, 255}, 256, 256);
  g.put_int("6@1", 1);                              // collected, no file
  put_face(7, "@1", {10, 200, 10, 255}, 256, 256);  // a file, not collected
  g.put_int("8", 1);                                // collected in the first set only
  put_face(8, "", {10, 10, 200, 255}, 256, 256);
  g.put_int("9@1", 2);  // a flag that is not 1
  put_face(9, "@1", {10, 10, 200, 255}, 256, 256);
  g.put_int("83@1", 1);
  put_face(83, "@1", {90, 60, 30, 255}, 1216, 480);
  start(kKey, "@1");
  loaded();
  EXPECT_EQ(edited()->image_name, "30@1");
  view_built();
  // The 84 models are keys 0 to 82 and the body, number 83. The body does not carry this tag and
  // the painted key is not repeated in the view, which leaves 82.
  EXPECT_EQ(g.engine().scene().find_all_with_tag("ref_key").size(), 82u);
  auto view_face = [&](int n) {
    ks::GameObject* o = g.find(std::to_string(n) + "_key@1");
    EXPECT_NE(o, nullptr) << n;
    return o ? o->get<ks::MeshRenderer>()->mat().main_texture : nullptr;
  };
  EXPECT_EQ(view_face(5)->get_pixel(10, 10), (ks::Rgba8{200, 10, 10, 255}));
  // Compares pointers: the view uses the stock texture itself and makes no copy, since nothing
  // paints on these keys.
  EXPECT_EQ(view_face(6), stock(6));
  EXPECT_EQ(view_face(7)->name, "textures/key_plain.png");
  EXPECT_EQ(view_face(8)->name, "textures/key_plain.png");
  EXPECT_EQ(view_face(9)->name, "textures/key_plain.png");
  EXPECT_EQ(view_face(72)->name, "textures/key_plain_1_5u.png");
  ks::GameObject* body = g.find("keyboard@1");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->get<ks::MeshRenderer>()->mat().main_texture->get_pixel(0, 0),
            (ks::Rgba8{90, 60, 30, 255}));
  ks::GameObject* k5 = g.find("5_key@1");
  EXPECT_EQ(k5->get<ks::Rigidbody>(), nullptr);
  EXPECT_EQ(k5->get<ks::BoxCollider>(), nullptr);
  EXPECT_NE(k5->get<ks::MeshCollider>(), nullptr);
  // Rays for painting look at layer 7 alone. With a mesh collider on another layer, the view's
  // keys can still be hit by a ray with a wider mask, as the picker needs, but take no paint.
  EXPECT_NE(k5->layer(), 7);
}

// The view is built around the painted key, so the neighbours must stand exactly where a keyboard
// of that scale has them, with the same height and turn. The button then hides and shows them all
// through their common pivot.
TEST_F(PaintingScene, TheViewStandsAroundThePaintedKey) {
  start(kKey);
  loaded();
  view_built();
  game::PaintingScreen& u = screen();
  EXPECT_EQ(g.engine().scene().find_all_with_tag("ref_key").size(), 82u) << "all but the key";
  EXPECT_EQ(u.view_scale, 1.6f);
  // Keys 29 and 31 are the neighbours of 30 on its row, one unit apart: 1.6 units in the view.
  const ks::Vec3 key = edited()->object().position();
  const ks::Vec3 left = g.get("29_key").position(), right = g.get("31_key").position();
  EXPECT_NEAR(right.x - key.x, 1.6f, 1e-4);
  EXPECT_NEAR(key.x - left.x, 1.6f, 1e-4);
  EXPECT_NEAR(right.y, key.y, 1e-4);
  EXPECT_NEAR(right.z, key.z, 1e-4);
  const ks::Quat q = g.get("31_key").rotation(), kq = edited()->object().rotation();
  // A quaternion and its negative describe the same rotation, so the absolute value of the dot
  // product is compared with 1.
  EXPECT_NEAR(std::abs(glm::dot(q, kq)), 1.0f, 1e-5);

  EXPECT_EQ(u.keyboard_view_label->text, "隐藏键盘");
  press("/Canvas/ShowBoardButton");
  EXPECT_FALSE(u.view_pivot->active_self());
  EXPECT_EQ(u.keyboard_view_label->text, "显示键盘");
  // The key itself is not switched off; it is hidden because its parent is.
  EXPECT_FALSE(g.get("31_key").active_in_hierarchy());
  press("/Canvas/ShowBoardButton");
  EXPECT_TRUE(u.view_pivot->active_self());
  EXPECT_EQ(u.keyboard_view_label->text, "隐藏键盘");
}

TEST_F(PaintingScene, PaintingTheBodyRemovesTheViewsOwnBodyAndAlignsTheViewToIt) {
  // With the body as the painted object, the view keeps all 83 keys but must not bring a second
  // body, which would lie in the same place as the painted one.
  start(game::kBodyKeyNumber);
  loaded();
  EXPECT_EQ(face().width(), 1216);
  EXPECT_EQ(face().height(), 480);
  view_built();
  EXPECT_EQ(g.find("/ViewRoot"), nullptr) << "the view's root now hangs under the pivot";
  EXPECT_EQ(g.find("keyboard"), nullptr) << "the view's own body is gone";
  EXPECT_EQ(g.engine().scene().find_all_with_tag("ref_key").size(), 83u);
  // The scale is derived from the body's width instead of being 1.6 directly, as it is for a
  // standard key.
  EXPECT_NEAR(screen().view_scale, 1.6f / game::keyboard_body().width, 1e-4);
  EXPECT_EQ(screen().view_pivot->position(), screen().key_position);
  // Key 0 (Esc) sits on the painted body's face, where the body's layout puts it.
  const ks::Vec3 esc = g.get("0_key").position();
  EXPECT_GT(esc.y, edited()->object().position().y);
  stroke({{0.5f, 0.5f}, {0.6f, 0.5f}});
  EXPECT_TRUE(same_pixels(file_face(83), face()));
}

TEST_F(PaintingScene, BackGoesToTheKeyboardSceneWithTheFaceLastShown) {
  start(kKey);
  loaded();
  stroke({{0.3f, 0.3f}, {0.6f, 0.6f}});
  stroke({{0.7f, 0.3f}, {0.7f, 0.6f}});
  press("/Canvas/UndoButton");
  // Copied before leaving, because the working face belongs to the scene that is about to end.
  const ks::Texture shown(face());
  // Only watches the state: once the scene and its history are gone, nothing may hold it any
  // longer.
  const std::weak_ptr<const game::FaceHistory::State> entry = painter().history.state(1);
  press("/Canvas/BackButton");
  g.step();
  EXPECT_EQ(g.engine().scene_name(), game::kKeyboardScene);
  EXPECT_TRUE(entry.expired()) << "the history goes with the scene";
  EXPECT_TRUE(same_pixels(file_face(kKey), shown)) << "the file holds the face last shown";
}

}  // namespace

namespace {

// Two strokes give two steps to undo. The rows run in order on the same history, each starting
// from the count the one before left: 2, then 1, 0, 0, 1, 2 and 2. The third and last rows lack
// Ctrl and must change nothing.
TEST_F(PaintingScene, CtrlZUndoesAndCtrlShiftZOrCtrlYRedo) {
  start(kKey);
  loaded();
  for (int i = 0; i < 2; ++i) stroke({{0.2f + 0.3f * i, 0.3f}, {0.2f + 0.3f * i, 0.7f}});
  ks::Input& in = *g.engine().backend<ks::Input>();
  struct Case {
    ks::KeyPress key;
    int undo_steps;  // undo_steps afterwards
  };
  const Case cases[] = {{{ks::Key::z, true, false}, 1},  {{ks::Key::z, true, false}, 0},
                        {{ks::Key::z, false, false}, 0}, {{ks::Key::z, true, true}, 1},
                        {{ks::Key::y, true, false}, 2},  {{ks::Key::y, false, true}, 2}};
  for (const Case& c : cases) {
    in.key_press(c.key);
    g.step();
    EXPECT_EQ(painter().undo_steps, c.undo_steps);
  }
}

}  // namespace

namespace {

// The picker is not limited to the painted key: key 31 has a colour of its own from a stored file,
// and a touch on it must bring that colour to the brush. A touch without a move is enough here.
TEST_F(PaintingScene, ThePickerReadsTheFacesOfTheWholeKeyboardView) {
  g.put_int("31", 1);
  put_face(31, "", {30, 160, 90, 255}, 256, 256);
  start(kKey);
  loaded();
  view_built();
  // The middle of key 31's face, one key pitch to the right of the painted key.
  const ks::Vec3 s =
      camera().world_to_screen_point(g.get("31_key").position() + ks::Vec3(0, 0.5f, 0));
  const ks::Vec2 p(s.x, s.y);
  press("/Canvas/PickButton");
  g.step(3);
  g.finger_down(1, p);
  g.step();
  g.finger_up(1, p);
  g.step(3);
  const ks::Color c = painter().brush_color;
  EXPECT_NEAR(c.r, 30 / 255.0f, 2e-3);
  EXPECT_NEAR(c.g, 160 / 255.0f, 2e-3);
  EXPECT_NEAR(c.b, 90 / 255.0f, 2e-3);
  EXPECT_TRUE(same_pixels(face(), *stock(kKey))) << "the picker paints nothing";
}

}  // namespace

namespace {

// The body follows the same rule as the keys: a stored face counts only with a flag of exactly 1,
// so the 2 here leaves the plain texture in place although a file exists.
TEST_F(PaintingScene, ABodyFlagOtherThanOneKeepsTheViewsPlainBody) {
  g.put_int("83", 2);
  put_face(83, "", {90, 60, 30, 255}, 1216, 480);
  start(kKey);
  loaded();
  g.step(3);
  EXPECT_EQ(g.get("keyboard").get<ks::MeshRenderer>()->mat().main_texture->name,
            "textures/keyboard_plain.png");
}

TEST_F(PaintingScene, OpeningTheMenuEndsAnActivePicker) {
  start(kKey);
  loaded();
  press("/Canvas/PickButton");
  g.step(3);
  EXPECT_EQ(painter().pick_color_label->text, "按住          取色");
  // Opened by code, so the picker is ended by the menu itself and not by a touch on its button.
  screen().show_menu(true);
  EXPECT_FALSE(painter().button_held);
  g.step(2);
  EXPECT_EQ(painter().pick_color_label->text, "取          色");
}

}  // namespace

namespace {

// A second finger interrupts the stroke without ending it. When it lifts, the first finger goes on
// from its last painted point, so the result is one line from a over b to c and a single commit.
TEST_F(PaintingScene, AFingerLeftAfterASecondOneLiftsContinuesTheStroke) {
  start(kKey);
  loaded();
  const ks::Vec2 a = screen_of({0.3f, 0.4f}), b = screen_of({0.45f, 0.4f}),
                 c = screen_of({0.6f, 0.55f});
  const ks::Vec2 ua = *uv_at(a), ub = *uv_at(b), uc = *uv_at(c);
  g.finger_down(1, a);
  g.step();
  g.finger_move(1, b);
  g.step();
  // A second finger comes and goes; neither finger moves meanwhile, so the camera stays.
  g.finger_down(2, {900, 1500});
  g.step(3);
  EXPECT_TRUE(painter().is_stroking);
  g.finger_up(2, {900, 1500});
  g.step();
  g.finger_move(1, c);
  g.step();
  // Repeats the filling rule for the starting size 5, whose spacing is half a texel. From u = 0.3
  // to 0.45 is about 38.4 texels, which makes 77 stamps. Each segment leaves out its first point,
  // so the stamp at b is not laid twice.
  auto segment = [&](ks::Texture& t, ks::Vec2 from, ks::Vec2 to) {
    const float d = std::hypot((to.x - from.x) * 256, (to.y - from.y) * 256);
    const int n = static_cast<int>(d / 0.5f) + 1;
    for (int k = n; k >= 1; --k)
      reference_stamp(t, from + (to - from) / static_cast<float>(n) * static_cast<float>(k), 5,
                      *painter().brush_mask, painter().brush_color, painter().opacity);
  };
  ks::Texture ref(*stock(kKey));
  segment(ref, ua, ub);
  segment(ref, ub, uc);
  EXPECT_TRUE(same_pixels(face(), ref)) << changed_texels(face(), ref) << " texels differ";
  g.finger_up(1, c);
  g.step_until([&] { return !painter().waiting_for_commit; }, 5);
  EXPECT_EQ(painter().history.size(), 2u) << "one stroke, one commit";
}

}  // namespace

// ---- what the player sees is what is stored ---------------------------------------------------

namespace {

bool button_on(test::GameRun& g, const std::string& path) {
  return g.get(path).get<ks::Button>()->interactable;
}

// A touch belongs to whatever it began on. Each row drags from a widget to a place with the key
// behind it, and neither the face, the history nor the file may change.
TEST_F(PaintingScene, ATouchThatBeginsOnAWidgetNeverPaintsOrCommits) {
  struct Case {
    const char* what;
    const char* from;
    ks::Vec2 offset;  // from the widget's middle, in pixels
    ks::Vec2 along;   // the drag
  };
  const Case cases[] = {
      {"hue slider", "/Canvas/HueSlider", {-200, 0}, {400, 0}},
      {"size slider", "/Canvas/SizeSlider", {100, 0}, {-200, 0}},
      {"top bar", "/Canvas/TopBar", {0, 78}, {0, -400}},
      {"flip button", "/Canvas/FlipButton", {0, 0}, {0, -400}},
      {"bottom bar", "/Canvas/BottomBar", {-500, 290}, {300, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PaintingRun s;
    s.start(kKey);
    s.loaded();
    s.zoom_in();
    const ks::Vec2 p = s.g.screen_point(c.from) + c.offset;
    // Checks the setup: if the key were not behind the widget, the drag could not paint in any
    // case and the row would pass without proving anything.
    ASSERT_TRUE(s.uv_at(p)) << "the key lies behind the widget";
    ASSERT_TRUE(s.uv_at(p + c.along)) << "and behind the end of the drag";
    const float hue = s.screen().hue_slider->value;
    const ks::Texture before(s.face());
    s.g.finger_down(1, p);
    s.g.step();
    // Four moves and not one jump, so that some frames see the finger already off a small widget
    // but still in the same touch.
    for (int i = 1; i <= 4; ++i) {
      s.g.finger_move(1, p + c.along * (static_cast<float>(i) / 4));
      s.g.step();
    }
    EXPECT_FALSE(s.painter().is_stroking);
    s.g.finger_up(1, p + c.along);
    s.g.step(5);
    s.settle();
    EXPECT_TRUE(same_pixels(s.face(), before));
    EXPECT_EQ(s.painter().history.size(), 1u);
    EXPECT_FALSE(s.folder().exists("30"));
    if (std::string(c.what) == "hue slider") {
      EXPECT_NE(s.screen().hue_slider->value, hue) << "the slider itself moved";
    }
    // A stroke that begins on the key still paints.
    s.stroke({{0.45f, 0.5f}, {0.55f, 0.5f}});
    EXPECT_EQ(s.painter().history.size(), 2u);
  }
}

TEST_F(PaintingScene, APickerTouchThatBeginsOnAWidgetPicksNothing) {
  // On a gradient, different places have different colours, so a pick made by mistake would change
  // the brush.
  put_gradient_face(kKey, 256, 256);
  start(kKey);
  loaded();
  zoom_in();
  press("/Canvas/PickButton");
  g.step(3);
  const ks::Color before = painter().brush_color;
  const ks::Vec2 p = g.screen_point("/Canvas/TopBar") + ks::Vec2(0, 78);
  ASSERT_TRUE(uv_at(p));
  g.finger_down(1, p);
  g.step();
  // Moves 300 pixels down from the bar; where the touch started decides, not where it goes.
  g.finger_move(1, p - ks::Vec2(0, 300));
  g.step();
  g.finger_up(1, p - ks::Vec2(0, 300));
  g.step(2);
  EXPECT_EQ(painter().brush_color, before);
  EXPECT_TRUE(painter().button_held) << "the picker still waits for a touch on a face";
}

// The touch on the picker's button is not read as a pick: the picker starts to read colours
// (and says so) at the third frame end after the button.
TEST_F(PaintingScene, ThePickerStartsThreeFramesAfterItsButton) {
  start(kKey);
  loaded();
  // Called directly, so that the frames counted begin with the call itself and none pass during a
  // tap.
  painter().pick_color();
  int frames = 0;
  // The limit of 10 keeps the test from running for ever if the label never changes.
  while (painter().pick_color_label->text != "按住          取色" && frames < 10) {
    g.step();
    ++frames;
  }
  EXPECT_EQ(frames, 3);
}

TEST_F(PaintingScene, ThePickerReadsTheTexelUnderTheFingerWhereverItMoves) {
  put_gradient_face(kKey, 256, 256);
  start(kKey);
  loaded();
  press("/Canvas/PickButton");
  g.step(3);
  // The expected colour comes from the texel that holds the coordinate, with no blending between
  // neighbours, and alpha set to 1. That allows an exact comparison.
  auto texel = [&](ks::Vec2 p) {
    const ks::Vec2 uv = *uv_at(p);
    const ks::Color c =
        ks::to_color(face().get_pixel(static_cast<int>(uv.x * 256), static_cast<int>(uv.y * 256)));
    return ks::Color{c.r, c.g, c.b, 1};
  };
  const ks::Vec2 a = screen_of({0.3f, 0.2f}), b = screen_of({0.7f, 0.75f});
  g.finger_down(1, a);
  g.step();
  EXPECT_EQ(painter().brush_color, texel(a));
  g.finger_move(1, b);
  g.step();
  EXPECT_EQ(painter().brush_color, texel(b)) << "a moving finger samples again";
  // Without this a picker that kept its first sample could pass on two places of equal colour.
  EXPECT_NE(texel(a), texel(b));
  g.finger_up(1, b);
  g.step(3);
  EXPECT_FALSE(painter().button_held);
}

TEST_F(PaintingScene, AConfirmedSaveThatFailsSaysSoAndKeepsTheKeyPaintable) {
  // The face's file path is a folder: no file can be written there.
  std::filesystem::create_directories(g.data_dir() / "30");
  start(kKey);
  loaded();
  // The commit of this stroke meets the same folder in its way. The face in memory keeps the
  // paint, and only the confirmed save reports the failure to the player.
  stroke({{0.3f, 0.3f}, {0.6f, 0.6f}});
  press("/Canvas/MenuButton");
  press("/Canvas/MenuPanel/SaveButton");
  press("/Canvas/ConfirmPanel/YesButton");
  g.step(2);
  EXPECT_TRUE(g.get("/Canvas/SaveFailedPanel").active_self());
  EXPECT_FALSE(g.get("/Canvas/SavedPanel").active_self()) << "no \"saved\" for a failed save";
  EXPECT_EQ(screen().confirmation, game::kConfirmDone);
  EXPECT_TRUE(std::filesystem::is_directory(g.data_dir() / "30")) << "left as it was";
  // The colliders are what strokes hit, so they must stay on for the key to remain paintable after
  // the failure.
  for (ks::Collider* c : edited()->object().get_all<ks::Collider>()) EXPECT_TRUE(c->enabled());
  EXPECT_TRUE(button_on(g, "/Canvas/UndoButton"));
  press("/Canvas/SaveFailedPanel/CloseButton");
  EXPECT_FALSE(g.get("/Canvas/SaveFailedPanel").active_self());
  const ks::Texture before(face());
  stroke({{0.5f, 0.2f}, {0.5f, 0.8f}});
  EXPECT_FALSE(same_pixels(face(), before)) << "the key still takes paint";
  // Once the way is free, the save works.
  std::filesystem::remove_all(g.data_dir() / "30");
  press("/Canvas/MenuButton");
  press("/Canvas/MenuPanel/SaveButton");
  press("/Canvas/ConfirmPanel/YesButton");
  g.step(2);
  EXPECT_TRUE(g.get("/Canvas/SavedPanel").active_self());
  EXPECT_TRUE(same_pixels(file_face(kKey), face()));
}

TEST_F(PaintingScene, FlipUndoAndRedoAreSavedAsShownUntilThePlayerLeaves) {
  start(kKey);
  loaded();
  stroke({{0.3f, 0.3f}, {0.6f, 0.4f}});
  const ks::Texture painted(face());
  // The history is the loaded face, the stroke and the flip, numbered 0 to 2. The buttons lead to
  // 2, 1, 0, 1, 2 and 1, so the run ends on the stroke, which is compared after the loop.
  for (const char* button : {"/Canvas/FlipButton", "/Canvas/UndoButton", "/Canvas/UndoButton",
                             "/Canvas/RedoButton", "/Canvas/RedoButton", "/Canvas/UndoButton"}) {
    SCOPED_TRACE(button);
    press(button);
    EXPECT_TRUE(same_pixels(file_face(kKey), face()));
  }
  EXPECT_TRUE(same_pixels(face(), painted));
  // A flip whose save is still under way when the player leaves: the scene ends once it is
  // on the disk, and "count_back_time" follows it.
  g.engine().clock().fix(1'800'000'000);
  // Emptied so that the value found at the end must come from the flip's save and not from an
  // earlier one.
  g.prefs().set_string("count_back_time", "");
  painter().mirror_face();
  const ks::Texture flipped(face());
  // Taps without press(), which waits for pending saves while the painting scene is still on. Here
  // leaving the scene has to do that waiting.
  g.tap("/Canvas/BackButton");
  g.step();
  ASSERT_EQ(g.engine().scene_name(), game::kKeyboardScene);
  EXPECT_TRUE(same_pixels(file_face(kKey), flipped));
  EXPECT_EQ(g.prefs().get_string("count_back_time"), "13444473660");
}

// While the save question is open, touches on the widgets beneath it and requests by code must
// both be ignored. The yes then has one question to answer, so the face stays unchanged.
TEST_F(PaintingScene, TheDialogAsksOneQuestionAtATimeAndNothingUnderItTakesATouch) {
  start(kKey);
  loaded();
  stroke({{0.3f, 0.3f}, {0.6f, 0.4f}});
  const ks::Texture shown(face());
  press("/Canvas/MenuButton");
  press("/Canvas/MenuPanel/SaveButton");
  ASSERT_EQ(screen().confirmation, game::kConfirmAsked);
  // The first touch on the save button has already written 0. With 5 stored now, a second save
  // request getting through would be seen by the value going back to 0.
  g.prefs().set_int("draw_scene", 5);
  for (const char* under :
       {"/Canvas/MenuPanel/FillButton", "/Canvas/MenuPanel/ResetButton",
        "/Canvas/MenuPanel/SaveButton", "/Canvas/MenuPanel/CloseButton", "/Canvas/UndoButton",
        "/Canvas/FlipButton", "/Canvas/HueSlider", "/Canvas/BackButton"}) {
    SCOPED_TRACE(under);
    press(under);
    EXPECT_EQ(g.engine().scene_name(), game::kPaintingScene);
    EXPECT_EQ(screen().confirmation, game::kConfirmAsked);
    EXPECT_TRUE(g.get("/Canvas/MenuPanel").active_self());
  }
  // Nor does a second action asked for by code.
  screen().fill();
  screen().restore_stock_face();
  EXPECT_EQ(g.prefs().get_int("draw_scene"), 5);
  EXPECT_EQ(painter().undo_steps, 1);
  EXPECT_TRUE(same_pixels(face(), shown));
  press("/Canvas/ConfirmPanel/YesButton");
  g.step(3);
  EXPECT_TRUE(g.get("/Canvas/SavedPanel").active_self());
  EXPECT_TRUE(same_pixels(face(), shown)) << "the one yes answered the save only";
  EXPECT_TRUE(same_pixels(file_face(kKey), shown));
  EXPECT_EQ(painter().history.size(), 2u);
}

TEST_F(PaintingScene, ASavedKeyStaysAsSavedUntilThePlayerLeaves) {
  start(kKey);
  loaded();
  stroke({{0.3f, 0.3f}, {0.6f, 0.4f}});
  stroke({{0.3f, 0.7f}, {0.6f, 0.7f}});
  // Leaves a step in both directions, so undo and redo would have something to do if they were not
  // switched off.
  press("/Canvas/UndoButton");
  press("/Canvas/MenuButton");
  press("/Canvas/MenuPanel/SaveButton");
  press("/Canvas/ConfirmPanel/YesButton");
  g.step(2);
  ASSERT_TRUE(g.get("/Canvas/SavedPanel").active_self());
  const ks::Texture saved(face());
  const std::size_t entries = painter().history.size();
  for (const char* b : {"/Canvas/UndoButton", "/Canvas/RedoButton", "/Canvas/FlipButton",
                        "/Canvas/MenuPanel/FillButton", "/Canvas/MenuPanel/SaveButton",
                        "/Canvas/MenuPanel/ResetButton"})
    EXPECT_FALSE(button_on(g, b)) << b << " shows that it is off";
  EXPECT_TRUE(button_on(g, "/Canvas/BackButton"));
  // Pressed even though they show as off, since a disabled look alone would not stop the action
  // behind the button.
  for (const char* b : {"/Canvas/UndoButton", "/Canvas/RedoButton", "/Canvas/FlipButton"}) press(b);
  ks::Input& in = *g.engine().backend<ks::Input>();
  in.key_press({ks::Key::z, true, false});
  g.step();
  in.key_press({ks::Key::y, true, false});
  g.step();
  press("/Canvas/MenuButton");
  press("/Canvas/MenuPanel/FillButton");
  press("/Canvas/MenuPanel/ResetButton");
  EXPECT_FALSE(g.get("/Canvas/ConfirmPanel").active_self());
  // Nor by code.
  screen().fill();
  // With the key saved, fill() asks nothing, so this yes has no question to answer and must not be
  // kept for a later one.
  screen().answer_confirmation(game::kConfirmYes);
  screen().restore_stock_face();
  screen().answer_confirmation(game::kConfirmYes);
  g.step(3);
  // These go to the painter directly, past the buttons and the dialog, so the painter must refuse
  // them on its own account.
  painter().undo_or_redo(false);
  painter().mirror_face();
  painter().commit_face();
  EXPECT_TRUE(same_pixels(face(), saved));
  EXPECT_TRUE(same_pixels(file_face(kKey), saved));
  EXPECT_EQ(painter().history.size(), entries);
  EXPECT_TRUE(g.get("/Canvas/SavedPanel").active_self());
}

TEST_F(PaintingScene, ShortcutsWaitWhileTheMenuOrTheDialogIsOpen) {
  start(kKey);
  loaded();
  for (int i = 0; i < 2; ++i) stroke({{0.2f + 0.3f * i, 0.3f}, {0.2f + 0.3f * i, 0.7f}});
  ks::Input& in = *g.engine().backend<ks::Input>();
  // The sequence is uneven on purpose of the check: if it runs, two undo steps become 1, 2, 2 and
  // 1. An undo followed by one redo would end where it began and look the same as shortcuts that
  // were ignored.
  auto keys = [&] {
    in.key_press({ks::Key::z, true, false});
    g.step();
    in.key_press({ks::Key::z, true, true});
    g.step();
    in.key_press({ks::Key::y, true, false});
    g.step();
    in.key_press({ks::Key::z, true, false});
    g.step();
  };
  press("/Canvas/MenuButton");
  keys();
  EXPECT_EQ(painter().undo_steps, 2) << "the menu is open";
  press("/Canvas/MenuPanel/FillButton");
  keys();
  EXPECT_EQ(painter().undo_steps, 2) << "the dialog is open";
  press("/Canvas/ConfirmPanel/NoButton");
  press("/Canvas/MenuPanel/CloseButton");
  keys();
  EXPECT_EQ(painter().undo_steps, 1) << "undo, redo, redo (nothing to redo), undo";
}

// ---- the brush, the camera and the stroke's commit, value by value -----------------------------

TEST_F(PaintingScene, TheBrushStartsInTheSlidersColour) {
  start(kKey);
  loaded();
  // Hue 0, saturation 0.8, value 0.9, alpha 1 in the scene data.
  const ks::Color c = painter().brush_color;
  // Red is the value itself, and the other two channels are 0.9 x (1 - 0.8) = 0.18.
  EXPECT_NEAR(c.r, 0.9f, 1e-6);
  EXPECT_NEAR(c.g, 0.18f, 1e-6);
  EXPECT_NEAR(c.b, 0.18f, 1e-6);
  EXPECT_EQ(c.a, 1.0f);
  EXPECT_EQ(screen().brush_preview->color, c);
}

TEST_F(PaintingScene, TheHueSliderGivesTheHexconeColourInEverySector) {
  start(kKey);
  loaded();
  screen().saturation_slider->set_value(0.8f);
  screen().value_slider->set_value(0.9f);
  // The fractions 0.3 and 0.7 stay clear of the borders between sectors, and they give rising and
  // falling channels different values at the two points, so a reversed ramp is noticed.
  for (int sector = 0; sector < 6; ++sector)
    for (float f : {0.3f, 0.7f}) {
      const float h = (static_cast<float>(sector) + f) / 6.0f;
      SCOPED_TRACE(h);
      screen().hue_slider->set_value(h);
      // c = chroma, x = the second largest channel, m = the smallest.
      const float c = 0.9f * 0.8f, m = 0.9f - c;
      const float x = c * (1 - std::abs(std::fmod(h * 6, 2.0f) - 1));
      const float rgb[6][3] = {{c, x, 0}, {x, c, 0}, {0, c, x}, {0, x, c}, {x, 0, c}, {c, 0, x}};
      const ks::Color got = painter().brush_color;
      EXPECT_NEAR(got.r, rgb[sector][0] + m, 1e-5);
      EXPECT_NEAR(got.g, rgb[sector][1] + m, 1e-5);
      EXPECT_NEAR(got.b, rgb[sector][2] + m, 1e-5);
    }
}

// The stamp must take up a new opacity even when size, hue, saturation and value stay as they
// were. The three values go down and up again, so a weight left over from an earlier stamp would
// show either way.
TEST_F(PaintingScene, ChangingTheOpacityAloneChangesTheNextStamp) {
  start(kKey);
  loaded();
  painter().brush_size = 9;
  for (float alpha : {1.0f, 0.3f, 0.75f}) {
    SCOPED_TRACE(alpha);
    screen().alpha_slider->set_value(alpha);
    ks::Texture mine(*stock(kKey)), ref(*stock(kKey));
    painter().stamp({0.5f, 0.5f}, mine);
    reference_stamp(ref, {0.5f, 0.5f}, 9, *painter().brush_mask, painter().brush_color,
                    painter().opacity);
    EXPECT_TRUE(same_pixels(mine, ref)) << changed_texels(mine, ref) << " texels differ";
  }
}

// The stroke has three parts: a filled line from a to b, nothing while the finger is off the key,
// and one stamp at c where it returns. A line drawn from b to c would mean that the last point was
// not forgotten on leaving.
TEST_F(PaintingScene, LeavingTheKeyAndComingBackDoesNotBridgeTheGap) {
  start(kKey);
  loaded();
  const ks::Vec2 a = screen_of({0.3f, 0.2f}), b = screen_of({0.4f, 0.2f});
  const ks::Vec2 outside = screen_of({0.5f, -0.4f}), c = screen_of({0.7f, 0.2f});
  ASSERT_FALSE(uv_at(outside));
  const ks::Vec2 ua = *uv_at(a), ub = *uv_at(b), uc = *uv_at(c);
  g.finger_down(1, a);
  g.step();
  for (ks::Vec2 p : {b, outside, c}) {
    g.finger_move(1, p);
    g.step();
  }
  ks::Texture ref(*stock(kKey));
  const float d = std::hypot((ub.x - ua.x) * 256, (ub.y - ua.y) * 256);
  const int n = static_cast<int>(d / 0.5f) + 1;
  for (int k = n; k >= 1; --k)
    reference_stamp(ref, ua + (ub - ua) / static_cast<float>(n) * static_cast<float>(k), 5,
                    *painter().brush_mask, painter().brush_color, painter().opacity);
  // The return is treated like a finger entering the key for the first time: a single stamp and no
  // line.
  reference_stamp(ref, uc, 5, *painter().brush_mask, painter().brush_color, painter().opacity);
  EXPECT_TRUE(same_pixels(face(), ref)) << changed_texels(face(), ref) << " texels differ";
  g.finger_up(1, c);
  g.step(3);
}

TEST_F(PaintingScene, StrokesOverTheKeysAroundThePaintedKeyPaintNothing) {
  start(kKey);
  loaded();
  view_built();
  // Raised by half a unit to aim at the top of the neighbour key, where the player would see the
  // finger.
  const ks::Vec3 k = g.get("31_key").position() + ks::Vec3(0, 0.5f, 0);
  const ks::Vec3 s0 = camera().world_to_screen_point(k - ks::Vec3(0.3f, 0, 0));
  const ks::Vec3 s1 = camera().world_to_screen_point(k + ks::Vec3(0.3f, 0, 0));
  const ks::Vec2 p0(s0.x, s0.y), p1(s1.x, s1.y);
  ASSERT_FALSE(uv_at(p0));
  ASSERT_TRUE(uv_at(p0, ~0u)) << "a key of the view is there";
  // Uses screen points directly, as these places have no texture coordinate on the painted key.
  stroke_px({p0, (p0 + p1) * 0.5f, p1});
  EXPECT_TRUE(same_pixels(face(), *stock(kKey)));
  EXPECT_EQ(painter().history.size(), 1u);
}

TEST_F(PaintingScene, TwoFingersPanAndZoomByTheirTravelAndSpread) {
  start(kKey);
  loaded();
  g.finger_down(1, {400, 900});
  g.finger_down(2, {680, 900});
  g.step();
  // Finger travel is measured as a share of the screen's width, 1080 in this run.
  const float fac = 1.0f / 1080.0f;
  struct Move {
    ks::Vec2 f1, f2;
  };
  // Both fingers travel (100, 60): a pan only; then the second spreads by 200: a zoom and
  // half its travel as pan.
  const Move moves[] = {{{500, 960}, {780, 960}}, {{500, 960}, {980, 960}}};
  ks::Vec2 last1{400, 900}, last2{680, 900};
  for (const Move& mv : moves) {
    const ks::Vec3 target = painter().camera_target->position();
    // Both values are read before the move, because the pan and the zoom of a frame are each
    // computed from the size before it.
    const float size = painter().target_zoom;
    g.finger_move(1, mv.f1);
    g.finger_move(2, mv.f2);
    g.step();
    // The pan follows the mean travel of the two fingers. In the second move only one finger
    // travels, by (200, 0), so the mean is (100, 0).
    const ks::Vec2 m = ((mv.f1 - last1) + (mv.f2 - last2)) * 0.5f;
    const float k = fac * (size * 0.2f + 1.5f);
    EXPECT_NEAR(painter().camera_target->position().x, target.x - m.x * k, 1e-5);
    EXPECT_NEAR(painter().camera_target->position().z, target.z - m.y * k, 1e-5);
    // A growing distance gives a positive spread and a smaller view. With a size of 2, for
    // example, a spread of 200 takes off 2.4 x 200 / 1080, about 0.44.
    const float spread = glm::distance(mv.f1, mv.f2) - glm::distance(last1, last2);
    EXPECT_NEAR(painter().target_zoom, size - (size * 0.2f + 2) * spread * fac, 1e-5);
    last1 = mv.f1;
    last2 = mv.f2;
  }
  g.finger_up(1, last1);
  g.finger_up(2, last2);
  g.step();
}

// A new pinch while the camera still glides to the last one's target starts from where the
// camera is: the view stops there instead of going on to the old target.
TEST_F(PaintingScene, ANewPinchStartsFromWhereTheGlidingCameraIs) {
  start(kKey);
  loaded();
  g.finger_down(1, {400, 900});
  g.finger_down(2, {680, 900});
  g.step();
  g.finger_move(1, {600, 900});
  g.finger_move(2, {1000, 900});
  g.step();
  g.finger_up(1, {600, 900});
  g.finger_up(2, {1000, 900});
  g.step();
  const ks::Camera& cam = *painter().camera;
  // Checks that the camera has not arrived yet; otherwise the target would equal the camera and
  // the test would pass with nothing to show.
  ASSERT_NE(cam.object().position().x, painter().camera_target->position().x) << "still gliding";
  ASSERT_NE(cam.orthographic_size, painter().target_zoom);
  g.finger_down(1, {400, 900});
  g.finger_down(2, {680, 900});
  g.step();
  EXPECT_EQ(painter().camera_target->position(), cam.object().position());
  EXPECT_EQ(painter().target_zoom, cam.orthographic_size);
  g.finger_up(1, {400, 900});
  g.finger_up(2, {680, 900});
  g.step();
}

// A lifted stroke is committed a little later, and a stroke begun in between must not mix its
// paint into that commit. Halting the game time stretches the short wait so that a whole second
// stroke fits into it.
TEST_F(PaintingScene, AStrokeBegunWhileTheLastOneWaitsForItsCommitIsIgnored) {
  start(kKey);
  loaded();
  const ks::Vec2 a = screen_of({0.3f, 0.3f}), b = screen_of({0.6f, 0.3f});
  g.finger_down(1, a);
  g.step();
  g.finger_move(1, b);
  g.step();
  // Game time stands still: no physics step, so the commit keeps waiting.
  g.engine().set_time_scale(0);
  g.finger_up(1, b);
  g.step();
  ASSERT_TRUE(painter().waiting_for_commit);
  const ks::Texture first(face());
  // With the time halted, the wait inside stroke_px runs out after its frame limit with the first
  // commit still pending.
  stroke_px({screen_of({0.3f, 0.7f}), screen_of({0.6f, 0.7f})});
  EXPECT_TRUE(same_pixels(face(), first));
  g.engine().set_time_scale(1);
  g.step(3);
  EXPECT_EQ(painter().history.size(), 2u);
  EXPECT_TRUE(same_pixels(file_face(kKey), first));
}

}  // namespace

// ---- the screen's layout at every aspect
// ---------------------------------------------------------

namespace {

// A rectangle in screen pixels with the origin at the bottom left, so y1 is the upper edge.
struct ScreenBox {
  float x0, y0, x1, y1;
};

ScreenBox box_of(test::GameRun& g, const std::string& path) {
  auto* rt = g.get(path).get<ks::RectTransform>();
  // Brings the layout up to date from the root down before the corners are read, since a
  // rectangle's place depends on its parents.
  rt->layout_from_root();
  ks::Vec2 c[4];
  rt->screen_corners(c);
  // Corners 0 and 2 lie opposite each other, so they span the box; min and max make the result
  // independent of which of them comes first.
  return {std::min(c[0].x, c[2].x), std::min(c[0].y, c[2].y), std::max(c[0].x, c[2].x),
          std::max(c[0].y, c[2].y)};
}

// Starts the scene anew for each screen size, tall and wide, and compares the edges of bars and
// dialogs with the edges of the screen. Panels that are normally hidden are switched on first so
// that they are laid out and checked as well.
TEST(PaintingLayout, EveryPanelKeepsItsEdgeFromNineByTwentyOneToTwentyOneByNine) {
  const std::pair<int, int> screens[] = {{390, 844}, {1170, 2532}, {1080, 2520}, {1080, 1920},
                                         {540, 960}, {1920, 1080}, {2520, 1080}, {844, 390}};
  for (const auto& [w, h] : screens) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    PaintingRun s;
    s.start(kKey, "", false, w, h);
    s.loaded();
    for (const char* panel : {"/Canvas/MenuPanel", "/Canvas/ConfirmPanel", "/Canvas/SavedPanel",
                              "/Canvas/SaveFailedPanel"})
      s.g.get(panel).set_active(true);
    s.g.step();
    // The tolerance lets an edge be off by the half pixel that rounding can cause.
    const float W = static_cast<float>(w), H = static_cast<float>(h), px = 0.51f;
    const ScreenBox top = box_of(s.g, "/Canvas/TopBar");
    EXPECT_NEAR(top.y1, H, px) << "the top bar at the top";
    EXPECT_NEAR(top.x0, 0, px);
    EXPECT_NEAR(top.x1, W, px);
    for (const char* b : {"/Canvas/BackButton", "/Canvas/UndoButton", "/Canvas/RedoButton",
                          "/Canvas/FlipButton", "/Canvas/ShowBoardButton", "/Canvas/MenuButton"}) {
      const ScreenBox r = box_of(s.g, b);
      EXPECT_TRUE(r.y0 >= top.y0 && r.y1 <= top.y1 && r.x0 >= 0 && r.x1 <= W) << b;
    }
    // The margin of 20 belongs to a bar 170 high and shrinks or grows with it: a bar drawn 85
    // pixels high leaves 10 pixels at the right.
    EXPECT_NEAR(box_of(s.g, "/Canvas/MenuButton").x1, W - 20 * (top.y1 - top.y0) / 170, 1)
        << "the menu button at the right";
    for (const char* bar : {"/Canvas/BottomBar", "/Canvas/MenuPanel"}) {
      const ScreenBox r = box_of(s.g, bar);
      EXPECT_NEAR(r.y0, 0, px) << bar << " at the bottom";
      EXPECT_NEAR(r.x0, 0, px) << bar;
      EXPECT_NEAR(r.x1, W, px) << bar;
    }
    for (const char* dialog :
         {"/Canvas/ConfirmPanel", "/Canvas/SavedPanel", "/Canvas/SaveFailedPanel"}) {
      const ScreenBox r = box_of(s.g, dialog);
      EXPECT_NEAR((r.x0 + r.x1) / 2, W / 2, 1) << dialog << " in the middle";
      EXPECT_GT(r.y0, 0) << dialog;
      EXPECT_LT(r.y1, H) << dialog;
    }
    // Every widget on the screen.
    std::vector<ks::GameObject*> widgets;
    ks::collect_widgets(s.g.engine().scene(), widgets);
    for (ks::GameObject* o : widgets) {
      // The canvas is the root the others lie in, so it is left out of the check.
      if (o->name() == "Canvas") continue;
      ks::Vec2 c[4];
      o->get<ks::RectTransform>()->screen_corners(c);
      for (const ks::Vec2& p : c)
        EXPECT_TRUE(p.x >= -px && p.x <= W + px && p.y >= -px && p.y <= H + px) << o->name();
    }
    // The key's face shows between the bars.
    const ks::Vec3 key = s.camera().world_to_screen_point(s.edited()->object().position());
    // The bars scale with the screen, so on a wide screen they could close in on the key; its
    // middle has to stay below the one and above the other.
    EXPECT_LT(key.y, top.y0);
    EXPECT_GT(key.y, box_of(s.g, "/Canvas/BottomBar").y1);
  }
}

}  // namespace
