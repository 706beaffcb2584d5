// The rewarded-video ad SDK: everything the ad panel asks of an ad network, in the order it
// asks. The SDK is a backend (AdSdk) that the runner attaches; game code finds it with
// ad_sdk(engine) and never sees which network sits behind it.
//
// Order of use:
//   request_permissions()                      at the panel's creation
//   initialized()                              before every load
//   AdConfig{...}                              the account settings
//   init(config, privacy controller)           no completion callback: poll initialized()
//   upload_user_actions(records, listener)     result later through the listener
//   RewardRequest{...}                         one per load
//   create_reward_video_ad(request)            a new ad object for the request
//   ad->dispose()                              the ad is dropped with its pending callbacks
//   ad->load(load listener)                    outcome later through the listener
//   ad->show(interaction listener)             play events later through the listener
//   ad->type_name()                            for the logs
//
// Every callback arrives later, on the main thread, from inside Engine::run_frame (the
// input phase); never inside the call that caused it. A disposed ad reports nothing more.
//
// Secrets: AdConfig::media_key and AdConfig::client_id identify the account. An SDK keeps
// them to itself: it never logs, shows, dumps or writes them, and neither does the game.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace ks {

// Account settings passed at initialisation.
struct AdConfig {
  std::string media_id;    // 7 digits
  std::string media_name;  // the product's display name
  std::string media_key;   // secret: 64 letters and digits
  bool debug_log = false;
  std::string media_version;  // "1"
  std::string channel;        // 7 characters naming the distribution store
  std::string client_id;      // secret: 18 lower-case letters and digits
};

struct GeoLocation {
  double latitude = 0, longitude = 0;
};

// The privacy controller: the SDK asks it what it may use and read on the device.
class AdPrivacyController {
 public:
  virtual ~AdPrivacyController() = default;
  virtual bool can_use_location() = 0;
  virtual std::optional<GeoLocation> location() = 0;
  virtual bool can_use_phone_state() = 0;
  virtual std::string dev_imei() = 0;
  virtual bool can_use_wifi_state() = 0;
  virtual bool can_write_external_storage() = 0;
  virtual std::optional<std::string> dev_oaid() = 0;
  virtual bool can_read_app_list() = 0;
  virtual bool can_use_android_id() = 0;
  virtual std::optional<std::string> custom_user_record() = 0;
};

// One user-action record of an upload.
struct UserAction {
  std::int32_t action_type = 0;
  std::int64_t action_time_ms = 0;  // UTC, milliseconds since 1970-01-01
  std::int32_t amount = 0;
  std::int32_t win_status = 0;
};

class UserActionListener {
 public:
  virtual ~UserActionListener() = default;
  virtual void on_success() = 0;
  virtual void on_failure(int code, const std::string& message) = 0;
};

// What one load asks for. No user id is given.
struct RewardRequest {
  std::int32_t slot_id = 0;
  std::string extra;  // JSON text
  std::string reward_name;
  std::int32_t reward_count = 0;
};

class RewardVideoAd;

class RewardVideoLoadListener {
 public:
  virtual ~RewardVideoLoadListener() = default;
  // message is absent when the network gave none.
  virtual void on_error(int code, const std::optional<std::string>& message) = 0;
  virtual void on_loaded(RewardVideoAd& ad) = 0;
  virtual void on_cached(RewardVideoAd& ad) = 0;
};

class RewardVideoInteractionListener {
 public:
  virtual ~RewardVideoInteractionListener() = default;
  virtual void on_ad_show() = 0;
  virtual void on_ad_close() = 0;
  virtual void on_video_complete() = 0;
  virtual void on_video_error() = 0;
  virtual void on_reward_verify(bool verified, int amount, const std::string& name, int code,
                                const std::string& message) = 0;
  virtual void on_skipped_video() = 0;
  virtual void on_ad_click() = 0;
};

class RewardVideoAd {
 public:
  virtual ~RewardVideoAd() = default;
  virtual void load(std::shared_ptr<RewardVideoLoadListener> listener) = 0;
  virtual void show(std::shared_ptr<RewardVideoInteractionListener> listener) = 0;
  virtual void dispose() = 0;
  virtual bool disposed() const = 0;
  virtual std::string type_name() const = 0;
};

class AdSdk : public Backend {
 public:
  virtual void request_permissions() = 0;
  virtual bool initialized() const = 0;
  virtual void init(const AdConfig& config, std::shared_ptr<AdPrivacyController> privacy) = 0;
  virtual void upload_user_actions(const std::vector<UserAction>& actions,
                                   std::shared_ptr<UserActionListener> listener) = 0;
  virtual std::shared_ptr<RewardVideoAd> create_reward_video_ad(const RewardRequest& request) = 0;
};

// The attached SDK, or nullptr when the runner attached none.
inline AdSdk* ad_sdk(Engine& engine) {
  return engine.backend<AdSdk>();
}

}  // namespace ks
