/*
 * Drives one rewarded-ad panel from showing to outcome. on_enable() counts the showing and starts
 * load(), which reads the account, brings up the SDK when needed and requests an ad. The answer
 * comes back through AdLoadCallbacks to video_loaded(), which sets video_ready; from then on a tap
 * goes through play_video() to the ad's show(). AdShowCallbacks then leads to take_reward() when
 * the ad closes or to ad_clicked() on a click, and both can hide the panel. The steps are tied
 * together by times_shown, video_ready and reward_pending, so their order matters.
 */
#include "ads/rewarded_ad_panel.h"

#include <cstdio>

#include "engine/log.h"
#include "hearts/birds_and_hearts.h"
#include "navigation/scenes.h"
#include "platform/url.h"
#include "run/run_controller.h"

namespace game {

namespace {

// True for an empty string too, so callers test the size or emptiness first. The cast matters
// where char is signed: bytes from 0x80 up would otherwise reach pred as negative numbers, and
// is_printable would refuse them.
bool all_of(const std::string& s, int (*pred)(int)) {
  for (char c : s)
    if (pred(static_cast<unsigned char>(c)) == 0) return false;
  return true;
}
int is_digit(int c) {
  return c >= '0' && c <= '9' ? 1 : 0;
}
int is_lower_or_digit(int c) {
  return (c >= 'a' && c <= 'z') || is_digit(c) != 0 ? 1 : 0;
}
int is_letter_or_digit(int c) {
  return (c >= 'A' && c <= 'Z') || is_lower_or_digit(c) != 0 ? 1 : 0;
}
// Bytes from 0x80 up pass, so a UTF-8 name is accepted; 0x00 to 0x1f and 0x7f are refused, line
// breaks among them.
int is_printable(int c) {
  return (c >= 0x20 && c != 0x7f) ? 1 : 0;
}

std::string bool_text(bool b) {
  return b ? "True" : "False";
}

// The longest media or reward name taken from the settings; the network shows them, and
// echoes the reward name back in its callbacks.
constexpr std::size_t kMaxNameBytes = 100;

// Text from the ad network (messages, names, type names) as it goes into a log line:
// escaped like stored values, so it can neither end the line nor forge another one, and
// cut to a readable length.
std::string from_network(std::string_view text) {
  return ks::quote_for_log(text, 200);
}

}  // namespace

// Works in two passes: fetch the seven texts, then check their form in a fixed order. The first
// problem ends the call, so the error names one setting even when several are bad, and a partly
// filled account is never returned.
AdAccountResult read_ad_account(ks::Engine& engine) {
  AdAccount a;
  std::string slot;
  // A value the data folder's settings meant to give is never replaced by the shipped one:
  // a file there that cannot be used, or a key of the wrong type, offers no ads.
  const std::pair<const char*, std::string*> keys[] = {
      {"ad_media_id", &a.media_id},   {"ad_media_name", &a.media_name},
      {"ad_media_key", &a.media_key}, {"ad_channel", &a.channel},
      {"ad_client_id", &a.client_id}, {"ad_reward_name", &a.reward_name},
      {"ad_slot_id", &slot}};
  for (const auto& [key, value] : keys) {
    std::string problem;
    std::optional<std::string> v = ks::setting_or_problem(engine, key, problem);
    if (!v)
      return AdAccountResult{std::nullopt, "ad settings: " + problem + "; no ads are offered"};
    *value = std::move(*v);
  }
  // Only the setting's name and the expected form are told: a value may be a secret.
  auto bad = [](const char* key, const char* form) {
    return AdAccountResult{std::nullopt, std::string("ad settings: \"") + key + "\" must be " +
                                             form + "; no ads are offered"};
  };
  if (a.media_id.size() != 7 || !all_of(a.media_id, is_digit))
    return bad("ad_media_id", "a 7-digit number");
  if (a.media_name.empty() || a.media_name.size() > kMaxNameBytes ||
      !all_of(a.media_name, is_printable))
    return bad("ad_media_name", "a name of at most 100 bytes without control characters");
  if (a.media_key.size() != 64 || !all_of(a.media_key, is_letter_or_digit))
    return bad("ad_media_key", "64 letters and digits");
  if (a.channel.size() != 7 || !all_of(a.channel, is_printable))
    return bad("ad_channel", "7 characters");
  if (a.client_id.size() != 18 || !all_of(a.client_id, is_lower_or_digit))
    return bad("ad_client_id", "18 lower-case letters and digits");
  // The slot id becomes a number, unlike media_id, which stays text. A leading zero would be lost
  // on the way ("0123456" would turn into 123456), so it is refused here.
  if (slot.size() != 7 || !all_of(slot, is_digit) || slot[0] == '0')
    return bad("ad_slot_id", "a 7-digit number");
  // Cannot throw or overflow: the check above leaves exactly seven digits, at most 9999999.
  a.slot_id = std::stoi(slot);
  if (a.reward_name.empty() || a.reward_name.size() > kMaxNameBytes ||
      !all_of(a.reward_name, is_printable))
    return bad("ad_reward_name", "a name of at most 100 bytes without control characters");
  return {a, ""};
}

std::string RewardedAdPanel::info_text_for(std::int32_t steps) {
  return engine().strings().text("ads_info", {{"steps", std::to_string(steps)}});
}

// Reads the settings on the first call and answers from account_ afterwards. account_read_ is set
// before the read, so a failure is remembered as well and its error is logged once, not on every
// load. The returned pointer points into account_, which is not assigned again, so load() can keep
// it across its wait.
const AdAccount* RewardedAdPanel::account() {
  if (!account_read_) {
    account_read_ = true;
    AdAccountResult r = read_ad_account(engine());
    if (r.account) {
      account_ = std::move(r.account);
      // load() takes the slot from this field, so account() has to be called before the request is
      // built.
      reward_slot_id = account_->slot_id;
    } else {
      engine().log().error(r.error);
    }
  }
  return account_ ? &*account_ : nullptr;
}

void RewardedAdPanel::awake() {
  main_thread_ = std::this_thread::get_id();
  // The watch-ad button plays the video, the replay button reloads the scene. Bound here
  // because the panel's widgets come from a template that knows no game component.
  ks::Ref<RewardedAdPanel> self(this);
  // The listeners capture a Ref and test it at the tap, in case the panel is gone by then.
  if (watch_button)
    watch_button->add_click_listener([self] {
      if (self) self->watch_ad();
    });
  if (replay_button)
    if (auto* replay = replay_button->get<ks::Button>())
      replay->add_click_listener([self] {
        if (self) self->replay();
      });
  if (ks::AdSdk* sdk = ks::ad_sdk(engine())) sdk->request_permissions();
  log_info("请求权限");
}

void RewardedAdPanel::on_enable() {
  if (const RunView* run = scene().find_component<RunView>(); run != nullptr && info_label)
    info_label->set_text(info_text_for(run->steps_left()));
  if (answer_button0) answer_button0->set_active(false);
  if (answer_button1) answer_button1->set_active(false);
  // Incremented first, so n is 1 on the first showing. The stored count is read again by
  // video_loaded() to choose the offer text and by take_reward() to decide whether a heart is due.
  const std::int32_t n = ++times_shown;
  // Returns before load_video(), so this showing requests no ad.
  if (n == 3) {
    if (replay_button) replay_button->set_active(true);
    return;
  }
  if (watch_button) watch_button->interactable = true;
  if (replay_button) replay_button->set_active(true);
  if (watch_button_text) {
    watch_button_text->set_text_id(n == 1 ? kOfferHeart : kOfferUnlock);
    // The text's parent is the group that load() and take_reward() hide, so a new showing has to
    // turn it back on.
    if (ks::GameObject* group = watch_button_text->object().parent()) group->set_active(true);
  }
  // Comes last so that load() can hide the group again when there is no SDK or usable account.
  load_video();
}

void RewardedAdPanel::watch_ad() {
  play_video();
}

void RewardedAdPanel::play_video() {
  // video_ready stays set after show(), so a tap following a playback error shows the same ad
  // object again instead of loading another.
  if (video_ready && reward_ad_) {
    // The button goes out at once: the network's "shown" comes a frame later, and a second
    // tap meanwhile would show the ad again (a playback error brings the button back).
    if (watch_button) watch_button->interactable = false;
    reward_ad_->show(std::make_shared<AdShowCallbacks>(this, reward_ad_->type_name()));
    return;
  }
  // Without a ready video the tap serves as a retry, for instance after a failed load. The new
  // video does not start by itself: the player taps again once the offer text is back.
  if (watch_button_text) watch_button_text->set_text_id(kLoading);
  load_video();
}

void RewardedAdPanel::load_video() {
  start_routine(load());
}

ks::Routine RewardedAdPanel::load() {
  // Cleared before the wait below, so a tap in the meantime cannot show the ad that is about to be
  // disposed.
  video_ready = false;
  ks::AdSdk* sdk = ks::ad_sdk(engine());
  const AdAccount* acc = account();
  if (sdk == nullptr || acc == nullptr) {
    // No network, or an unusable account: no ad is offered; replay is still there.
    if (watch_button_text)
      if (ks::GameObject* group = watch_button_text->object().parent()) group->set_active(false);
    co_return;
  }
  // Initialization is skipped on later loads. The condition captures the SDK pointer by value
  // because it is evaluated while this routine is suspended.
  if (!sdk->initialized()) {
    init_sdk();
    co_await ks::wait_until([sdk] { return sdk->initialized(); });
  }
  // The previous ad is disposed before its pointer is dropped, so the panel holds one ad at a
  // time.
  if (reward_ad_) {
    reward_ad_->dispose();
    reward_ad_.reset();
  }
  ks::RewardRequest request;
  request.slot_id = reward_slot_id;
  request.extra = "{}";
  request.reward_name = acc->reward_name;
  // The heart given by close_panel() does not depend on this count; the amount reported back is
  // just logged.
  request.reward_count = 10;
  reward_ad_ = sdk->create_reward_video_ad(request);
  reward_ad_->load(std::make_shared<AdLoadCallbacks>(this));
}

void RewardedAdPanel::init_sdk() {
  ks::AdSdk* sdk = ks::ad_sdk(engine());
  const AdAccount* acc = account();
  if (sdk == nullptr || acc == nullptr) return;
  ks::AdConfig config;
  config.media_id = acc->media_id;
  config.media_name = acc->media_name;
  config.media_key = acc->media_key;
  config.debug_log = false;
  config.media_version = "1";
  config.channel = acc->channel;
  config.client_id = acc->client_id;
  sdk->init(config, std::make_shared<AdPrivacyAnswers>(this));
  log_info("初始化完毕");
  upload_user_actions();
}

void RewardedAdPanel::upload_user_actions() {
  ks::AdSdk* sdk = ks::ad_sdk(engine());
  if (sdk == nullptr) return;
  std::vector<ks::UserAction> actions;
  // Builds three entries: type 0 has amount 0 and win_status 0, type 1 has 1000 and 1, type 2 has
  // 2000 and 0.
  for (std::int32_t type = 0; type < 3; ++type) {
    ks::UserAction a;
    a.action_type = type;
    a.action_time_ms = engine().clock().unix_millis();
    a.amount = 1000 * type;
    a.win_status = type == 2 ? 0 : type;
    actions.push_back(a);
  }
  sdk->upload_user_actions(actions, std::make_shared<UserActionCallbacks>(this));
}

// Can run twice for one ad, since on_loaded() and on_cached() both report true; the second call
// sets the same state again. On failure the button is made tappable so that play_video() can start
// another load.
void RewardedAdPanel::video_loaded(bool can_play) {
  if (can_play) {
    video_ready = true;
    if (watch_button_text)
      watch_button_text->set_text_id(times_shown == 1 ? kOfferHeart : kOfferUnlock);
  } else {
    video_ready = false;
    if (watch_button) watch_button->interactable = true;
    if (watch_button_text) watch_button_text->set_text_id(kLoadFailed);
  }
}

void RewardedAdPanel::take_reward() {
  // After a click on the ad has ended the run the panel is gone: a reward verified later
  // in the same video must not bring the run back.
  if (!object().active_self()) return;
  if (times_shown == 1 && reward_pending) {
    // Cleared before closing, so one pending reward cannot pay twice.
    reward_pending = false;
    if (replay_button) replay_button->set_active(false);
    if (watch_button_text)
      if (ks::GameObject* group = watch_button_text->object().parent()) group->set_active(false);
    close_panel();
  }
}

// Returns the player to the run. The heart is given only when a RunController is found, after the
// run has resumed; the answer buttons hidden by on_enable() come back and the panel closes either
// way.
void RewardedAdPanel::close_panel() {
  if (RunController* run = scene().find_component<RunController>()) {
    run->resume_after_ad();
    if (auto* hearts = scene().find_component<BirdsAndHearts>()) hearts->give_heart_for_ad();
  }
  if (answer_button0) answer_button0->set_active(true);
  if (answer_button1) answer_button1->set_active(true);
  object().set_active(false);
}

void RewardedAdPanel::ad_clicked() {
  if (RunController* run = scene().find_component<RunController>()) run->end_run_by_ad_click();
  if (auto* hearts = scene().find_component<BirdsAndHearts>()) hearts->settle();
  // Destroyed, not hidden as in on_enable(), because the run is over and they are not needed
  // again.
  if (answer_button0) scene().destroy(*answer_button0);
  if (answer_button1) scene().destroy(*answer_button1);
  // take_reward() tests this inactive state when the ad closes afterwards.
  object().set_active(false);
}

void RewardedAdPanel::replay() {
  engine().load_scene(kKeyboardScene);
}

void RewardedAdPanel::log_info(const std::string& content) {
  const ks::DateTime t = engine().clock().local_now();
  // With a four-digit year the text takes 16 characters plus the terminator; snprintf would cut
  // anything longer than the buffer.
  char when[32];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute);
  engine().log().info("[Corvel:Dapsel] " + content + " | Time: " + when);
}

// ---- callbacks ----

void AdLoadCallbacks::on_error(int code, const std::optional<std::string>& message) {
  if (!panel) return;
  panel->engine().log().error("加载激励视频错误! 错误 code: " + std::to_string(code) +
                              " message: " + (message ? from_network(*message) : "NULL"));
  panel->video_loaded(false);
}

void AdLoadCallbacks::on_loaded(ks::RewardVideoAd& ad) {
  if (!panel) return;
  // The flag at the end of the line tells whether the SDK called back on the thread that ran
  // awake().
  panel->log_info(from_network(ad.type_name()) +
                  "素材 Load 完毕! ad != null: True Thread On MainThread: " +
                  bool_text(std::this_thread::get_id() == panel->main_thread_));
  panel->video_loaded(true);
}

void AdLoadCallbacks::on_cached(ks::RewardVideoAd& ad) {
  if (!panel) return;
  panel->log_info(from_network(ad.type_name()) +
                  "素材 Cached 完毕! ad != null: True Thread On MainThread: " +
                  bool_text(std::this_thread::get_id() == panel->main_thread_));
  panel->video_loaded(true);
}

// Uses panel without a test, so callers check it first.
void AdShowCallbacks::log(const std::string& event) {
  panel->log_info("[Corvel::AD] " + from_network(type_name_) + " " + event);
}

void AdShowCallbacks::on_ad_show() {
  if (!panel) return;
  log("OnAdShow");
  if (panel->watch_button) panel->watch_button->interactable = false;
}

void AdShowCallbacks::on_ad_close() {
  if (!panel) return;
  log("OnAdClose");
  // The reward is paid at closing, so reward_pending has to be set before this call; otherwise the
  // panel stays as it is.
  panel->take_reward();
}

void AdShowCallbacks::on_video_complete() {
  if (!panel) return;
  log("OnVideoComplete");
}

void AdShowCallbacks::on_video_error() {
  if (!panel) return;
  log("OnVideoError");
  // Undoes the disabling done in play_video() and on_ad_show(), so the player can try again.
  if (panel->watch_button) panel->watch_button->interactable = true;
  if (panel->watch_button_text) panel->watch_button_text->set_text_id(RewardedAdPanel::kPlayFailed);
}

void AdShowCallbacks::on_reward_verify(bool verified, int amount, const std::string& name, int code,
                                       const std::string& message) {
  if (!panel) return;
  log("OnRewardVerify rewardVerify: " + bool_text(verified) +
      " rewardAmount: " + std::to_string(amount) + " rewardName: " + from_network(name) +
      " code: " + std::to_string(code) + " msg: " + from_network(message));
  panel->reward_pending = true;
}

void AdShowCallbacks::on_skipped_video() {
  if (!panel) return;
  log("OnSkippedVideo");
}

void AdShowCallbacks::on_ad_click() {
  // One listener per showing of the ad: its first click counts, later ones are only taps.
  if (!panel || clicked_) return;
  clicked_ = true;
  log("OnAdClick");
  panel->engine().log().error("激励视频 点击");
  panel->ad_clicked();
}

// The outcome of the upload is just logged; the panel's state does not depend on it.
void UserActionCallbacks::on_success() {
  if (panel) panel->log_info("上报成功");
}

void UserActionCallbacks::on_failure(int code, const std::string& message) {
  if (panel)
    panel->log_info("上报失败 code: " + std::to_string(code) +
                    " message: " + from_network(message));
}

// Binds the panel's fields and methods by name. The ad object, the thread id and the account are
// left out of these lists; awake(), load() and account() fill them at run time.
void register_ads(ks::Engine& engine) {
  engine.register_component<RewardedAdPanel>("RewardedAdPanel")
      .settings(KS_FIELDS(RewardedAdPanel, watch_button, panel_text, watch_button_text,
                          replay_button, continue_button, in_painting_scene, answer_button0,
                          answer_button1, info_label))
      .states(KS_FIELDS(RewardedAdPanel, times_shown, reward_pending, reward_slot_id, video_ready))
      .methods(KS_FIELDS(RewardedAdPanel, watch_ad, replay));
}

}  // namespace game
