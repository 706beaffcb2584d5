// Text labels: glyphs from the shipped font subset, layout, and the game's own texts.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/text.h"
#include "render_fixture.h"

namespace rtest {
namespace {

namespace fs = std::filesystem;

struct TextFixture : RenderFixture {
  void SetUp() override { open(540, 960); }
  // A label with a full-screen rectangle, white on a black screen.
  ks::Text& label(const std::string& text, int size = 80) {
    ks::GameObject& o = engine->scene().create_object("label");
    auto& rt = o.add<ks::RectTransform>();
    rt.anchor_min = {0, 0};
    rt.anchor_max = {1, 1};
    rt.size_delta = {0, 0};
    auto& t = o.add<ks::Text>();
    t.text = text;
    t.font_size = size;
    t.color = {1, 1, 1, 1};
    t.alignment = ks::TextAlign::middle_center;
    return t;
  }
  int bright_pixels(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += at(x, y).r > 128 ? 1 : 0;
    return n;
  }
};

TEST_F(TextFixture, ChineseTextsRenderVisibleGlyphs) {
  ASSERT_NE(renderer->font(), nullptr);
  for (const char* s : {"年", "撤回", "看广告视频"}) {
    SCOPED_TRACE(s);
    open(540, 960);
    ks::Text& t = label(s);
    draw();
    EXPECT_EQ(t.missing_glyphs(), 0);
    // The characters stand in the middle of the screen; count ink per character.
    const int chars = static_cast<int>(ks::decode_utf8(s).size());
    const int ink = bright_pixels(0, 380, 540, 580);
    EXPECT_GT(ink, chars * 300) << "visible strokes";
    EXPECT_EQ(bright_pixels(0, 0, 540, 300), 0) << "nothing far from the text";
  }
}

TEST_F(TextFixture, MissingGlyphsAreCountedNotDrawn) {
  ks::Text& t = label("A한B");  // Hangul is not in the subset
  draw();
  EXPECT_EQ(t.missing_glyphs(), 1);
  EXPECT_EQ(renderer->font()->missing_glyphs("A한B\n"), U"한");
}

TEST_F(TextFixture, AlignmentAndLinesPlaceTheText) {
  struct Case {
    ks::TextAlign align;
    int x0, y0, x1, y1;  // where the ink must be (screen 540 x 960)
  };
  const Case cases[] = {
      {ks::TextAlign::upper_left, 0, 760, 270, 960},
      {ks::TextAlign::lower_right, 270, 0, 540, 200},
      {ks::TextAlign::middle_center, 135, 330, 405, 630},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.align));
    open(540, 960);
    ks::Text& t = label("第\n第", 60);
    t.alignment = c.align;
    draw();
    const int all = bright_pixels(0, 0, 540, 960);
    EXPECT_GT(all, 200);
    EXPECT_EQ(bright_pixels(c.x0, c.y0, c.x1, c.y1), all) << "all ink in the expected corner";
    EXPECT_EQ(t.last_layout().height, 2 * t.last_layout().line_height) << "two lines";
  }
}

TEST_F(TextFixture, TextChangesAreLaidOutAgain) {
  ks::Text& t = label("1");
  draw();
  const int one = bright_pixels(0, 0, 540, 960);
  t.set_text("888");
  draw();
  EXPECT_GT(bright_pixels(0, 0, 540, 960), one * 2);
  t.color = {0, 0, 0, 1};
  draw();
  EXPECT_EQ(bright_pixels(0, 0, 540, 960), 0);
}

// The atlas keeps the rows down to its last shelf of glyphs, not all 2048, and grows as
// glyphs come: a text whose glyphs land on a shelf far down, after the atlas grew, is drawn
// exactly as the same text on the first shelf of a fresh atlas.
TEST_F(TextFixture, TheGlyphAtlasKeepsOnlyTheRowsInUseAndGrowsWithThem) {
  label("视频", 200);
  draw();
  const ks::Texture first(frame);
  const int rows = renderer->font()->atlas_rows();
  EXPECT_GE(rows, 64);
  EXPECT_LT(rows, 200) << "two glyphs take one shelf";
  EXPECT_EQ(renderer->font()->atlas_pixels().size(),
            static_cast<std::size_t>(rows) * ks::Font::atlas_size());

  open(540, 960);
  ks::Font& font = *renderer->font();
  std::string many;  // every text of the game's Chinese table, a few shelves of them
  {
    std::ifstream f(std::string(KS_ASSETS_DIR) + "/strings/zh.json");
    const nlohmann::json table = nlohmann::json::parse(f);
    for (const auto& text : table) many += text.get<std::string>();
  }
  ks::TextLayout lay;
  font.layout(many, 120, 4000, 4000, ks::TextAlign::upper_left, 1, lay);
  const int grown = font.atlas_rows();
  EXPECT_GT(grown, 4 * rows);
  EXPECT_LT(grown, ks::Font::atlas_size());
  label("视频", 200);
  draw();
  // Its glyphs (of a size not laid out yet) went on the last shelf, hundreds of rows down.
  EXPECT_GE(font.atlas_rows(), grown);
  bool same = true;
  for (int y = 0; y < frame.height() && same; ++y)
    for (int x = 0; x < frame.width() && same; ++x)
      same = at(x, y) == first.get_pixel(x, frame.height() - 1 - y);
  EXPECT_TRUE(same) << "the glyphs on the lower shelf are drawn as on the first";
}

TEST(Utf8, DecodesAndReplacesMalformedBytes) {
  EXPECT_EQ(ks::decode_utf8("a年"), U"a年");
  EXPECT_EQ(ks::decode_utf8("\xE5\xB9"), U"\uFFFD\uFFFD");            // cut short
  EXPECT_EQ(ks::decode_utf8("\xC0\x80x"), U"\uFFFD\uFFFDx");          // overlong
  EXPECT_EQ(ks::decode_utf8("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_EQ(ks::decode_utf8("\xFF"), U"\uFFFD");
}

// The contents of the string literals of a C++ source, one after another (comments and
// character literals skipped; raw strings included).
std::string string_literals(const std::string& src) {
  std::string out;
  std::size_t i = 0;
  const std::size_t n = src.size();
  while (i < n) {
    const char c = src[i];
    if (c == '/' && i + 1 < n && src[i + 1] == '/') {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
    } else if (c == '/' && i + 1 < n && src[i + 1] == '*') {
      i = src.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
    } else if (c == 'R' && i + 1 < n && src[i + 1] == '"') {
      const std::size_t open = src.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = src.find(close, open + 1);
      if (end == std::string::npos) break;
      out += src.substr(open + 1, end - open - 1) + "\n";
      i = end + close.size();
    } else if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      while (j < n && src[j] != c) j += src[j] == '\\' ? 2 : 1;
      if (c == '"') out += src.substr(i + 1, j - i - 1) + "\n";
      i = j + 1;
    } else {
      ++i;
    }
  }
  return out;
}

TEST(FontSubset, SourceScanSeesLiteralsOnly) {
  EXPECT_EQ(string_literals("// 年\nx = \"月\"; /* 日 */ c = '\\''; s = R\"x(第)x\";"), "月\n第\n");
}

// Every text the game shows must have its glyphs in the shipped subset: the string tables
// in every language, the texts of the Text and Text3D components in all scene and template
// files, and every non-ASCII character in the sources. tools/make_font_subset.sh fixes a failure.
TEST(FontSubset, HasEveryCharacterTheGameUses) {
  const fs::path root = KS_TEST_SOURCE_DIR;
  ks::Font font(root / "assets/fonts/NotoSansSC-Subset.otf");
  std::set<std::string> missing;
  auto check = [&](const std::string& text, const std::string& where) {
    for (char32_t c : font.missing_glyphs(text)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
      missing.insert(where + ": " + hex);
    }
  };
  // Scene data.
  int texts = 0;
  std::function<void(const nlohmann::json&, const std::string&)> walk =
      [&](const nlohmann::json& j, const std::string& file) {
        if (j.is_object()) {
          if (j.contains("type") && (j["type"] == "Text" || j["type"] == "Text3D") &&
              j.contains("text") && j["text"].is_string()) {
            check(j["text"].get<std::string>(), file);
            ++texts;
          }
          for (const auto& [k, v] : j.items()) walk(v, file);
        } else if (j.is_array()) {
          for (const auto& v : j) walk(v, file);
        }
      };
  for (const char* dir : {"assets/scenes", "assets/templates"}) {
    if (!fs::exists(root / dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
      if (e.path().extension() != ".json") continue;
      std::ifstream in(e.path());
      walk(nlohmann::json::parse(in, nullptr, false), e.path().string());
    }
  }
  // Sources: the texts code sets are in its string literals (comments do not count).
  for (const auto& e : fs::recursive_directory_iterator(root / "src")) {
    const auto ext = e.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(e.path());
    const std::string body((std::istreambuf_iterator<char>(in)), {});
    check(string_literals(body), e.path().string());
  }
  // The string tables: every text in every language.
  int table_texts = 0;
  for (const char* table : {"assets/strings/zh.json", "assets/strings/en.json"}) {
    std::ifstream in(root / table);
    const nlohmann::json j = nlohmann::json::parse(in);
    for (const auto& [id, text] : j.items()) {
      check(text.get<std::string>(), std::string(table) + " " + id);
      ++table_texts;
    }
  }
  EXPECT_GT(table_texts, 0);
  EXPECT_TRUE(missing.empty()) << missing.size()
                               << " characters missing, first: " << *missing.begin() << " ("
                               << texts << " scene texts)";
}

}  // namespace
}  // namespace rtest
