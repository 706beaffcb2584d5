// The run's events: the event list on its own (delivery, order, destroyed subscribers), and
// the events one answer makes in the real keyboard scene, in their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hearts/birds_and_hearts.h"
#include "run/run_controller.h"
#include "run/run_events.h"
#include "support/keyboard_run.h"

namespace {

// Checks the order in which the run's events reach their subscribers, first on a bare event list
// and then in a running keyboard scene. The list tests subscribe components with handlers that
// append to a shared log, emit by hand and compare the log. The scene tests start a seeded run,
// bring it to the judge buttons and attach a recorder that turns events into strings. Real button
// taps then drive the run, and the recorded strings are compared with the expected sequence.
struct Listener : ks::Component {};

class EventListTest : public ::testing::Test {
 protected:
  // Each call makes a separate object, so one subscriber can be destroyed without touching
  // another.
  Listener& listener() { return engine.scene().create_object("l").add<Listener>(); }
  ks::Engine engine;
  game::EventList<game::Answered> list;
  std::vector<std::string> calls;
};

TEST_F(EventListTest, ReachesEverySubscriberInTheOrderTheySubscribed) {
  Listener& a = listener();
  Listener& b = listener();
  // The second object created subscribes first, so creation order would give a different log from
  // subscription order.
  list.subscribe(b, [&](const game::Answered& e) { calls.push_back(e.right ? "b right" : "b"); });
  list.subscribe(a, [&](const game::Answered& e) { calls.push_back(e.right ? "a right" : "a"); });
  list.emit({true});
  list.emit({false});
  EXPECT_EQ(calls, (std::vector<std::string>{"b right", "a right", "b", "a"}));
}

TEST_F(EventListTest, ADestroyedSubscriberIsSkippedAndDropped) {
  Listener& gone = listener();
  Listener& stays = listener();
  list.subscribe(gone, [&](const game::Answered&) { calls.push_back("gone"); });
  list.subscribe(stays, [&](const game::Answered&) { calls.push_back("stays"); });
  engine.scene().destroy(gone.object());
  engine.run_frame(1.0f / 60);  // the destruction takes effect
  list.emit({true});
  EXPECT_EQ(calls, (std::vector<std::string>{"stays"}));
  EXPECT_EQ(list.subscriber_count(), 1u);
}

TEST_F(EventListTest, OneThatSubscribesDuringAnEventHearsFromTheNextOn) {
  Listener& a = listener();
  Listener& late = listener();
  list.subscribe(a, [&](const game::Answered&) {
    calls.push_back("a");
    // Holds only on the first emit, when the log is just "a". On the second the size is already 2,
    // so the late handler is subscribed once.
    if (calls.size() == 1)
      list.subscribe(late, [&](const game::Answered&) { calls.push_back("late"); });
  });
  list.emit({true});
  list.emit({true});
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "a", "late"}));
}

// Records the run's events as the parts hear them, after the parts (it subscribes last).
struct Recorder : ks::Component {
  std::vector<std::string> heard;
  void listen(game::RunEvents& e) {
    e.answered.subscribe(*this, [this](const game::Answered& a) {
      heard.push_back(a.right ? "answered right" : "answered wrong");
    });
    e.question_put.subscribe(*this,
                             [this](const game::QuestionPut&) { heard.push_back("question put"); });
    e.questions_over.subscribe(
        *this, [this](const game::QuestionsOver&) { heard.push_back("questions over"); });
    e.roll_started.subscribe(*this,
                             [this](const game::RollStarted&) { heard.push_back("roll started"); });
    e.roll_ended.subscribe(*this, [this](const game::RollEnded& r) {
      heard.push_back("roll ended " + std::to_string(r.rolls));
    });
    e.steps_over.subscribe(*this,
                           [this](const game::StepsOver&) { heard.push_back("steps over"); });
    e.run_ended.subscribe(*this, [this](const game::RunEnded&) { heard.push_back("run ended"); });
    e.key_called_back.subscribe(*this, [this](const game::KeyCalledBack& k) {
      // Only keys 0 and 1 are logged, which keeps the expected list short.
      if (k.key < 2) heard.push_back("key called back " + std::to_string(k.key));
    });
    e.key_returned.subscribe(*this, [this](const game::KeyReturned&) {
      // Folds a run of returns into one entry. Key 2's call is not logged, so its return follows
      // another "key returned" and is dropped.
      if (heard.back() != "key returned") heard.push_back("key returned");
    });
  }
};

struct RunEventsInScene : test::KeyboardRun, ::testing::Test {
  void SetUp() override {
    GameRun::Options o = options(7);
    // A fixed frame time makes the step limits below real durations: 400 steps are about 6.7 s.
    o.dt = 1.0f / 60;
    g.start(o);
    to_waiting();
    start_run();
    ASSERT_GT(g.step_until([&] { return button_up("/Canvas/StartJudgingButton"); }, 400), 0);
    g.tap("/Canvas/StartJudgingButton");
    ASSERT_GT(g.step_until([&] { return button_up("/Canvas/SameButton"); }, 400), 0);
    // Attached only once the first question is up, so a test's log begins with its own first
    // answer.
    recorder = &g.engine().scene().create_object("recorder").add<Recorder>();
    recorder->listen(tc().events());
  }
  using GameRun = test::GameRun;
  bool button_up(const char* path) {
    ks::GameObject* b = g.find(path);
    // A button still growing has a scale other than 1 and does not count as up.
    return b != nullptr && b->active_in_hierarchy() && b->local_scale().x == 1.0f;
  }
  bool same() { return tc().state().cube_key_number == tc().state().answer_key_number; }
  void answer(bool right) {
    // For a wrong answer when the keys differ, right and same() are both false, so they match and
    // the same button is tapped.
    g.tap(right == same() ? "/Canvas/SameButton" : "/Canvas/DifferentButton");
  }
  void roll_through() {
    ASSERT_GT(g.step_until([&] { return tc().state().is_cube_rolling; }, 60), 0);
    ASSERT_GT(g.step_until([&] { return !tc().state().is_cube_rolling; }, 200), 0);
  }
  Recorder* recorder = nullptr;
};

TEST_F(RunEventsInScene, AWrongAnswerCostsAHeartAndDarkensTheKeysInTheSameCall) {
  // A bird flies once the first roll ends; before that no heart is at stake.
  answer(true);
  roll_through();
  ASSERT_TRUE(hearts().bird_body);
  // Drops the entries of the first answer and its roll.
  recorder->heard.clear();
  const int hearts_before = hearts().hearts_left;
  answer(false);
  EXPECT_EQ(recorder->heard, (std::vector<std::string>{"answered wrong"}));
  EXPECT_EQ(hearts().hearts_left, hearts_before - 1);
  // The keys group was told and told the run back at once.
  EXPECT_EQ(tc().state().dark_flash_time, 0.4f);
  EXPECT_EQ(tc().board_camera->background_color, tc().wrong_answer_background);
}

TEST_F(RunEventsInScene, ARightAnswerPutsTheNextQuestionThenRolls) {
  answer(true);
  roll_through();
  EXPECT_EQ(recorder->heard, (std::vector<std::string>{"answered right", "question put",
                                                       "roll started", "roll ended 1"}));
  // A roll can outlast the 0.5 s bright flash, so either sign of the keys' reaction is enough.
  EXPECT_EQ(tc().state().hue_step_pending || tc().state().bright_flash_time > 0, true);
}

TEST_F(RunEventsInScene, TheLastAnswerSettlesEndsTheQuestionsAndCallsTheKeysBackOneByOne) {
  // With one step left, the next right answer is the last one.
  tc().state().steps_left = 1;
  tc().state().question_step = 1;
  answer(true);
  ASSERT_GT(g.step_until([&] { return tc().run_is_over(); }, 400), 0);
  // Two more seconds let keys 0 and 1 be called back and return.
  g.step(120);
  // (The roll may end before or after the keys start back: its length is drawn.)
  std::vector<std::string> heard;
  // The prefix test removes the roll's end wherever it falls, before it can use one of the nine
  // places.
  for (const std::string& h : recorder->heard)
    if (h.rfind("roll ended", 0) != 0 && heard.size() < 9) heard.push_back(h);
  EXPECT_EQ(heard, (std::vector<std::string>{"answered right", "steps over", "questions over",
                                             "roll started", "run ended", "key called back 0",
                                             "key returned", "key called back 1", "key returned"}));
}

}  // namespace
