/*
 * Stateless draws and tests for a run's questions; the caller keeps the key numbers and step count
 * and passes them in.
 */
#include "run/question_rules.h"

namespace game {

int first_cube_number(ks::Random& rnd) {
  return rnd.range(0, kQuestionKeyCount);
}

int first_answer_key(ks::Random& rnd) {
  return rnd.range(0, kQuestionKeyCount);
}

int next_answer_key(int answer_key_number, ks::Random& rnd) {
  return answer_key_number < kUpperHalfFirst ? rnd.range(kUpperHalfFirst, kQuestionKeyCount)
                                             : rnd.range(0, kUpperHalfFirst);
}

int cube_number_for(int answer_key_number, ks::Random& rnd) {
  // The second draw happens only when the first is below 0.5, so a question uses a varying number
  // of draws.
  return rnd.value() < 0.5f ? rnd.range(0, kQuestionKeyCount) : answer_key_number;
}

bool buttons_keep_places(ks::Random& rnd) {
  return rnd.range(0.0f, 2.0f) > 1;
}

bool answer_is_right(int cube_number, int answer_key, bool said_same) {
  return (cube_number == answer_key) == said_same;
}

bool flag_stands(int steps_left) {
  return steps_left < kFlagSteps;
}

int flag_distance(int steps_left, bool rolling) {
  // The step is already counted off when its roll starts: 19 left while rolling puts the flag 20
  // ahead.
  return rolling ? steps_left + 1 : steps_left;
}

}  // namespace game
