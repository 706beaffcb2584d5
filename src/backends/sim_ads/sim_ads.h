// The simulated ad network: an AdSdk that behaves like a real asynchronous one without
// contacting anything. Initialisation takes frames, every callback arrives in a later
// frame (delivered in the input phase), and each load and show has an outcome.
//
// Outcomes. Scripted (headless runs, and windowed runs given --ads FILE): from an AdScript.
// Interactive (windowed without a script): loads follow the script's defaults, and showing
// an ad opens a full-screen advertisement of ours over the scene: a moving picture, a
// countdown, a close button and a click area. The reward is verified when the countdown
// completes; closing before that counts as a skip; a tap on the click area is a click on
// the ad.
//
// The script (JSON):
//   {"init_frames": 30,                     frames until initialized() turns true (>= 1)
//    "upload": "ok" | "failed CODE MESSAGE" result of each user-action upload
//    "loads": [LOAD, ...],                   outcome of the 1st, 2nd, ... load
//    "shows": [SHOW, ...]}                   outcome of the 1st, 2nd, ... show
//   LOAD: "loaded" | "cached" | "failed CODE MESSAGE" | "failed CODE" | "never",
//         or {"result": LOAD, "frames": N} (default 5 frames)
//   SHOW: "complete" | "skip" | "video error" | "click",
//         or {"result": SHOW, "frames": N} (default 30 frames)
// Every key is optional. Loads and shows past the end of their list are "loaded" and
// "complete". "failed CODE" gives no message. What each outcome delivers:
//   loaded      on_loaded                   cached      on_loaded, on_cached
//   failed      on_error(code, message)     never       nothing
//   complete    on_ad_show; N frames later on_video_complete, on_reward_verify, on_ad_close
//   skip        on_ad_show; later on_skipped_video, on_ad_close
//   video error on_ad_show; later on_video_error
//   click       on_ad_show; later on_ad_click, on_video_complete, on_reward_verify,
//               on_ad_close (the player clicked and then watched to the end)
// Showing an ad that has not loaded, or a disposed one, gives on_video_error.
//
// The network keeps a record of every call and what passed in it (calls()), for tests.
// The record names the secrets of the configuration only as "(given)"; config() holds the
// configuration itself in memory and nothing writes it anywhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ads.h"

namespace ks {

class AdScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AdScript {
  struct Load {
    enum Kind { loaded, cached, failed, never } kind = loaded;
    int code = 0;
    std::optional<std::string> message;
    int frames = 5;
  };
  struct Show {
    enum Kind { complete, skip, video_error, click } kind = complete;
    int frames = 30;
  };
  int init_frames = 30;
  bool upload_ok = true;
  int upload_code = 0;
  std::string upload_message;
  std::vector<Load> loads;
  std::vector<Show> shows;

  // Throws AdScriptError naming the file and the entry.
  static AdScript parse(const Json& j, const std::string& file);
  static AdScript load(const std::filesystem::path& file);
};

class SimAdNetwork : public AdSdk {
 public:
  SimAdNetwork(Engine& engine, AdScript script, bool interactive);
  ~SimAdNetwork() override;

  // AdSdk
  void request_permissions() override;
  bool initialized() const override { return initialized_; }
  void init(const AdConfig& config, std::shared_ptr<AdPrivacyController> privacy) override;
  void upload_user_actions(const std::vector<UserAction>& actions,
                           std::shared_ptr<UserActionListener> listener) override;
  std::shared_ptr<RewardVideoAd> create_reward_video_ad(const RewardRequest& request) override;

  // Backend
  void poll_input(Engine& engine) override;
  void scene_clearing(Engine& engine) override;

  // The record of calls: {"call": name, ...what passed}, in order.
  const std::vector<Json>& calls() const { return calls_; }
  // The configuration of the last init (in memory only).
  const std::optional<AdConfig>& config() const { return config_; }
  // Whether shows open the on-screen advertisement instead of following the script.
  bool interactive;
  // The advertisement's length in seconds (interactive).
  float advert_seconds = 5;
  // The on-screen advertisement's root object while it is shown.
  GameObject* advert() const { return advert_.get(); }

  class Ad;

 private:
  struct Event {
    std::uint64_t due;  // the engine's frame of delivery
    std::function<void()> run;
  };
  void after(int frames, std::function<void()> run);
  void record(Json call);
  void load_ad(const std::shared_ptr<Ad>& ad, std::shared_ptr<RewardVideoLoadListener> l);
  void show_ad(const std::shared_ptr<Ad>& ad, std::shared_ptr<RewardVideoInteractionListener> l);
  void open_advert(Engine& engine);
  void run_advert(Engine& engine);
  void close_advert();

  Engine& engine_;
  AdScript script_;
  std::vector<Event> events_;
  std::vector<Json> calls_;
  std::optional<AdConfig> config_;
  bool initialized_ = false;
  std::optional<std::uint64_t> init_due_;
  std::size_t loads_ = 0, shows_ = 0;
  int next_ad_id_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // The interactive advertisement.
  struct Showing {
    std::shared_ptr<Ad> ad;
    std::shared_ptr<RewardVideoInteractionListener> listener;
    float elapsed = 0;
    bool rewarded = false;
    std::uint64_t open_frame = 0;  // the advertisement opens in a later frame than show()
    bool opened = false;
  };
  std::optional<Showing> showing_;
  ObjRef advert_;
};

// Attaches the simulated network and returns it.
SimAdNetwork& attach_sim_ads(Engine& engine, AdScript script, bool interactive);

}  // namespace ks
