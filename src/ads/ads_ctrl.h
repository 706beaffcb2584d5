// The rewarded-ad panel. The hearts manager shows the panel's object when the hearts run
// out; each showing offers a rewarded video: on the first one a verified reward gives one
// heart back when the ad closes, on any of them a click on the ad ends the run as won, and
// the replay button reloads scene "1". The third showing only offers the replay button.
//
// The videos come through the ad SDK (platform/ads.h); four small callback classes carry
// its answers back to the panel. The account settings are settings (settings.json, keys
// below); the media key and the client id are secrets and never leave the SDK call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "platform/ads.h"
#include "platform/widgets.h"

namespace game {

// The ad network account, read from the settings ("ad_media_id", "ad_media_name",
// "ad_media_key", "ad_channel", "ad_client_id", "ad_slot_id", "ad_reward_name").
struct Ad_Account {
  std::string media_id, media_name, media_key, channel, client_id, reward_name;
  std::int32_t slot_id = 0;
};
// The account, or the reason it is unusable (naming the setting, never its value).
struct Ad_Account_Result {
  std::optional<Ad_Account> account;
  std::string error;
};
Ad_Account_Result read_ad_account(ks::Engine& engine);

class Ads_Ctrl : public ks::Component {
 public:
  ks::Ref<ks::Button> Ads_Btn;
  ks::Ref<ks::Text> relax_panel_text;
  ks::Ref<ks::Text> ads_btn_text;
  ks::ObjRef replay_btn_obj;
  ks::ObjRef continue_btn_obj;
  bool is_draw_scene = false;
  ks::ObjRef judge_same_btn0, judge_same_btn1;
  ks::Ref<ks::Text> info_txt;
  std::int32_t has_already_ads_count = 0;
  bool do_reward = false;
  std::int32_t PORTRAIT_REWARD_ID = 0;
  std::shared_ptr<ks::RewardVideoAd> _rewardAd;
  std::thread::id mainThreadId;
  bool can_play_reward_video = false;

  void awake() override;
  void on_enable() override;

  void Do_Ads();
  void PlayRewardVideoAd();
  void LoadRewardVideoAd();
  void Init();
  void Can_Play_Video(bool can_playy);
  void Reward_Action();
  void Close_Ads_Panel();
  void Has_Download_Ads();
  void Jump_To_Scene();
  void OnClickUserActionButton();
  void ShowText(const std::string& content);

  // Texts of the panel: the info text in the current language, and the watch-ad button's
  // texts (ids of assets/strings/).
  std::string Info_Text(std::int32_t steps);
  static constexpr const char* kOfferHeart = "ads_offer_heart";    // text id
  static constexpr const char* kOfferUnlock = "ads_offer_unlock";  // text id
  static constexpr const char* kLoading = "ads_loading";           // text id
  static constexpr const char* kLoadFailed = "ads_load_failed";    // text id
  static constexpr const char* kPlayFailed = "ads_play_failed";    // text id

 private:
  ks::Routine Do_Load();
  // The account for this scene's loads; nullopt (logged once) when a setting is unusable.
  const Ad_Account* account();
  std::optional<Ad_Account> account_;
  bool account_read_ = false;
};

// The SDK's callbacks; each holds the panel that made it.
class FormalCustomControllerWrapper : public ks::AdPrivacyController {
 public:
  explicit FormalCustomControllerWrapper(ks::Ref<Ads_Ctrl> example) : example(example) {}
  ks::Ref<Ads_Ctrl> example;
  bool can_use_location() override { return true; }
  std::optional<ks::GeoLocation> location() override { return std::nullopt; }
  bool can_use_phone_state() override { return true; }
  std::string dev_imei() override { return ""; }
  bool can_use_wifi_state() override { return true; }
  bool can_write_external_storage() override { return true; }
  std::optional<std::string> dev_oaid() override { return std::nullopt; }
  bool can_read_app_list() override { return true; }
  bool can_use_android_id() override { return true; }
  std::optional<std::string> custom_user_record() override { return std::nullopt; }
};

class RewardVideoAdLoadListener : public ks::RewardVideoLoadListener {
 public:
  explicit RewardVideoAdLoadListener(ks::Ref<Ads_Ctrl> example) : example(example) {}
  ks::Ref<Ads_Ctrl> example;
  void on_error(int code, const std::optional<std::string>& message) override;
  void on_loaded(ks::RewardVideoAd& ad) override;
  void on_cached(ks::RewardVideoAd& ad) override;
};

class RewardVideoInteractionListener : public ks::RewardVideoInteractionListener {
 public:
  RewardVideoInteractionListener(ks::Ref<Ads_Ctrl> example, std::string type_name)
      : example(example), type_name_(std::move(type_name)) {}
  ks::Ref<Ads_Ctrl> example;
  void on_ad_show() override;
  void on_ad_close() override;
  void on_video_complete() override;
  void on_video_error() override;
  void on_reward_verify(bool verified, int amount, const std::string& name, int code,
                        const std::string& message) override;
  void on_skipped_video() override;
  void on_ad_click() override;

 private:
  void log(const std::string& event);
  std::string type_name_;
  bool clicked_ = false;
};

class CustomUserAction : public ks::UserActionListener {
 public:
  explicit CustomUserAction(ks::Ref<Ads_Ctrl> example) : example(example) {}
  ks::Ref<Ads_Ctrl> example;
  void on_success() override;
  void on_failure(int code, const std::string& message) override;
};

void register_ads(ks::Engine& engine);

}  // namespace game
