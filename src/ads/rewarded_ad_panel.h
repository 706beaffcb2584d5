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
struct AdAccount {
  std::string media_id, media_name, media_key, channel, client_id, reward_name;
  std::int32_t slot_id = 0;
};
// The account, or the reason it is unusable (naming the setting, never its value).
struct AdAccountResult {
  std::optional<AdAccount> account;
  std::string error;
};
AdAccountResult read_ad_account(ks::Engine& engine);

class RewardedAdPanel : public ks::Component {
 public:
  ks::Ref<ks::Button> watch_button;
  ks::Ref<ks::Text> panel_text;
  ks::Ref<ks::Text> watch_button_text;
  ks::ObjRef replay_button;
  ks::ObjRef continue_button;
  bool in_painting_scene = false;
  ks::ObjRef answer_button0, answer_button1;
  ks::Ref<ks::Text> info_label;
  std::int32_t times_shown = 0;
  bool reward_pending = false;
  std::int32_t reward_slot_id = 0;
  std::shared_ptr<ks::RewardVideoAd> reward_ad_;
  std::thread::id main_thread_;
  bool video_ready = false;

  void awake() override;
  void on_enable() override;

  void watch_ad();
  void play_video();
  void load_video();
  void init_sdk();
  void video_loaded(bool can_play);
  void take_reward();
  void close_panel();
  void ad_clicked();
  void replay();
  void upload_user_actions();
  void log_info(const std::string& content);

  // Texts of the panel: the info text in the current language, and the watch-ad button's
  // texts (ids of assets/strings/).
  std::string info_text_for(std::int32_t steps);
  static constexpr const char* kOfferHeart = "ads_offer_heart";    // text id
  static constexpr const char* kOfferUnlock = "ads_offer_unlock";  // text id
  static constexpr const char* kLoading = "ads_loading";           // text id
  static constexpr const char* kLoadFailed = "ads_load_failed";    // text id
  static constexpr const char* kPlayFailed = "ads_play_failed";    // text id

 private:
  ks::Routine load();
  // The account for this scene's loads; nullopt (logged once) when a setting is unusable.
  const AdAccount* account();
  std::optional<AdAccount> account_;
  bool account_read_ = false;
};

// The SDK's callbacks; each holds the panel that made it.
class AdPrivacyAnswers : public ks::AdPrivacyController {
 public:
  explicit AdPrivacyAnswers(ks::Ref<RewardedAdPanel> panel) : panel(panel) {}
  ks::Ref<RewardedAdPanel> panel;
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

class AdLoadCallbacks : public ks::RewardVideoLoadListener {
 public:
  explicit AdLoadCallbacks(ks::Ref<RewardedAdPanel> panel) : panel(panel) {}
  ks::Ref<RewardedAdPanel> panel;
  void on_error(int code, const std::optional<std::string>& message) override;
  void on_loaded(ks::RewardVideoAd& ad) override;
  void on_cached(ks::RewardVideoAd& ad) override;
};

class AdShowCallbacks : public ks::RewardVideoInteractionListener {
 public:
  AdShowCallbacks(ks::Ref<RewardedAdPanel> panel, std::string type_name)
      : panel(panel), type_name_(std::move(type_name)) {}
  ks::Ref<RewardedAdPanel> panel;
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

class UserActionCallbacks : public ks::UserActionListener {
 public:
  explicit UserActionCallbacks(ks::Ref<RewardedAdPanel> panel) : panel(panel) {}
  ks::Ref<RewardedAdPanel> panel;
  void on_success() override;
  void on_failure(int code, const std::string& message) override;
};

void register_ads(ks::Engine& engine);

}  // namespace game
