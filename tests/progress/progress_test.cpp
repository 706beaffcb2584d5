/*
 * Checks the game's saved progress: key numbers, per-set counters and flags in a preference store,
 * and painted key faces kept as PNG files in a data folder. A set's suffix ("" for the first,
 * "@1", "@2" and so on) ties the two together, since it is appended both to store keys and to file
 * names. The tests call the progress functions on a temporary directory, then read back the store,
 * the pixels and the number of log lines, clearing the log first where earlier lines would spoil
 * the count. Three of them run the work in a child process, so that a hang or a kill at a random
 * moment can be judged from the parent.
 */
#include "progress/progress.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "../store/painted_face.h"
#include "support/child.h"
#include "support/temp_dir.h"

namespace {

using ks::PrefStore;
using Entries = std::vector<PrefStore::Entry>;

// The size check has to come first: std::equal gets no end for the second range, so it would read
// past b's pixels if b were smaller. && stops before that happens.
bool same_pixels(const ks::Texture& a, const ks::Texture& b) {
  return a.width() == b.width() && a.height() == b.height() &&
         std::equal(a.pixels().begin(), a.pixels().end(), b.pixels().begin());
}

// Members are built in declaration order and destroyed in reverse, so log and dir must stay above
// store and folder, which are made from them. googletest builds a new fixture for each test, so no
// progress carries over from one to the next.
class ProgressTest : public ::testing::Test {
 protected:
  ProgressTest() { log.echo = false; }
  ks::Log log;
  ks::Textures textures;
  test::TempDir dir;
  std::unique_ptr<PrefStore> store = PrefStore::open(ks::prefs_path(dir.path()), log);
  ks::DataFolder folder{dir / "files", log};
  ks::PngEncoder encoder;
  // Loading returns this very pointer when it falls back to the stock face, so tests compare with
  // templ by pointer to detect the fallback, and with same_pixels when a file should have been
  // read.
  ks::TexturePtr templ = ks_test::painted_face(64, 48, 11);

  // A key that was never written reads as 0, so the checks for 0 below also cover absent keys.
  int get(std::string_view key) { return store->get_int(key); }
};

TEST_F(ProgressTest, SuffixesAndSetIndices) {
  // Covers the step from one digit to two and the largest int. Index 0 maps to the empty suffix,
  // not to "@0", and the mapping must give the same index back.
  for (int i : {0, 1, 2, 9, 10, 83, 2147483647}) {
    const std::string s = game::suffix_from_set_index(i);
    EXPECT_EQ(s, i == 0 ? "" : "@" + std::to_string(i));
    EXPECT_TRUE(game::valid_suffix(s));
    EXPECT_EQ(game::set_index_from_suffix(s), i);
  }
  // A negative index has no suffix of its own and falls back to the first set's.
  EXPECT_EQ(game::suffix_from_set_index(-1), "");
}

TEST_F(ProgressTest, HostileKeyboardNumMeansTheFirstSetAndCannotLeaveTheFolder) {
  ASSERT_TRUE(game::save_key_image(folder, 12, "", *templ, encoder));
  // A valid suffix is empty, or "@" followed by a positive decimal int with no sign, leading zero
  // or trailing character. Each entry breaks that form. The one with the explicit length 3 keeps
  // its NUL byte; built from a plain literal it would end at the NUL and become the valid "@1".
  const std::string hostile[] = {
      "@../../etc", "@-1", "@01",  "/x", "@1/../..", "@99999999999",         "@",  "@0", "1",
      "@1 ",        "@+1", "@1@2", "..", "@1\\..",   std::string("@1\0", 3), "@２"};
  for (const std::string& s : hostile) {
    SCOPED_TRACE(::testing::PrintToString(s));
    EXPECT_FALSE(game::valid_suffix(s));
    EXPECT_EQ(game::set_index_from_suffix(s), 0);
    store->set_string(game::kKeyboardNum, s);
    log.clear();
    const std::string suffix = game::current_suffix(*store, log);
    EXPECT_EQ(suffix, "");
    // One line for each rejected value: the log was cleared just before current_suffix read it.
    EXPECT_EQ(log.lines().size(), 1u);
    // Whatever the store said, the face comes from the first set's file in the folder.
    EXPECT_TRUE(
        same_pixels(*game::load_key_image(folder, 12, suffix, templ, log, textures), *templ));
  }
  // The accepted counterparts, up to the largest int, come back unchanged and log nothing.
  for (const char* ok : {"", "@1", "@83", "@2147483647"}) {
    store->set_string(game::kKeyboardNum, ok);
    log.clear();
    EXPECT_EQ(game::current_suffix(*store, log), ok);
    EXPECT_TRUE(log.lines().empty());
  }
}

// A stored keyboard_num reaches the log escaped and cut short, whatever it holds.
TEST_F(ProgressTest, HostileKeyboardNumIsLoggedEscapedAndShort) {
  std::string value = "\x1b]0;owned\x07\x1b[2J\xff\xfe@";
  // Adds 4 MiB to a 17-byte start, so the message has to report 4194321 bytes while staying under
  // 200 characters itself.
  value += std::string(4 << 20, 'A');
  store->set_string(game::kKeyboardNum, value);
  EXPECT_EQ(game::current_suffix(*store, log), "");
  ASSERT_EQ(log.lines().size(), 1u);
  const std::string& line = log.lines()[0].text;
  EXPECT_LT(line.size(), 200u) << line;
  // No raw control or non-UTF-8 byte may get through, since an escape sequence in the log could
  // act on the terminal that shows it. The next check looks for the same bytes spelled out as
  // backslash text.
  EXPECT_EQ(line.find_first_of("\x1b\x07\xff\xfe"), std::string::npos) << line;
  EXPECT_NE(line.find("\\x1b]0;owned\\x07"), std::string::npos) << line;
  EXPECT_NE(line.find(std::to_string(value.size()) + " bytes"), std::string::npos) << line;
}

TEST_F(ProgressTest, FreshInstall) {
  EXPECT_EQ(game::current_suffix(*store, log), "");
  EXPECT_EQ(game::newest_set_index(*store), 0);
  EXPECT_EQ(game::collected_count(*store, ""), 0);
  // With a counter value v the run length is {v + 10, v}, and v is at least 1. The absent counter
  // reads 0, is raised to 1 and gives {11, 1}.
  EXPECT_EQ(game::run_length(*store, ""), (game::RunLength{11, 1}));
  EXPECT_FALSE(game::can_create_new_set(*store));
  EXPECT_EQ(get(game::kNowKeyNum), 0);
  for (int n = 0; n < game::kKeyNumbers; ++n) {
    EXPECT_FALSE(game::is_collected(*store, n, ""));
    EXPECT_EQ(game::load_key_image(folder, n, "", templ, log, textures), templ)
        << "the template itself";
  }
  EXPECT_TRUE(store->entries().empty()) << "reading writes nothing";
  EXPECT_TRUE(log.lines().empty());
}

// Collects the keys of one set one after the other and checks the counters after each:
// k collected -> "already" k, "collecting" k + 1 up to 83, never 1.
TEST_F(ProgressTest, CollectingEveryKeyOfASet) {
  const std::string suffix = "@1";
  for (int k = 1; k <= game::kCollectableKeys; ++k) {
    // 37 and 83 share no factor, so the products modulo 83 hit each key exactly once: k = 1 gives
    // 37, k = 2 gives 74, k = 3 gives 111 - 83 = 28, and k = 83 gives 0.
    const int n = (k * 37) % game::kCollectableKeys;  // every key once, in a shuffled order
    SCOPED_TRACE("key " + std::to_string(n) + " as number " + std::to_string(k));
    ASSERT_FALSE(game::is_collected(*store, n, suffix));
    EXPECT_TRUE(game::collect_key(*store, n, suffix));
    EXPECT_EQ(game::collected_flag(*store, n, suffix), 1);
    EXPECT_EQ(get("already_collected_key_num@1"), k);
    // The counter names the key being worked on, so it runs one ahead of the collected count and
    // stops at the last one: 82 collected gives 83, and 83 collected still gives 83.
    EXPECT_EQ(get("now_collecting_key_num@1"), std::min(k + 1, 83));
    EXPECT_EQ(get(game::kNowKeyNum), n);
    const int v = std::min(k + 1, 83);
    EXPECT_EQ(game::run_length(*store, suffix), (game::RunLength{v + 10, v}));
  }
  EXPECT_EQ(game::run_length(*store, suffix), (game::RunLength{93, 83}));
  // Set @1 is full, but the stored total was never raised, so the newest set is still the first
  // one, and that is empty.
  EXPECT_TRUE(game::can_create_new_set(*store) == false) << "set @1 is not the newest set";
  EXPECT_EQ(get("already_collected_key_num"), 0) << "the first set is untouched";
}

TEST_F(ProgressTest, CollectingAnAlreadyCollectedKeyOnlyRewritesTheKeyToPaint) {
  game::collect_key(*store, 5, "");
  game::collect_key(*store, 9, "");
  Entries before = store->entries();
  EXPECT_FALSE(game::collect_key(*store, 5, ""));
  Entries after = store->entries();
  // now_key_num is taken out of both lists because it is meant to change, from 9 to 5. What
  // remains, flags and counters, must be identical.
  for (auto* list : {&before, &after}) {
    std::erase_if(*list, [](const PrefStore::Entry& e) { return e.key == "now_key_num"; });
  }
  EXPECT_EQ(after, before);
  EXPECT_EQ(get(game::kNowKeyNum), 5);
}

TEST_F(ProgressTest, ChoosingTheKeyboardBodyCountsNothing) {
  game::collect_key(*store, 3, "");
  Entries before = store->entries();
  // The body gets its flag and becomes the key to paint, but collect_key returns false and both
  // counters keep the values key 3 gave them, 1 and 2.
  EXPECT_FALSE(game::collect_key(*store, game::kBodyKey, ""));
  EXPECT_EQ(game::collected_flag(*store, 83, ""), 1);
  EXPECT_EQ(get(game::kNowKeyNum), 83);
  EXPECT_EQ(get("already_collected_key_num"), 1);
  EXPECT_EQ(get("now_collecting_key_num"), 2);
  // now_key_num already exists from key 3 and is overwritten, so the store grows by a single
  // entry.
  EXPECT_EQ(store->entries().size(), before.size() + 1) << "only flag 83 is new";
  // Out of range: nothing at all is written.
  before = store->entries();
  for (int n : {-1, 84, 1000}) EXPECT_FALSE(game::collect_key(*store, n, ""));
  EXPECT_EQ(store->entries(), before);
}

TEST_F(ProgressTest, SetsAreIndependent) {
  auto face_a = ks_test::painted_face(64, 48, 1), face_b = ks_test::painted_face(64, 48, 2);
  game::collect_key(*store, 12, "");
  EXPECT_TRUE(game::is_collected(*store, 12, ""));
  EXPECT_FALSE(game::is_collected(*store, 12, "@1"));
  EXPECT_EQ(get("12"), 1);
  EXPECT_EQ(get("12@1"), 0);
  game::collect_key(*store, 12, "@1");
  EXPECT_EQ(get("already_collected_key_num"), 1);
  EXPECT_EQ(get("already_collected_key_num@1"), 1);

  ASSERT_TRUE(game::save_key_image(folder, 12, "", *face_a, encoder));
  ASSERT_TRUE(game::save_key_image(folder, 12, "@1", *face_b, encoder));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "12"));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "12@1"));
  EXPECT_TRUE(same_pixels(*game::load_key_image(folder, 12, "", templ, log, textures), *face_a));
  EXPECT_TRUE(same_pixels(*game::load_key_image(folder, 12, "@1", templ, log, textures), *face_b));
  // Deleting the face of set @1 must leave the file "12" alone. The first set still loads face_a,
  // while @1 falls back to the template pointer.
  EXPECT_TRUE(game::delete_key_image(folder, 12, "@1"));
  EXPECT_TRUE(same_pixels(*game::load_key_image(folder, 12, "", templ, log, textures), *face_a));
  EXPECT_EQ(game::load_key_image(folder, 12, "@1", templ, log, textures), templ);
}

TEST_F(ProgressTest, AFaceMoreThanTwiceItsTemplatesSizeShowsTheStockFace) {
  // The template is 64 x 48: up to 128 x 96 is a face of another size, beyond is oversized.
  const struct Case {
    // The limit is twice the template on each side, 2 * 64 = 128 and 2 * 48 = 96, both still
    // allowed. The cases 129 x 1 and 1 x 97 have tiny areas but break the limit on one side, so
    // width and height must be tested separately.
    int w, h;
    bool loaded;
  } cases[] = {{128, 96, true}, {16, 12, true}, {129, 1, false}, {1, 97, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const auto face = ks_test::painted_face(c.w, c.h, 3);
    ASSERT_TRUE(game::save_key_image(folder, 7, "@2", *face, encoder));
    log.clear();
    const ks::TexturePtr shown = game::load_key_image(folder, 7, "@2", templ, log, textures);
    if (c.loaded) {
      ASSERT_EQ(shown->width(), 64);
      ASSERT_EQ(shown->height(), 48);
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0].text, "progress: key image '7@2' is " + std::to_string(c.w) + " x " +
                                         std::to_string(c.h) +
                                         ", not its stock face's 64 x 48; scaled to that size");
    } else {
      EXPECT_EQ(shown, templ);
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0].text, "progress: key image '7@2' is " + std::to_string(c.w) + " x " +
                                         std::to_string(c.h) +
                                         ", more than twice its stock face's 64 x 48; showing "
                                         "the stock face");
    }
  }
}

// Faces are painted and saved at their template's size: a valid face of another size is
// scaled to it when it is loaded, so a save after painting writes the template's size.
TEST_F(ProgressTest, AFaceOfAnotherSizeIsScaledToItsTemplatesSize) {
  const ks::TexturePtr big_templ = ks_test::painted_face(160, 120, 5);
  {
    SCOPED_TRACE("1 x 1");
    // Scaling a single texel up to 160 x 120 must repeat its colour exactly, edges included. Any
    // blending with something outside the image would show up as a different value.
    auto dot = std::make_shared<ks::Texture>(1, 1, false);
    dot->set_pixel(0, 0, {200, 10, 30, 255});
    ASSERT_TRUE(game::save_key_image(folder, 4, "", *dot, encoder));
    const ks::TexturePtr shown = game::load_key_image(folder, 4, "", big_templ, log, textures);
    ASSERT_EQ(shown->width(), 160);
    ASSERT_EQ(shown->height(), 120);
    for (const ks::Rgba8& t : shown->pixels()) ASSERT_EQ(t, (ks::Rgba8{200, 10, 30, 255}));
  }
  {
    SCOPED_TRACE("320 x 240, exactly twice: each texel is the mean of a 2 x 2 block");
    const auto face = ks_test::painted_face(320, 240, 9);
    ASSERT_TRUE(game::save_key_image(folder, 4, "", *face, encoder));
    const ks::TexturePtr shown = game::load_key_image(folder, 4, "", big_templ, log, textures);
    ASSERT_EQ(shown->width(), 160);
    ASSERT_EQ(shown->height(), 120);
    // The first and last texels are included to catch an offset at the borders: (159, 119)
    // averages source texels up to (319, 239), the last of the 320 x 240 face.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{37, 81}, std::pair{159, 119}}) {
      // Averages one channel, picked by a pointer to member, over the four source texels of a
      // block. For (37, 81) these are columns 74 and 75 in rows 162 and 163. The sum is divided as
      // a double and rounded, so 10 / 4 gives 3, not 2.
      auto mean = [&](std::uint8_t ks::Rgba8::*ch) {
        const int sum = face->get_pixel(2 * x, 2 * y).*ch + face->get_pixel(2 * x + 1, 2 * y).*ch +
                        face->get_pixel(2 * x, 2 * y + 1).*ch +
                        face->get_pixel(2 * x + 1, 2 * y + 1).*ch;
        return static_cast<std::uint8_t>(std::lround(sum / 4.0));
      };
      const ks::Rgba8 want{mean(&ks::Rgba8::r), mean(&ks::Rgba8::g), mean(&ks::Rgba8::b),
                           mean(&ks::Rgba8::a)};
      const ks::Rgba8 got = shown->get_pixel(x, y);
      // A difference of 1 is allowed, so the scaler may round its means differently.
      EXPECT_NEAR(got.r, want.r, 1) << x << "," << y;
      EXPECT_NEAR(got.g, want.g, 1) << x << "," << y;
      EXPECT_NEAR(got.b, want.b, 1) << x << "," << y;
      EXPECT_NEAR(got.a, want.a, 1) << x << "," << y;
    }
  }
  {
    SCOPED_TRACE("300 x 200, painted and saved again");
    ASSERT_TRUE(game::save_key_image(folder, 4, "", *ks_test::painted_face(300, 200, 2), encoder));
    ks::TexturePtr shown = game::load_key_image(folder, 4, "", big_templ, log, textures);
    ASSERT_EQ(shown->width(), 160);
    // Stands in for painting: the changed texel must survive the save and the next load, including
    // its colour under an almost transparent alpha of 4.
    shown->set_pixel(3, 3, {1, 2, 3, 4});
    ASSERT_TRUE(game::save_key_image(folder, 4, "", *shown, encoder));
    log.clear();
    const ks::TexturePtr again = game::load_key_image(folder, 4, "", big_templ, log, textures);
    EXPECT_TRUE(same_pixels(*again, *shown));
    EXPECT_TRUE(log.lines().empty()) << "a face of its template's size loads as it is";
  }
}

TEST_F(ProgressTest, NewSetsAndSwitching) {
  // Stepping past either end does nothing and returns false; the sets do not wrap around.
  EXPECT_FALSE(game::switch_set(*store, game::SetStep::previous, log));
  EXPECT_FALSE(game::switch_set(*store, game::SetStep::next, log)) << "only one set exists";
  for (int n = 0; n < 83; ++n) game::collect_key(*store, n, "");
  EXPECT_TRUE(game::can_create_new_set(*store));
  EXPECT_EQ(game::create_new_set(*store), "@1");
  // The total holds the index of the newest set, not the number of sets: it is 1 when two sets
  // exist.
  EXPECT_EQ(get(game::kKeyboardNumTotal), 1);
  EXPECT_EQ(game::current_suffix(*store, log), "@1");
  EXPECT_FALSE(game::can_create_new_set(*store)) << "the new set is empty";
  EXPECT_EQ(game::run_length(*store, "@1"), (game::RunLength{11, 1}));

  EXPECT_FALSE(game::switch_set(*store, game::SetStep::next, log));
  EXPECT_TRUE(game::switch_set(*store, game::SetStep::previous, log));
  EXPECT_EQ(game::current_suffix(*store, log), "");
  EXPECT_FALSE(game::switch_set(*store, game::SetStep::previous, log));
  EXPECT_TRUE(game::switch_set(*store, game::SetStep::next, log));
  EXPECT_EQ(store->get_string(game::kKeyboardNum), "@1");

  // A third set from a complete second one; creating always makes the newest set current.
  game::switch_set(*store, game::SetStep::previous, log);
  // The first set is current again at this point, but the keys go into @1 by its explicit suffix.
  // Whether a set may be created depends on the newest set, not on the current one.
  for (int n = 0; n < 83; ++n) game::collect_key(*store, n, "@1");
  EXPECT_EQ(game::create_new_set(*store), "@2");
  EXPECT_EQ(get(game::kKeyboardNumTotal), 2);
  EXPECT_EQ(store->get_string(game::kKeyboardNum), "@2");
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ProgressTest, TamperedCountersNeverMakeAnEmptyOrOverflowingRun) {
  // The stored value is limited to 1..83 before 10 is added: 2 gives {12, 2}, -5 gives {11, 1},
  // and INT32_MAX gives {93, 83} where adding first would overflow.
  const std::pair<int, game::RunLength> cases[] = {
      {-5, {11, 1}}, {0, {11, 1}}, {2, {12, 2}}, {83, {93, 83}}, {INT32_MAX, {93, 83}}};
  for (const auto& [v, want] : cases) {
    store->set_int("now_collecting_key_num", v);
    EXPECT_EQ(game::run_length(*store, ""), want) << v;
  }
  store->set_int(game::kKeyboardNumTotal, INT32_MAX);
  // The next index would not fit an int, so there is no new suffix and the stored total stays as
  // it was.
  EXPECT_EQ(game::create_new_set(*store), std::nullopt);
  EXPECT_EQ(get(game::kKeyboardNumTotal), INT32_MAX);
}

// A collecting counter that is no count of keys would restart the count at 1 while flags
// are set: the next collection counts the set's flags instead (one warning). A value in
// 0..83 is taken as it is, as the game writes it.
TEST_F(ProgressTest, ADamagedCollectingCounterIsRecountedFromTheFlags) {
  struct Case {
    const char* name;
    int flags;                // keys 0 .. flags - 1 collected before
    // Type and value as SQL text, pasted into the INSERT below, because set_int could not store a
    // real, a blob or a value beyond int.
    const char* sql;          // the stored value of now_collecting_key_num@1
    // With a recount, 12 flags plus the new key give 13 collected and 14 as the next. With 82
    // flags the new key is the last, so both are 83. A stored 0 is believed despite the 12 flags,
    // which gives 1 and 2.
    int already, collecting;  // after collecting key 82
    bool warned;
  } cases[] = {
      {"2^40", 12, "'int', 1099511627776", 13, 14, true},
      {"a real", 12, "'int', 12.5", 13, 14, true},
      {"a blob", 12, "'int', x'0d'", 13, 14, true},
      {"text", 12, "'string', '13'", 13, 14, true},
      {"negative", 12, "'int', -5", 13, 14, true},
      {"beyond 83", 12, "'int', 84", 13, 14, true},
      {"the last key", 82, "'int', 'many'", 83, 83, true},
      {"no flags", 0, "'int', 2.5", 1, 2, true},
      {"sane, taken as it is", 12, "'int', 13", 13, 14, false},
      {"0, taken as it is", 12, "'int', 0", 1, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir d;
    auto s = PrefStore::open(ks::prefs_path(d.path()), log);
    // The flags are written directly instead of through collect_key, so no counter row exists yet
    // when the INSERT adds the damaged one.
    for (int n = 0; n < c.flags; ++n) s->set_int(game::collected_flag_key(n, "@1"), 1);
    sqlite3* db = nullptr;
    // The row goes in through a second connection while s stays open, so collect_key has to notice
    // a value that s never wrote. That connection is closed before the collection runs.
    ASSERT_EQ(sqlite3_open(ks::prefs_path(d.path()).c_str(), &db), SQLITE_OK);
    const std::string sql =
        std::string("INSERT INTO prefs VALUES ('now_collecting_key_num@1', ") + c.sql + ")";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    log.clear();
    EXPECT_TRUE(game::collect_key(*s, 82, "@1"));
    EXPECT_EQ(s->get_int("already_collected_key_num@1"), c.already);
    EXPECT_EQ(s->get_int("now_collecting_key_num@1"), c.collecting);
    if (c.warned) {
      // The warning gives the flags found before the new key is added, so it says 12 where the
      // counter then becomes 13.
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0].text,
                "progress: stored now_collecting_key_num@1 is not a count "
                "of keys; counted " +
                    std::to_string(c.flags) + " collected keys from the flags");
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST_F(ProgressTest, KeyImageFiles) {
  EXPECT_EQ(game::key_image_name(5, ""), "5");
  EXPECT_EQ(game::key_image_name(83, "@2"), "83@2");

  auto face = ks_test::painted_face(64, 48, 5);
  ASSERT_TRUE(game::save_key_image(folder, 5, "", *face, encoder));
  const auto loaded = game::load_key_image(folder, 5, "", templ, log, textures);
  ASSERT_NE(loaded, templ);
  EXPECT_TRUE(loaded->mip_maps());
  EXPECT_TRUE(same_pixels(*loaded, *face));

  // A file of another size than the template gives a face of the template's size.
  ASSERT_TRUE(game::save_key_image(folder, 6, "", *ks_test::painted_face(20, 10, 6), encoder));
  const auto other = game::load_key_image(folder, 6, "", templ, log, textures);
  EXPECT_EQ(other->width(), 64);
  EXPECT_EQ(other->height(), 48);
  log.clear();  // the line that says so

  // Reset: the file goes, the template's pixels are saved, the flag stays.
  game::collect_key(*store, 5, "");
  EXPECT_TRUE(game::delete_key_image(folder, 5, ""));
  EXPECT_TRUE(game::delete_key_image(folder, 5, "")) << "deleting a missing file is fine";
  EXPECT_EQ(game::load_key_image(folder, 5, "", templ, log, textures), templ);
  ASSERT_TRUE(game::save_key_image(folder, 5, "", *ks::copy_texture(*templ), encoder));
  EXPECT_TRUE(same_pixels(*game::load_key_image(folder, 5, "", templ, log, textures), *templ));
  EXPECT_TRUE(game::is_collected(*store, 5, ""));

  // A texture without pixels cannot be saved: the call fails, leaves no file behind and logs the
  // one line counted since the last clear.
  EXPECT_FALSE(game::save_key_image(folder, 7, "", ks::Texture(0, 0), encoder));
  EXPECT_FALSE(folder.exists("7"));
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(ProgressTest, UnreadableKeyImageShowsTheTemplateWithOneLogLine) {
  const std::vector<std::uint8_t> good = encoder.encode(*ks_test::painted_face(64, 48, 3));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> oversized = encoder.encode(ks::Texture(4097, 2));
  const Case cases[] = {
      {"empty file", {}},
      {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0}},
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2)},
      {"oversized", oversized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, whose name is what key 40 of set @3 resolves to, so the
    // load meets the damaged bytes under a regular name.
    ASSERT_TRUE(folder.write_atomic("40@3", c.bytes));
    log.clear();
    EXPECT_EQ(game::load_key_image(folder, 40, "@3", templ, log, textures), templ);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].text.find("40@3"), std::string::npos) << log.lines()[0].text;
  }
  // Something that is not a file at all.
  std::filesystem::create_directory(folder.path() / "41");
  // A directory now sits where the face of key 41 would be; it must give the same result as a
  // damaged file.
  log.clear();
  EXPECT_EQ(game::load_key_image(folder, 41, "", templ, log, textures), templ);
  EXPECT_EQ(log.lines().size(), 1u);
}

// A FIFO at a key image's path must not hang the game: it counts as no file, with one log
// line. (Looked at in a child with an alarm, so a hang fails the test instead of stopping it.)
TEST_F(ProgressTest, SpecialFileAtAKeyImagePathShowsTheTemplateWithoutBlocking) {
  // Opening a FIFO for reading normally waits until a writer appears, and here none ever does.
  ASSERT_EQ(::mkfifo((folder.path() / "42@1").c_str(), 0644), 0);
  // The default action of SIGALRM kills the child after 10 seconds, which the parent sees as a
  // signal. Otherwise the exit code carries the result in two bits, 0 meaning that both checks
  // held. _exit skips destructors and exit handlers, so the child does not clean up the fixture it
  // shares with the parent.
  test::Child child([&](const test::Child::Tell&) {
    ::alarm(10);
    log.clear();
    const bool stock = game::load_key_image(folder, 42, "@1", templ, log, textures) == templ;
    const bool one_line = log.lines().size() == 1 &&
                          log.lines()[0].text.find("42@1") != std::string::npos &&
                          log.lines()[0].text.find("not a regular file") != std::string::npos;
    ::_exit((stock ? 0 : 1) | (one_line ? 0 : 2));
  });
  ASSERT_TRUE(child.started());
  const int status = child.wait();
  // Has to come before WEXITSTATUS, which means something only for a child that exited normally.
  ASSERT_FALSE(WIFSIGNALED(status)) << "the load blocked (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 not the template, 2 not one clear log line";
}

// A child saves two faces in turn, as fast as it can, and is killed at random moments. The
// key image file must always be a whole PNG of one of the two faces.
TEST_F(ProgressTest, SaveKilledAtAnyMomentLeavesTheOldOrTheNewFace) {
  const auto face_a = ks_test::painted_face(256, 256, 21);
  const auto face_b = ks_test::painted_face(256, 256, 22);
  const auto stock = ks_test::painted_face(256, 256, 23);  // faces of their stock face's size
  ASSERT_TRUE(game::save_key_image(folder, 30, "@1", *face_a, encoder));
  // A fixed seed repeats the same save counts and delays on each run, though the exact point of
  // the kill still depends on scheduling.
  std::mt19937 rng(99);
  int saw_a = 0, saw_b = 0;
  for (int round = 0; round < 150; ++round) {
    // The child tells each finished save through a pipe, so every round kills it after a
    // chosen number of saves and then at a random moment, however slow the machine is.
    test::Child child([&](const test::Child::Tell& tell) {
      ks::Log child_log;
      child_log.echo = false;
      ks::DataFolder child_folder(folder.path(), child_log);
      ks::PngEncoder child_encoder;
      // Even rounds save face_b and odd ones face_a, so the file changes content with each save
      // after the initial face_a. The loop ends only by the parent's kill or, if a save fails, by
      // exit code 3, which the parent reports as the child stopping by itself.
      for (int i = 0;; ++i) {
        if (!game::save_key_image(child_folder, 30, "@1", i % 2 ? *face_a : *face_b,
                                  child_encoder)) {
          ::_exit(3);
        }
        tell(i);
      }
    });
    ASSERT_TRUE(child.started());
    const int saves = std::uniform_int_distribution<int>(0, 3)(rng);
    int tick = 0;
    for (int i = 0; i < saves; ++i) ASSERT_TRUE(child.next(tick));
    ::usleep(std::uniform_int_distribution<int>(0, 3000)(rng));
    const int status = child.stop();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;

    const auto loaded = game::load_key_image(folder, 30, "@1", stock, log, textures);
    // The stock pointer here would mean that the file was missing or unreadable, the very damage a
    // half-written save would cause. Its pixels differ from both faces, so it cannot pass for one
    // of them.
    ASSERT_NE(loaded, stock) << "round " << round << ": " << log.lines().back().text;
    const bool is_a = same_pixels(*loaded, *face_a), is_b = same_pixels(*loaded, *face_b);
    ASSERT_TRUE(is_a || is_b) << "round " << round;
    saw_a += is_a;
    saw_b += is_b;
  }
  // Both faces must have turned up, or the kills would not have covered both outcomes.
  EXPECT_GT(saw_a, 0);
  EXPECT_GT(saw_b, 0);
  EXPECT_TRUE(log.lines().empty());
  // At most the one temporary file of an interrupted save is left beside the file.
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = e.path().filename().string();
    // The temporary name is fixed, so leftovers of many killed saves do not pile up, and a
    // leftover must not stop the next save either.
    EXPECT_TRUE(name == "30@1" || name == ".30@1.tmp") << name;
  }
}

// Whether every set's counters agree with its flags: k keys collected means "already" k and
// "collecting" k + 1 (at most 83), both absent while k is 0; the current set is the newest.
::testing::AssertionResult counters_match_flags(PrefStore& store) {
  // The total is the index of the newest set, so the loop below includes it: a total of 2 checks
  // "", "@1" and "@2". The comparison that follows holds only where nothing switches back to an
  // older set, and it catches a total that was raised without the current suffix following.
  const int total = store.get_int(game::kKeyboardNumTotal);
  if (store.get_string(game::kKeyboardNum) != game::suffix_from_set_index(total))
    return ::testing::AssertionFailure() << "set " << total << " was made but is not current";
  for (int set = 0; set <= total; ++set) {
    const std::string suffix = game::suffix_from_set_index(set);
    int k = 0;
    for (int n = 0; n < game::kCollectableKeys; ++n) k += game::is_collected(store, n, suffix);
    const int already = store.get_int("already_collected_key_num" + suffix);
    const int collecting = store.get_int("now_collecting_key_num" + suffix);
    // Examples: no flags expects 0 and 0, 12 flags expect 12 and 13, 83 flags expect 83 and 83.
    // The body's flag is outside the counting loop, so choosing it must not disturb the match.
    if (already != k || collecting != (k == 0 ? 0 : std::min(k + 1, 83)))
      return ::testing::AssertionFailure() << "set " << set << ": " << k << " flags, already "
                                           << already << ", collecting " << collecting;
  }
  return ::testing::AssertionSuccess();
}

// A child plays on and on: it collects keys (some already collected, sometimes the body)
// and starts a new set whenever the newest one is complete; it is killed at random moments.
// After every kill each set's counters must agree with its flags.
TEST_F(ProgressTest, CollectingKilledAtAnyMomentKeepsEverySetsCountersRight) {
  // Closes the fixture's own store before any child is started, because an SQLite connection must
  // not be carried across a fork. Parent and children each open the file for themselves.
  store.reset();
  const auto file = ks::prefs_path(dir.path());
  std::mt19937 rng(7);
  int kills = 0, collections = 0;
  for (int round = 0; round < 300; ++round) {
    test::Child child([&](const test::Child::Tell& tell) {
      ks::Log child_log;
      child_log.echo = false;
      auto child_store = PrefStore::open(file, child_log);
      // Seeded with the round, so each child tries a different order of keys on the progress that
      // earlier rounds left in the file.
      std::mt19937 keys(static_cast<unsigned>(round));
      for (int i = 0;; ++i) {
        if (game::can_create_new_set(*child_store)) {
          if (!game::create_new_set(*child_store)) ::_exit(3);
        } else {
          const std::string suffix = game::current_suffix(*child_store, child_log);
          game::collect_key(*child_store, std::uniform_int_distribution<int>(0, 83)(keys), suffix);
        }
        // Any log line, such as one about a damaged counter or suffix, ends the child with code 4.
        // The parent then fails because the child was not ended by a signal.
        if (!child_log.lines().empty()) ::_exit(4);
        tell(i);
      }
    });
    ASSERT_TRUE(child.started());
    // Let the child finish a few steps first, so the game moves on at any machine speed
    // (sanitizers, parallel tests), then kill it at a random moment of its next ones.
    const int steps = std::uniform_int_distribution<int>(1, 12)(rng);
    int v = 0;
    for (int done = 0; done < steps && child.next(v); ++done) ++collections;
    ::usleep(std::uniform_int_distribution<int>(0, 1000)(rng));
    const int status = child.stop();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
    // Reports sent before the kill may still wait in the pipe; the loop that follows reads them,
    // so the printed figure includes those steps too.
    ++kills;
    while (child.next(v)) ++collections;

    auto after = PrefStore::open(file, log);
    // Guards the next check: a store that had fallen back to memory would be empty, and an empty
    // store passes counters_match_flags without proving anything.
    ASSERT_FALSE(after->in_memory());
    ASSERT_TRUE(counters_match_flags(*after)) << "after kill " << kills;
  }
  auto after = PrefStore::open(file, log);
  // Makes sure that the kills were spread over several completed sets and their creation, not just
  // over the collecting of the first one.
  EXPECT_GE(after->get_int(game::kKeyboardNumTotal), 3) << "too few sets were completed";
  EXPECT_TRUE(log.lines().empty());
  std::printf("[ figures  ] %d kills, %d steps acknowledged, %d sets completed\n", kills,
              collections, after->get_int(game::kKeyboardNumTotal));
}

TEST_F(ProgressTest, CountBackTimeIsOneMinuteAfterTheSaveInSecondsSince1601) {
  using namespace std::chrono;
  const system_clock::time_point unix_epoch{};
  // File time counts units of 100 ns from 1601, so the Unix epoch is 11644473600 seconds times
  // 10,000,000.
  EXPECT_EQ(game::file_time(unix_epoch), 116444736000000000);
  EXPECT_EQ(game::count_back_time_value(116444736000000000), 11644473600 + 60);
  // 19,999,999 units are just under 2 seconds and count as 1 before the 60 are added. The negative
  // value becomes -1, where rounding down would give -2.
  EXPECT_EQ(game::count_back_time_value(19'999'999), 1 + 60) << "truncated";
  EXPECT_EQ(game::count_back_time_value(-19'999'999), -1 + 60) << "towards zero";
  const auto t = unix_epoch + seconds(1'700'000'000) + milliseconds(999);
  ASSERT_TRUE(game::write_count_back_time(*store, t));
  // The 999 ms are dropped, not rounded up: 1,700,000,000 seconds plus 60 on top of the offset to
  // 1601. The value is kept in the store as decimal text.
  EXPECT_EQ(store->get_string(game::kCountBackTime), std::to_string(11644473600 + 1'700'000'060));
}

}  // namespace
