/*
 * Plays out the contest between birds and hearts during a run. Run events drive it: judging hangs
 * three hearts, the end of a roll sends a bird, and a wrong answer or a bird's contact takes the
 * targeted heart. Bird reports the contact to BirdsAndHearts, which keeps the count. A set
 * bird_body marks the bird on the attack, so clearing it ends the steering and blocks a second
 * loss to the same bird, while settle_state decides when birds stop coming.
 */
#include "hearts/birds_and_hearts.h"

#include "effects/scale_tween.h"
#include "effects/sound_fx.h"
#include "platform/physics.h"
#include "run/run_view.h"

namespace game {

void BirdsAndHearts::start() {
  run_ = scene().find_component<RunView>();
  if (!run_) return;
  RunEvents& events = run_->events();
  events.part_joined.emit({RunPart::birds_and_hearts, object()});
  events.judging_started.subscribe(*this, [this](const JudgingStarted&) { create_hearts(); });
  events.answered.subscribe(*this, [this](const Answered& a) {
    if (!a.right) take_target_heart(false);
  });
  events.roll_started.subscribe(*this, [this](const RollStarted&) { release_bird(); });
  // Each roll makes the next bird a little faster.
  events.roll_ended.subscribe(*this, [this](const RollEnded& r) {
    send_bird(static_cast<float>(r.rolls) * kSpeedUpPerRoll);
  });
  events.steps_over.subscribe(*this, [this](const StepsOver&) { settle(); });
  events.ended_by_ad.subscribe(*this, [this](const EndedByAd&) { release_bird(); });
}

void BirdsAndHearts::shrink_away(ks::GameObject& o) {
  scale_tween_of(o).play(true, true, false);
}

void BirdsAndHearts::puff_at(const ks::GameObject& heart) {
  if (heart_puff_template)
    scene().instantiate(*heart_puff_template, heart.position(), engine().random().rotation());
}

void BirdsAndHearts::create_hearts() {
  // The hearts start in a column 5 to 7 units under the cube, and fixed_update then draws them
  // side by side: the third goes from (0, -7) to (1, -2) relative to the cube.
  const ks::Vec3 c = hero_cube->position();
  hearts.clear();
  for (const float y : {-5.0f, -6.0f, -7.0f})
    hearts.emplace_back(
        scene().instantiate(*heart_template, c + ks::Vec3(0, y, -0.5f), ks::identity_rotation()));
  // Hearts are lost from the last index down, so the ones left are the first hearts_left entries;
  // fixed_update relies on this.
  target_heart = hearts[2];
  hearts_left = 3;
}

void BirdsAndHearts::fixed_update() {
  if (settle_state == SettleState::settled || hearts_left <= 0 || !hero_cube) return;
  const float f = std::clamp(3 * engine().physics_step(), 0.0f, 1.0f);
  const ks::Vec3 c = hero_cube->position();
  for (std::size_t i = 0; i < hearts.size() && i < 3 && static_cast<int>(i) < hearts_left; ++i) {
    ks::GameObject* h = hearts[i].get();
    if (h == nullptr) continue;
    h->set_position(ks::move_towards(h->position(), c + kHeartOffsets[i], f));
  }
}

void BirdsAndHearts::update() {
  if (!bird_body) return;
  if (settle_state == SettleState::settled) {
    // settle() leaves bird_body set, so the bird is held still here while it shrinks.
    bird_body->set_velocity({0, 0, 0});
    return;
  }
  if (!target_heart) return;
  const float dt = engine().delta_time();
  ks::GameObject& flyer = bird_body->object();
  const float f = std::clamp(dt, 0.0f, 1.0f);
  const ks::Vec3 v = bird_body->velocity();
  // Velocity closes a share dt of its gap to straight ahead at bird_speed, and the nose turns by a
  // share dt * bird_speed: at speed 3 and dt 0.02 that is 2 percent of the gap and 6 percent of
  // the turn.
  bird_body->set_velocity(v + (flyer.forward() * bird_speed - v) * f);
  const ks::Quat aim = ks::look_rotation(target_heart->position() - flyer.position());
  flyer.set_rotation(ks::nlerp(flyer.rotation(), aim, std::clamp(dt * bird_speed, 0.0f, 1.0f)));
}

void BirdsAndHearts::send_bird(float speed_add) {
  bird_speed = 3 + speed_add;
  release_bird();
  // No flyer once the round has settled (the goal reached or the key unlocked): one made after
  // the last roll would hover over the keyboard and stand in the way of the choosing ray.
  if (settle_state >= SettleState::settled) {
    // The released flyer takes no more touches or rays while it flies off and shrinks.
    if (bird)
      if (auto* c = bird->get<ks::Collider>()) c->set_enabled(false);
    return;
  }
  if (hearts_left == 0) return;
  ks::GameObject& flyer = scene().instantiate(
      *bird_template, hero_cube->position() + ks::Vec3(1, 0, -0.5f), bird_template->rotation());
  bird = flyer;
  bird_body = flyer.get<ks::Rigidbody>();
  const int a = engine().random().range(3, 5);
  const int b = engine().random().range(2, -6);
  if (bird_body) bird_body->set_velocity({static_cast<float>(a), static_cast<float>(b), 0});
  play_fx(engine(), Fx::bird_off);
}

void BirdsAndHearts::release_bird() {
  // The bird reference itself stays set, because send_bird still needs the old flyer to switch off
  // its collider.
  bird_body = nullptr;
  if (!bird) return;
  if (auto* p = bird->get<Bird>()) p->leave();
}

void BirdsAndHearts::take_target_heart(bool answers_is_right) {
  // Without a bird on the attack nothing is lost, so a wrong answer after this bird has already
  // taken a heart costs no second one.
  if (!bird_body) return;
  if (answers_is_right) {
    release_bird();
  } else {
    bird_body = nullptr;
    if (bird) {
      if (auto* p = bird->get<Bird>()) p->is_leaving = true;
      shrink_away(*bird);
    }
  }
  if (target_heart) {
    shrink_away(*target_heart);
    puff_at(*target_heart);
  }
  const int n = hearts_left;
  // The count falls from 3 to 2 with the target moving to index 1, then from 2 to 1 with index 0;
  // the last loss goes to out_of_hearts.
  hearts_left = n - 1;
  play_fx(engine(), Fx::heart_lost);
  if (n == 3)
    target_heart = hearts.at(1);
  else if (n == 2)
    target_heart = hearts.at(0);
  else
    out_of_hearts();
}

void BirdsAndHearts::out_of_hearts() {
  if (settle_state == SettleState::settled) {
    settle_state = SettleState::out_after_settling;
    return;
  }
  if (ad_panel) ad_panel->set_active(true);
  // The first time, playing becomes ad_offered, so a heart given for the ad can still be lost; the
  // next time the state becomes settled and send_bird makes no more birds.
  settle_state =
      settle_state == SettleState::playing ? SettleState::ad_offered : SettleState::settled;
  if (run_) run_->events().out_of_hearts.emit({ad_panel});
}

void BirdsAndHearts::settle() {
  settle_state = SettleState::settled;
  if (bird) {
    if (auto* p = bird->get<Bird>()) p->is_leaving = true;
    shrink_away(*bird);
  }
  for (ks::ObjRef& h : hearts) {
    if (!h) continue;
    shrink_away(*h);
    puff_at(*h);
  }
}

void BirdsAndHearts::give_heart_for_ad() {
  ks::GameObject& h = scene().instantiate(
      *heart_template, hero_cube->position() + ks::Vec3(0, -6, -0.5f), ks::identity_rotation());
  // The single new heart must sit at index 0, since with hearts_left at 1 fixed_update moves that
  // entry alone; its loss leads straight to out_of_hearts.
  if (hearts.empty()) hearts.resize(3);
  hearts[0] = h;
  target_heart = h;
  hearts_left = 1;
}

void Bird::start() {
  birds_and_hearts = scene().find_component<BirdsAndHearts>();
}

void Bird::on_contact_begin(ks::GameObject& other) {
  if (!other.compare_tag("heart") || is_leaving) return;
  // Set before the call, so touching several hearts still costs one, and that one is the target,
  // whichever heart was hit.
  is_leaving = true;
  if (birds_and_hearts) birds_and_hearts->take_target_heart(false);
}

void Bird::leave() {
  is_leaving = true;
  start_routine(fly_off());
}

ks::Routine Bird::fly_off() {
  ks::Ref<ks::Rigidbody> body = object().get<ks::Rigidbody>();
  if (body) body->release_constraints();
  ScaleTween& s = scale_tween_of(object());
  s.speed = 0.2f;
  s.play(true, true, false);
  while (body) {
    co_await ks::wait_end_of_frame();
    // The body may be gone after the wait, so it is checked again before its velocity is read.
    if (!body) break;
    const float f = std::clamp(engine().delta_time(), 0.0f, 1.0f);
    const ks::Vec3 v = body->velocity();
    body->set_velocity(v + (object().forward() * 20.0f - v) * f);
  }
}

void register_hearts(ks::Engine& engine) {
  engine.register_component<BirdsAndHearts>("BirdsAndHearts")
      .settings(KS_FIELDS(BirdsAndHearts, hero_cube, bird_template, heart_template,
                          heart_puff_template, ad_panel))
      .states(KS_FIELDS(BirdsAndHearts, bird_speed, hearts_left, hearts, target_heart, bird,
                        bird_body, settle_state))
      .methods(KS_FIELDS(BirdsAndHearts, create_hearts, release_bird, settle, give_heart_for_ad));
  engine.register_component<Bird>("Bird").states(KS_FIELDS(Bird, birds_and_hearts, is_leaving));
}

}  // namespace game
