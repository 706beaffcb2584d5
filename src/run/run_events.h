// The events of a run: what the run controller tells the parts of the keyboard scene (the
// keys group, the keys, the hearts and birds) and what they tell it. Each kind of event has
// its own list of subscribers; a subscriber is a component, held by a checked handle, so a
// destroyed one is skipped and dropped instead of being called. Subscribers are called at
// once, inside emit(), in the order they subscribed: a run's random draws and routine starts
// happen in the same order on every replay.
#pragma once

#include <functional>
#include <vector>

#include "engine/engine.h"

namespace game {

template <class Event>
class EventList {
 public:
  using Handler = std::function<void(const Event&)>;

  // `handler` is called for every later event while `subscriber` exists.
  void subscribe(ks::Component& subscriber, Handler handler) {
    entries_.push_back({ks::ComponentRef(&subscriber), std::move(handler)});
  }

  // Calls every live subscriber in subscription order. One that subscribes meanwhile is
  // called from the next event on; destroyed ones are dropped.
  void emit(const Event& event) {
    const std::size_t n = entries_.size();
    for (std::size_t i = 0; i < n && i < entries_.size(); ++i)
      if (entries_[i].subscriber) {
        // A copy: the handler may subscribe, which moves the entries.
        const Handler h = entries_[i].handler;
        h(event);
      }
    std::erase_if(entries_, [](const Entry& e) { return !e.subscriber; });
  }

  std::size_t subscriber_count() const { return entries_.size(); }

 private:
  struct Entry {
    ks::ComponentRef subscriber;
    Handler handler;
  };
  std::vector<Entry> entries_;
};

// ---- from the parts to the run controller ----

// A part of the run joined it at its start (the run names it in its dumps).
enum class RunPart { keys_group, birds_and_hearts };
struct PartJoined {
  RunPart part;
  ks::ObjRef object;
};
// The keys group made a key (in key-number order), and made them all (start may be pressed).
struct KeyBuilt {
  ks::ObjRef key;
};
struct KeysReady {};
// A key flying back to the board is nearly home: the next one may go.
struct KeyReturned {};
// The keys group's flashes after an answer and its pending hue step changed.
struct KeyboardTint {
  float dark_flash_time = 0;
  float bright_flash_time = 0;
  bool hue_step_pending = false;
};
// The hearts ran out and the ad panel opened.
struct OutOfHearts {
  ks::ObjRef ad_panel;
};

// ---- from the run controller to the parts ----

// The intro is over: the keys swarm and the colour cycle starts.
struct SwarmStarted {};
// A new answer key hovers over the cube (previous: the one before, -1 at the first question).
struct QuestionPut {
  int answer_key = -1;
  int previous_answer_key = -1;
};
// No more questions (the last roll started, or an ad click ended the run): the answer key
// goes back to the swarm.
struct QuestionsOver {
  int answer_key = -1;
};
// The start-judge button was pressed: the player gets three hearts.
struct JudgingStarted {};
// An answer counted.
struct Answered {
  bool right = false;
};
// A roll began, and ended with the cube on its next unit (`rolls`: rolls so far).
struct RollStarted {};
struct RollEnded {
  int rolls = 0;
};
// The steps ran out: the hearts and the bird settle.
struct StepsOver {};
// A click on the ad ended the run as won.
struct EndedByAd {};
// The end of the run began; the run calls the keys back one at a time.
struct RunEnded {};
struct KeyCalledBack {
  int key = -1;
};

struct RunEvents {
  EventList<PartJoined> part_joined;
  EventList<KeyBuilt> key_built;
  EventList<KeysReady> keys_ready;
  EventList<KeyReturned> key_returned;
  EventList<KeyboardTint> keyboard_tint;
  EventList<OutOfHearts> out_of_hearts;
  EventList<SwarmStarted> swarm_started;
  EventList<QuestionPut> question_put;
  EventList<QuestionsOver> questions_over;
  EventList<JudgingStarted> judging_started;
  EventList<Answered> answered;
  EventList<RollStarted> roll_started;
  EventList<RollEnded> roll_ended;
  EventList<StepsOver> steps_over;
  EventList<EndedByAd> ended_by_ad;
  EventList<RunEnded> run_ended;
  EventList<KeyCalledBack> key_called_back;
};

}  // namespace game
