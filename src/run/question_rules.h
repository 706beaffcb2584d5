// The rules of a run's questions, as plain functions of a random source and plain values:
// which keys the cube and the answer key show, whether an answer is right, where the answer
// buttons go, and when and where the win flag stands. The run controller calls them in the
// order below; each makes exactly the draws its comment names, in that order, so a seeded
// source (and so a recorded session) gives the same questions every time.
#pragma once

#include "engine/random.h"
#include "keyboard/keyboard_layout.h"

namespace game {

// Questions use the keys 0..kQuestionKeyCount-1, split into two halves: the lower half
// 0..kUpperHalfFirst-1 and the upper half kUpperHalfFirst..kQuestionKeyCount-1.
inline constexpr int kUpperHalfFirst = kQuestionKeyCount / 2;  // 34: halves of 34 keys
// The win flag stands at the goal once fewer than this many steps remain.
inline constexpr int kFlagSteps = 20;

// The first question of a run: the cube's key (one draw from 0..67), then, 2 s later, the
// answer key (one more draw from 0..67).
int first_cube_number(ks::Random& rnd);
int first_answer_key(ks::Random& rnd);

// The question rule of every roll after the first, in the order of its draws: the next
// answer key comes from the other half of 0..67 than the last; the cube shows a key drawn
// from 0..67 with chance 1/2, else the answer key's own picture (so the same picture with
// chance 1/2 + 1/136); the answer buttons keep their places with chance 1/2.
int next_answer_key(int answer_key_number, ks::Random& rnd);
int cube_number_for(int answer_key_number, ks::Random& rnd);
bool buttons_keep_places(ks::Random& rnd);

// An answer is right when "same" is pressed for the same picture or "different" for
// different ones.
bool answer_is_right(int cube_number, int answer_key, bool said_same);

// Whether the win flag stands with steps_left steps to go.
bool flag_stands(int steps_left);
// How far ahead of the cube the flag is put when it first stands, in units (one per roll):
// at the run's start (before any roll) steps_left; when a roll starts, the roll under way
// is one more.
int flag_distance(int steps_left, bool rolling);

}  // namespace game
