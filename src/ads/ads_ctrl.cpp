/*
 * Offers a reward video on the game's ad panel and turns the ad network's callbacks into changes
 * of the run. Enabling the panel counts an offer and starts a routine that initializes the SDK if
 * needed and loads a new ad. The load listener reports back whether the next tap can show the ad
 * or has to load again. While the ad plays, the interaction listener notes the reward, which is
 * paid out only when the ad closes; a click on the ad ends the run instead. Without a network or a
 * usable account, only replay remains.
 */
#include "ads/ads_ctrl.h"

#include <cstdio>

#include "engine/log.h"
#include "hearts/pird_and_heart_manager.h"
#include "platform/url.h"
#include "run/touch_ctrl.h"

namespace game {

namespace {

// An empty string passes, so callers check the length themselves. The cast matters where char is
// signed: byte 0xE7 would reach pred as -25 and fail is_printable, while as 231 it passes.
bool all_of(const std::string& s, int (*pred)(int)) {
  for (char c : s)
    if (pred(static_cast<unsigned char>(c)) == 0) return false;
  return true;
}
// The character tests compare ASCII ranges directly, so the locale has no influence, and they
// return int to fit the pred parameter of all_of.
int is_digit(int c) {
  return c >= '0' && c <= '9' ? 1 : 0;
}
int is_lower_or_digit(int c) {
  return (c >= 'a' && c <= 'z') || is_digit(c) != 0 ? 1 : 0;
}
int is_letter_or_digit(int c) {
  return (c >= 'A' && c <= 'Z') || is_lower_or_digit(c) != 0 ? 1 : 0;
}
// Refuses the control bytes 0x00 to 0x1f and 0x7f. Bytes from 0x80 up pass, so names in UTF-8 are
// accepted.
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

// Gives either an account with an empty error or no account with the reason for the first setting
// that failed. All settings are fetched before any form is checked, so a missing one is reported
// ahead of a malformed one.
Ad_Account_Result read_ad_account(ks::Engine& engine) {
  Ad_Account a;
  // The slot is read as text, because its form is checked digit by digit before it becomes the
  // integer slot_id.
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
      return Ad_Account_Result{std::nullopt, "ad settings: " + problem + "; no ads are offered"};
    *value = std::move(*v);
  }
  // Only the setting's name and the expected form are told: a value may be a secret.
  auto bad = [](const char* key, const char* form) {
    return Ad_Account_Result{std::nullopt, std::string("ad settings: \"") + key + "\" must be " +
                                               form + "; no ads are offered"};
  };
  if (a.media_id.size() != 7 || !all_of(a.media_id, is_digit))
    return bad("ad_media_id", "a 7-digit number");
  // The limit counts bytes, not characters: 34 Chinese characters in UTF-8 take 102 bytes and are
  // refused.
  if (a.media_name.empty() || a.media_name.size() > kMaxNameBytes ||
      !all_of(a.media_name, is_printable))
    return bad("ad_media_name", "a name of at most 100 bytes without control characters");
  if (a.media_key.size() != 64 || !all_of(a.media_key, is_letter_or_digit))
    return bad("ad_media_key", "64 letters and digits");
  if (a.channel.size() != 7 || !all_of(a.channel, is_printable))
    return bad("ad_channel", "7 characters");
  if (a.client_id.size() != 18 || !all_of(a.client_id, is_lower_or_digit))
    return bad("ad_client_id", "18 lower-case letters and digits");
  // Seven digits without a leading zero leave 1000000 to 9999999, so the stoi below can neither
  // throw nor overflow a 32-bit int. A leading zero would be lost in the conversion: "0123456"
  // would become 123456.
  if (slot.size() != 7 || !all_of(slot, is_digit) || slot[0] == '0')
    return bad("ad_slot_id", "a 7-digit number");
  a.slot_id = std::stoi(slot);
  if (a.reward_name.empty() || a.reward_name.size() > kMaxNameBytes ||
      !all_of(a.reward_name, is_printable))
    return bad("ad_reward_name", "a name of at most 100 bytes without control characters");
  return {a, ""};
}

std::string Ads_Ctrl::Info_Text(std::int32_t steps) {
  return engine().strings().text("ads_info", {{"steps", std::to_string(steps)}});
}

// Reads the settings on the first call and keeps the outcome. The flag is set before reading, so a
// bad account is logged once and later calls return null without trying again. The pointer refers
// to account_ inside this component and must not outlive it.
const Ad_Account* Ads_Ctrl::account() {
  if (!account_read_) {
    account_read_ = true;
    Ad_Account_Result r = read_ad_account(engine());
    if (r.account) {
      account_ = std::move(r.account);
      // The load request takes its slot from this field, so account() has to succeed before a
      // request is built.
      PORTRAIT_REWARD_ID = account_->slot_id;
    } else {
      engine().log().error(r.error);
    }
  }
  return account_ ? &*account_ : nullptr;
}

void Ads_Ctrl::awake() {
  // The load callbacks compare their own thread with this one, only to log whether they arrived on
  // it.
  mainThreadId = std::this_thread::get_id();
  // The watch-ad button plays the video, the replay button reloads the scene. Bound here
  // because the panel's widgets come from a template that knows no game component.
  ks::Ref<Ads_Ctrl> self(this);
  // The listeners capture a Ref instead of this and test it on each click, so a click that comes
  // after the component is gone does nothing.
  if (Ads_Btn)
    Ads_Btn->add_click_listener([self] {
      if (self) self->Do_Ads();
    });
  if (replay_btn_obj)
    if (auto* replay = replay_btn_obj->get<ks::Button>())
      replay->add_click_listener([self] {
        if (self) self->Jump_To_Scene();
      });
  if (ks::AdSdk* sdk = ks::ad_sdk(engine())) sdk->request_permissions();
  ShowText("请求权限");
}

// Each enabling of the panel counts as one offer. With n = 1 the text offers a heart, with n = 2
// the unlock, and with n = 3 the method returns after showing replay, without loading an ad.
void Ads_Ctrl::on_enable() {
  if (Touch_Ctrl* tc = scene().find_component<Touch_Ctrl>(); tc != nullptr && info_txt)
    info_txt->set_text(Info_Text(tc->step_num));
  // Hidden while the panel is up; Close_Ads_Panel brings them back when the run goes on.
  if (judge_same_btn0) judge_same_btn0->set_active(false);
  if (judge_same_btn1) judge_same_btn1->set_active(false);
  const std::int32_t n = ++has_already_ads_count;
  if (n == 3) {
    if (replay_btn_obj) replay_btn_obj->set_active(true);
    return;
  }
  if (Ads_Btn) Ads_Btn->interactable = true;
  if (replay_btn_obj) replay_btn_obj->set_active(true);
  if (ads_btn_text) {
    ads_btn_text->set_text_id(n == 1 ? kOfferHeart : kOfferUnlock);
    // An earlier Reward_Action or a Do_Load without a usable account may have hidden this group,
    // so it is switched on again for the new offer.
    if (ks::GameObject* group = ads_btn_text->object().parent()) group->set_active(true);
  }
  LoadRewardVideoAd();
}

void Ads_Ctrl::Do_Ads() {
  PlayRewardVideoAd();
}

// A tap either shows the ad that is ready or, after a failed load or before one has finished,
// starts a load. The second case does not show the video by itself once it is loaded: the player
// taps again.
void Ads_Ctrl::PlayRewardVideoAd() {
  if (can_play_reward_video && _rewardAd) {
    // The button goes out at once: the network's "shown" comes a frame later, and a second
    // tap meanwhile would show the ad again (a playback error brings the button back).
    if (Ads_Btn) Ads_Btn->interactable = false;
    _rewardAd->show(std::make_shared<RewardVideoInteractionListener>(this, _rewardAd->type_name()));
    return;
  }
  if (ads_btn_text) ads_btn_text->set_text_id(kLoading);
  LoadRewardVideoAd();
}

// Only starts the routine and returns; the outcome arrives later through Can_Play_Video.
void Ads_Ctrl::LoadRewardVideoAd() {
  start_routine(Do_Load());
}

// A coroutine, because waiting for the SDK can take several frames that the game must keep running
// through.
ks::Routine Ads_Ctrl::Do_Load() {
  // Cleared first, so that a tap during the reload cannot show the old ad, which is disposed of
  // further down. It becomes true again only when the new ad reports itself loaded or cached.
  can_play_reward_video = false;
  ks::AdSdk* sdk = ks::ad_sdk(engine());
  const Ad_Account* acc = account();
  if (sdk == nullptr || acc == nullptr) {
    // No network, or an unusable account: no ad is offered; replay is still there.
    if (ads_btn_text)
      if (ks::GameObject* group = ads_btn_text->object().parent()) group->set_active(false);
    co_return;
  }
  if (!sdk->initialized()) {
    Init();
    // Init only starts the initialization, so its end is awaited here. Init returns early without
    // an SDK or an account, which would leave this wait without an end; the check above rules that
    // out.
    co_await ks::wait_until([sdk] { return sdk->initialized(); });
  }
  // The previous ad is disposed of before its replacement is created, so the component never holds
  // two.
  if (_rewardAd) {
    _rewardAd->dispose();
    _rewardAd.reset();
  }
  ks::RewardRequest request;
  // Already filled from the settings, because account() was called at the top of this routine.
  request.slot_id = PORTRAIT_REWARD_ID;
  request.extra = "{}";
  request.reward_name = acc->reward_name;
  request.reward_count = 10;
  _rewardAd = sdk->create_reward_video_ad(request);
  _rewardAd->load(std::make_shared<RewardVideoAdLoadListener>(this));
}

void Ads_Ctrl::Init() {
  ks::AdSdk* sdk = ks::ad_sdk(engine());
  const Ad_Account* acc = account();
  if (sdk == nullptr || acc == nullptr) return;
  ks::AdConfig config;
  config.media_id = acc->media_id;
  config.media_name = acc->media_name;
  config.media_key = acc->media_key;
  config.debug_log = false;
  config.media_version = "1";
  config.channel = acc->channel;
  config.client_id = acc->client_id;
  sdk->init(config, std::make_shared<FormalCustomControllerWrapper>(this));
  ShowText("初始化完毕");
  OnClickUserActionButton();
}

void Ads_Ctrl::OnClickUserActionButton() {
  ks::AdSdk* sdk = ks::ad_sdk(engine());
  if (sdk == nullptr) return;
  std::vector<ks::UserAction> actions;
  // Builds one action for each type from 0 to 2: the amounts are 0, 1000 and 2000, and win_status
  // is 0, 1 and 0.
  for (std::int32_t type = 0; type < 3; ++type) {
    ks::UserAction a;
    a.action_type = type;
    a.action_time_ms = engine().clock().unix_millis();
    a.amount = 1000 * type;
    a.win_status = type == 2 ? 0 : type;
    actions.push_back(a);
  }
  sdk->upload_user_actions(actions, std::make_shared<CustomUserAction>(this));
}

// Turns the outcome of a load into what the panel shows and what the next tap does.
void Ads_Ctrl::Can_Play_Video(bool can_playy) {
  if (can_playy) {
    can_play_reward_video = true;
    // Puts the offer back in place of the loading or failure text, chosen by the same count as in
    // on_enable.
    if (ads_btn_text)
      ads_btn_text->set_text_id(has_already_ads_count == 1 ? kOfferHeart : kOfferUnlock);
  } else {
    can_play_reward_video = false;
    // The button has to work after a failure: with the flag false, the next tap makes
    // PlayRewardVideoAd load again.
    if (Ads_Btn) Ads_Btn->interactable = true;
    if (ads_btn_text) ads_btn_text->set_text_id(kLoadFailed);
  }
}

// Called when the ad closes. It acts only during the first offer and only if do_reward was set
// before the close; otherwise the panel stays open with its replay button.
void Ads_Ctrl::Reward_Action() {
  // After a click on the ad has ended the run the panel is gone: a reward verified later
  // in the same video must not bring the run back.
  if (!object().active_self()) return;
  if (has_already_ads_count == 1 && do_reward) {
    // Used up here, so that one reward gives one heart even if another close is reported.
    do_reward = false;
    if (replay_btn_obj) replay_btn_obj->set_active(false);
    if (ads_btn_text)
      if (ks::GameObject* group = ads_btn_text->object().parent()) group->set_active(false);
    Close_Ads_Panel();
  }
}

// Lets the run go on: the cube may turn again, a heart is added and the hidden buttons return. The
// heart is given only when the scene also has a Touch_Ctrl. The next time the panel is enabled,
// on_enable counts a further offer.
void Ads_Ctrl::Close_Ads_Panel() {
  if (Touch_Ctrl* tc = scene().find_component<Touch_Ctrl>()) {
    tc->can_cube_rot = true;
    if (auto* hearts = scene().find_component<Pird_And_Heart_Manager>())
      hearts->New_Heart_For_Ads();
  }
  if (judge_same_btn0) judge_same_btn0->set_active(true);
  if (judge_same_btn1) judge_same_btn1->set_active(true);
  object().set_active(false);
}

// Ends the run after a click on the ad. The two buttons are destroyed, not just hidden as in
// on_enable, since this run will not need them again. Switching the panel off is also what makes
// Reward_Action return early when the ad closes afterwards.
void Ads_Ctrl::Has_Download_Ads() {
  if (Touch_Ctrl* tc = scene().find_component<Touch_Ctrl>())
    tc->Download_Ads_so_is_directly_be_end();
  if (auto* hearts = scene().find_component<Pird_And_Heart_Manager>()) hearts->Is_Settele();
  if (judge_same_btn0) scene().destroy(*judge_same_btn0);
  if (judge_same_btn1) scene().destroy(*judge_same_btn1);
  object().set_active(false);
}

void Ads_Ctrl::Jump_To_Scene() {
  engine().load_scene("1");
}

// Writes a line to the log, not to the screen. The content goes in as it is, so callers pass text
// from the network through from_network first.
void Ads_Ctrl::ShowText(const std::string& content) {
  const ks::DateTime t = engine().clock().local_now();
  char when[32];
  // A four-digit year gives 16 characters, well within the buffer, and snprintf would cut anything
  // longer.
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute);
  engine().log().info("[Corvel:Dapsel] " + content + " | Time: " + when);
}

// ---- callbacks ----

void RewardVideoAdLoadListener::on_error(int code, const std::optional<std::string>& message) {
  if (!example) return;
  // The message is optional; a missing one is logged as "NULL", which keeps it apart from an empty
  // message.
  example->engine().log().error("加载激励视频错误! 错误 code: " + std::to_string(code) +
                                " message: " + (message ? from_network(*message) : "NULL"));
  example->Can_Play_Video(false);
}

void RewardVideoAdLoadListener::on_loaded(ks::RewardVideoAd& ad) {
  if (!example) return;
  example->ShowText(from_network(ad.type_name()) +
                    "素材 Load 完毕! ad != null: True Thread On MainThread: " +
                    bool_text(std::this_thread::get_id() == example->mainThreadId));
  example->Can_Play_Video(true);
}

// Either this or on_loaded is enough to make the ad playable; when both arrive, the second sets
// the same flag and text again.
void RewardVideoAdLoadListener::on_cached(ks::RewardVideoAd& ad) {
  if (!example) return;
  example->ShowText(from_network(ad.type_name()) +
                    "素材 Cached 完毕! ad != null: True Thread On MainThread: " +
                    bool_text(std::this_thread::get_id() == example->mainThreadId));
  example->Can_Play_Video(true);
}

// Uses example without testing it, so each callback has to check it before calling this.
void RewardVideoInteractionListener::log(const std::string& event) {
  example->ShowText("[Corvel::AD] " + from_network(type_name_) + " " + event);
}

void RewardVideoInteractionListener::on_ad_show() {
  if (!example) return;
  log("OnAdShow");
  if (example->Ads_Btn) example->Ads_Btn->interactable = false;
}

void RewardVideoInteractionListener::on_ad_close() {
  if (!example) return;
  log("OnAdClose");
  // The reward waits for the close, so the run does not resume behind a video that is still on
  // screen.
  example->Reward_Action();
}

void RewardVideoInteractionListener::on_video_complete() {
  if (!example) return;
  log("OnVideoComplete");
}

void RewardVideoInteractionListener::on_video_error() {
  if (!example) return;
  log("OnVideoError");
  // PlayRewardVideoAd switched the button off; without this the player could not try again. The
  // ready flag is left as it is, so the next tap shows the same ad instead of loading another.
  if (example->Ads_Btn) example->Ads_Btn->interactable = true;
  if (example->ads_btn_text) example->ads_btn_text->set_text_id(Ads_Ctrl::kPlayFailed);
}

void RewardVideoInteractionListener::on_reward_verify(bool verified, int amount,
                                                      const std::string& name, int code,
                                                      const std::string& message) {
  if (!example) return;
  log("OnRewardVerify rewardVerify: " + bool_text(verified) +
      " rewardAmount: " + std::to_string(amount) + " rewardName: " + from_network(name) +
      " code: " + std::to_string(code) + " msg: " + from_network(message));
  example->do_reward = true;
}

void RewardVideoInteractionListener::on_skipped_video() {
  if (!example) return;
  log("OnSkippedVideo");
}

void RewardVideoInteractionListener::on_ad_click() {
  // One listener per showing of the ad: its first click counts, later ones are only taps.
  if (!example || clicked_) return;
  clicked_ = true;
  log("OnAdClick");
  example->engine().log().error("激励视频 点击");
  example->Has_Download_Ads();
}

void CustomUserAction::on_success() {
  if (example) example->ShowText("上报成功");
}

void CustomUserAction::on_failure(int code, const std::string& message) {
  if (example)
    example->ShowText("上报失败 code: " + std::to_string(code) +
                      " message: " + from_network(message));
}

// The strings are the names the engine gets for these members, separate from the C++ identifiers.
// Renaming a member here does not change its string, and changing a string affects whatever looks
// the member up by name.
void register_ads(ks::Engine& engine) {
  engine.register_component<Ads_Ctrl>("Ads_Ctrl")
      .setting("Ads_Btn", &Ads_Ctrl::Ads_Btn)
      .setting("relax_panel_text", &Ads_Ctrl::relax_panel_text)
      .setting("ads_btn_text", &Ads_Ctrl::ads_btn_text)
      .setting("replay_btn_obj", &Ads_Ctrl::replay_btn_obj)
      .setting("continue_btn_obj", &Ads_Ctrl::continue_btn_obj)
      .setting("is_draw_scene", &Ads_Ctrl::is_draw_scene)
      .setting("judge_same_btn0", &Ads_Ctrl::judge_same_btn0)
      .setting("judge_same_btn1", &Ads_Ctrl::judge_same_btn1)
      .setting("info_txt", &Ads_Ctrl::info_txt)
      .state("has_already_ads_count", &Ads_Ctrl::has_already_ads_count)
      .state("do_reward", &Ads_Ctrl::do_reward)
      .state("PORTRAIT_REWARD_ID", &Ads_Ctrl::PORTRAIT_REWARD_ID)
      .state("can_play_reward_video", &Ads_Ctrl::can_play_reward_video)
      .method("Do_Ads", &Ads_Ctrl::Do_Ads)
      .method("Jump_To_Scene", &Ads_Ctrl::Jump_To_Scene);
}

}  // namespace game
