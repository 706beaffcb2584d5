// The hearts and birds of a run. BirdsAndHearts owns the three hearts that hang below
// the hero cube and glide after it, sends a bird at one of them after every roll, steers it,
// takes the targeted heart when the bird touches a heart or the player answers wrongly, and
// opens the ad panel when the hearts run out. Bird sits on every bird and reports its contact
// with a heart. Both follow the run through its events (hearts when judging starts, a heart
// lost at a wrong answer, a bird after every roll, the settling when the steps run out).
#pragma once

#include "engine/engine.h"
#include "platform/physics.h"

namespace game {

class RunView;

// How far the round has gone for the hearts and birds. The hearts run out at most twice in
// a run: the first time the ad panel offers a heart back, the second time it only offers
// to end the run; after that, as after the goal or a click on the ad, no bird flies again.
enum class SettleState : std::int32_t {
  playing = 0,
  ad_offered = 1,          // the hearts ran out once
  settled = 2,             // the goal is reached, the ad ended the run, or out twice
  out_after_settling = 3,  // a heart lost to the last bird after settling
};

class BirdsAndHearts : public ks::Component {
 public:
  ks::ObjRef hero_cube;
  ks::ObjRef bird_template;
  ks::ObjRef heart_template;
  ks::ObjRef heart_puff_template;
  float bird_speed = 3;
  std::int32_t hearts_left = 0;
  std::vector<ks::ObjRef> hearts;
  // Each roll so far adds this to the next bird's speed.
  static constexpr float kSpeedUpPerRoll = 0.04f;
  // Where the three hearts hang, from the cube.
  static constexpr ks::Vec3 kHeartOffsets[3] = {{-1, -2, -0.5f}, {0, -2, -0.5f}, {1, -2, -0.5f}};
  ks::ObjRef target_heart;
  ks::ObjRef bird;
  ks::Ref<ks::Rigidbody> bird_body;
  ks::ObjRef ad_panel;
  SettleState settle_state = SettleState::playing;

  void start() override;
  void update() override;
  void fixed_update() override;

  void create_hearts();
  void send_bird(float speed_add);
  void release_bird();
  void take_target_heart(bool answers_is_right);
  void out_of_hearts();
  void settle();
  void give_heart_for_ad();

 private:
  // Shrinks an object away (and destroys it) through its own or a new ScaleTween.
  void shrink_away(ks::GameObject& o);
  void puff_at(const ks::GameObject& heart);
  ks::Ref<RunView> run_;
};

class Bird : public ks::Component {
 public:
  ks::Ref<BirdsAndHearts> birds_and_hearts;
  bool is_leaving = false;

  void start() override;
  void on_contact_begin(ks::GameObject& other) override;
  // The bird leaves: it flies off straight ahead while it shrinks over about five seconds.
  void leave();

 private:
  ks::Routine fly_off();
};

void register_hearts(ks::Engine& engine);

}  // namespace game

// Dumped as its number.
template <>
struct ks::FieldType<game::SettleState> {
  static void load(const Json& j, game::SettleState& v, LoadContext& ctx) {
    if (!j.is_number_integer() || j.get<std::int64_t>() < 0 || j.get<std::int64_t>() > 3)
      ctx.fail("expected a settle state 0..3");
    v = static_cast<game::SettleState>(j.get<std::int32_t>());
  }
  static Json dump(const game::SettleState& v) { return static_cast<std::int32_t>(v); }
  static void remap(game::SettleState&, const RemapContext&) {}
};
