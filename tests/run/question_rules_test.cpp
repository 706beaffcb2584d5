// The question rules, called directly with seeded random sources.
#include "run/question_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// The draws a run makes for its first question and then per roll, through the rules.
struct Draws {
  int first_cube = 0, first_key = 0;
  std::vector<int> keys, cubes;
  std::vector<bool> kept;
  std::uint64_t after = 0;  // the source's next draw once they are done
};

Draws through_rules(std::uint64_t seed, int rolls) {
  ks::Random rnd(seed);
  Draws d;
  d.first_cube = game::first_cube_number(rnd);
  d.first_key = game::first_answer_key(rnd);
  int key = d.first_key;
  for (int i = 0; i < rolls; ++i) {
    key = game::next_answer_key(key, rnd);
    d.keys.push_back(key);
    d.cubes.push_back(game::cube_number_for(key, rnd));
    d.kept.push_back(game::buttons_keep_places(rnd));
  }
  d.after = rnd.next_u64();
  return d;
}

// The same draws written out as the run controller made them before the rules had names.
Draws written_out(std::uint64_t seed, int rolls) {
  ks::Random rnd(seed);
  Draws d;
  d.first_cube = rnd.range(0, 68);
  d.first_key = rnd.range(0, 68);
  int key = d.first_key;
  for (int i = 0; i < rolls; ++i) {
    key = key <= 33 ? rnd.range(34, 68) : rnd.range(0, 34);
    d.keys.push_back(key);
    d.cubes.push_back(rnd.value() < 0.5f ? rnd.range(0, 68) : key);
    d.kept.push_back(rnd.range(0.0f, 2.0f) > 1);
  }
  d.after = rnd.next_u64();
  return d;
}

}  // namespace

TEST(QuestionRules, DrawTheSameNumbersInTheSameOrderAsTheWrittenOutRule) {
  for (std::uint64_t seed : {1u, 2u, 7u, 12345u, 99991u}) {
    const Draws a = through_rules(seed, 50), b = written_out(seed, 50);
    EXPECT_EQ(a.first_cube, b.first_cube) << seed;
    EXPECT_EQ(a.first_key, b.first_key) << seed;
    EXPECT_EQ(a.keys, b.keys) << seed;
    EXPECT_EQ(a.cubes, b.cubes) << seed;
    EXPECT_EQ(a.kept, b.kept) << seed;
    EXPECT_EQ(a.after, b.after) << seed;  // no draw more or less
  }
}

// Seed 12345: a roll with different pictures, then one with the same (60, 60).
TEST(QuestionRules, ASeededSourceGivesTheseQuestions) {
  const Draws d = through_rules(12345, 4);
  EXPECT_EQ(d.first_cube, 50);
  EXPECT_EQ(d.first_key, 8);
  EXPECT_EQ(d.keys, (std::vector<int>{66, 5, 60, 32}));
  EXPECT_EQ(d.cubes, (std::vector<int>{37, 26, 60, 58}));
  EXPECT_EQ(d.kept, (std::vector<bool>{false, true, true, false}));
}

TEST(QuestionRules, TheNextAnswerKeyComesFromTheOtherHalf) {
  EXPECT_EQ(game::kUpperHalfFirst, 34);
  ks::Random rnd(3);
  for (int key : {0, 1, 32, 33}) {
    for (int i = 0; i < 200; ++i) {
      const int next = game::next_answer_key(key, rnd);
      ASSERT_TRUE(next >= 34 && next <= 67) << key << " -> " << next;
    }
  }
  for (int key : {34, 35, 66, 67}) {
    for (int i = 0; i < 200; ++i) {
      const int next = game::next_answer_key(key, rnd);
      ASSERT_TRUE(next >= 0 && next <= 33) << key << " -> " << next;
    }
  }
}

// 40000 draws tell a share of 1/2 from 0.6 by many standard deviations (0.0025 each).
TEST(QuestionRules, SharesAndRangesOfTheDraws) {
  ks::Random rnd(12345);
  constexpr int kDraws = 40000;
  int same = 0, kept = 0;
  std::set<int> low_half, high_half, cubes;
  int key = 0;
  for (int i = 0; i < kDraws; ++i) {
    const int next = game::next_answer_key(key, rnd);
    (key <= 33 ? high_half : low_half).insert(next);
    key = next;
    const int cube = game::cube_number_for(key, rnd);
    cubes.insert(cube);
    same += cube == key;
    kept += game::buttons_keep_places(rnd);
  }
  EXPECT_NEAR(static_cast<double>(same) / kDraws, 0.5 + 1.0 / 136, 0.012);
  EXPECT_NEAR(static_cast<double>(kept) / kDraws, 0.5, 0.012);
  // Every key of each half comes up, the ends included, and the cube shows all 68.
  EXPECT_EQ(low_half.size(), 34u);
  EXPECT_EQ(high_half.size(), 34u);
  EXPECT_EQ(*low_half.begin(), 0);
  EXPECT_EQ(*low_half.rbegin(), 33);
  EXPECT_EQ(*high_half.begin(), 34);
  EXPECT_EQ(*high_half.rbegin(), 67);
  EXPECT_EQ(cubes.size(), 68u);
  EXPECT_EQ(*cubes.begin(), 0);
  EXPECT_EQ(*cubes.rbegin(), 67);
}

TEST(QuestionRules, FirstQuestionDrawsCoverAllQuestionKeys) {
  ks::Random rnd(5);
  std::set<int> cubes, keys;
  for (int i = 0; i < 5000; ++i) {
    cubes.insert(game::first_cube_number(rnd));
    keys.insert(game::first_answer_key(rnd));
  }
  EXPECT_EQ(cubes.size(), 68u);
  EXPECT_EQ(*cubes.rbegin(), 67);
  EXPECT_EQ(keys.size(), 68u);
  EXPECT_EQ(*keys.rbegin(), 67);
}

TEST(QuestionRules, JudgingAnAnswer) {
  struct Case {
    int cube, key;
    bool said_same, right;
  };
  for (const Case& c :
       {Case{5, 5, true, true}, Case{5, 5, false, false}, Case{5, 40, true, false},
        Case{5, 40, false, true}, Case{0, 67, false, true}, Case{67, 67, true, true}}) {
    EXPECT_EQ(game::answer_is_right(c.cube, c.key, c.said_same), c.right)
        << c.cube << " " << c.key << " " << c.said_same;
  }
}

TEST(QuestionRules, TheFlagStandsOnceFewerThanTwentyStepsRemain) {
  EXPECT_FALSE(game::flag_stands(21));
  EXPECT_FALSE(game::flag_stands(20));
  EXPECT_TRUE(game::flag_stands(19));
  EXPECT_TRUE(game::flag_stands(1));
  EXPECT_TRUE(game::flag_stands(0));
  // At the start the goal is steps_left rolls away; when a roll starts, one more.
  EXPECT_EQ(game::flag_distance(11, false), 11);
  EXPECT_EQ(game::flag_distance(19, true), 20);
}
