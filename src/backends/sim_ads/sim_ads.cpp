/*
 * Simulates a rewarded-video ad network inside the engine, with outcomes taken from a JSON script.
 * Calls from the game are recorded, and the answers to its listeners are queued with after() and
 * run by poll_input in a later frame. Loads and shows take their script entries in call order
 * across all ads, then fall back to the default entry. In interactive mode a show ignores the
 * script: show_ad fills showing_, run_advert builds and animates an advertisement in the scene,
 * and its buttons and countdown decide which callbacks follow.
 */
#include "backends/sim_ads/sim_ads.h"

#include "engine/json_file.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/widgets.h"

namespace ks {

namespace {

constexpr std::size_t kMaxScriptBytes = 1 << 20;

// Callers rely on this never returning: entry_result, for one, uses its iterator right after a
// check that ends here.
[[noreturn]] void bad(const std::string& file, const std::string& where, const std::string& what) {
  throw AdScriptError("ads script " + file + ": " + where + ": " + what);
}

// "failed CODE MESSAGE" / "failed CODE": the code and the (optional) message.
bool parse_failure(const std::string& s, int& code, std::optional<std::string>& message) {
  if (s.rfind("failed ", 0) != 0) return false;
  std::string rest = s.substr(7);
  const auto space = rest.find(' ');
  const std::string number = rest.substr(0, space);
  // A second space after "failed" leaves no number.
  if (number.empty()) return false;
  std::size_t used = 0;
  try {
    code = std::stoi(number, &used);
  } catch (const std::exception&) {
    // std::stoi throws both for text that is no number and for one that does not fit an int.
    return false;
  }
  // std::stoi stops at the first character it cannot use: for "40x" it reads 2 of 3 characters,
  // and the entry is refused.
  if (used != number.size()) return false;
  message.reset();
  if (space != std::string::npos) message = rest.substr(space + 1);
  return true;
}

// An entry of "loads" or "shows": a result text, or {"result": text, "frames": N}.
std::string entry_result(const Json& e, const std::string& file, const std::string& where,
                         int& frames) {
  if (e.is_string()) return e.get<std::string>();
  if (!e.is_object())
    bad(file, where, "expected a result text or {\"result\": ..., \"frames\": N}");
  for (auto it = e.begin(); it != e.end(); ++it)
    if (it.key() != "result" && it.key() != "frames")
      bad(file, where, "unknown key \"" + it.key() + "\"");
  auto r = e.find("result");
  if (r == e.end() || !r->is_string()) bad(file, where, "\"result\" must be a text");
  if (auto f = e.find("frames"); f != e.end()) {
    // The range is checked as long long, before the value is narrowed to int below; a huge number
    // is then refused instead of wrapping into the range.
    if (!f->is_number_integer() || f->get<long long>() < 1 || f->get<long long>() > 100000)
      bad(file, where + ".frames", "must be a whole number of frames from 1 to 100000");
    frames = f->get<int>();
  }
  return r->get<std::string>();
}

}  // namespace

// Keys that are absent leave AdScript's own defaults in place, so an empty object is a valid
// script. Unknown keys are errors, which catches misspelt ones.
AdScript AdScript::parse(const Json& j, const std::string& file) {
  if (!j.is_object()) bad(file, "top level", "expected a JSON object");
  AdScript s;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    if (key == "init_frames") {
      if (!v.is_number_integer() || v.get<long long>() < 1 || v.get<long long>() > 100000)
        bad(file, key, "must be a whole number of frames from 1 to 100000");
      s.init_frames = v.get<int>();
    } else if (key == "upload") {
      std::optional<std::string> message;
      // A value that is not a string simply compares unequal here, so it falls through to the
      // error below.
      if (v == "ok") {
        s.upload_ok = true;
      } else if (v.is_string() && parse_failure(v.get<std::string>(), s.upload_code, message)) {
        s.upload_ok = false;
        s.upload_message = message.value_or("");
      } else {
        bad(file, key, "expected \"ok\" or \"failed CODE MESSAGE\", not " + v.dump());
      }
    } else if (key == "loads" || key == "shows") {
      if (!v.is_array()) bad(file, key, "must be a list");
      for (std::size_t i = 0; i < v.size(); ++i) {
        // Names the entry by its index from zero, such as "loads[2]", for the error texts.
        const std::string where = key + "[" + std::to_string(i) + "]";
        if (key == "loads") {
          Load l;
          const std::string r = entry_result(v[i], file, where, l.frames);
          if (r == "loaded")
            l.kind = Load::loaded;
          else if (r == "cached")
            l.kind = Load::cached;
          else if (r == "never")
            l.kind = Load::never;
          else if (parse_failure(r, l.code, l.message))
            l.kind = Load::failed;
          else
            bad(file, where,
                "unknown load result \"" + r +
                    "\" (expected loaded, cached, failed CODE MESSAGE or never)");
          s.loads.push_back(l);
        } else {
          Show sh;
          const std::string r = entry_result(v[i], file, where, sh.frames);
          if (r == "complete")
            sh.kind = Show::complete;
          else if (r == "skip")
            sh.kind = Show::skip;
          else if (r == "video error")
            sh.kind = Show::video_error;
          else if (r == "click")
            sh.kind = Show::click;
          else
            bad(file, where,
                "unknown show result \"" + r +
                    "\" (expected complete, skip, video error or click)");
          s.shows.push_back(sh);
        }
      }
    } else {
      bad(file, key, "unknown key (expected init_frames, upload, loads or shows)");
    }
  }
  return s;
}

AdScript AdScript::load(const std::filesystem::path& file) {
  const std::string name = file.string();
  // Bounded like every file from outside: regular files only, a size limit, limited nesting;
  // every JSON error (numbers out of range too) names the file.
  Json j;
  try {
    j = read_json_file(file, kMaxScriptBytes);
  } catch (const FileError& e) {
    // Rethrown as AdScriptError, so an unreadable file and a malformed script reach the caller as
    // the same type.
    throw AdScriptError("ads script " + name + ": " + e.what());
  }
  return parse(j, name);
}

// One rewarded-video ad of the simulated network.
class SimAdNetwork::Ad : public RewardVideoAd, public std::enable_shared_from_this<Ad> {
 public:
  // The game holds ads by shared_ptr and may keep them longer than the network lives. alive_
  // expires with the network, so network_ must not be used without checking it first; after that,
  // load and show do nothing.
  Ad(SimAdNetwork& network, int id, RewardRequest request)
      : network_(&network), alive_(network.alive_), id(id), request(std::move(request)) {}

  void load(std::shared_ptr<RewardVideoLoadListener> listener) override {
    // shared_from_this lets the queued callbacks keep the ad alive until they have run. It needs
    // the ad to be owned by a shared_ptr, as create_reward_video_ad arranges.
    if (!alive_.expired()) network_->load_ad(shared_from_this(), std::move(listener));
  }
  void show(std::shared_ptr<RewardVideoInteractionListener> listener) override {
    if (!alive_.expired()) network_->show_ad(shared_from_this(), std::move(listener));
  }
  // Callbacks already queued are not removed; they test the flag when they run and stay silent. A
  // repeated dispose is not recorded again.
  void dispose() override {
    if (disposed_) return;
    disposed_ = true;
    if (!alive_.expired()) network_->record({{"call", "dispose"}, {"ad", id}});
  }
  bool disposed() const override { return disposed_; }
  std::string type_name() const override { return "RewardVideoAd"; }

  // Set when a scripted load succeeds, and not cleared by a show. Until then show_ad answers with
  // a video error.
  bool loaded = false;

 private:
  SimAdNetwork* network_;
  std::weak_ptr<bool> alive_;
  bool disposed_ = false;

 public:
  const int id;
  const RewardRequest request;
};

SimAdNetwork::SimAdNetwork(Engine& engine, AdScript script, bool interactive)
    : interactive(interactive), engine_(engine), script_(std::move(script)) {}

SimAdNetwork::~SimAdNetwork() = default;

void SimAdNetwork::record(Json call) {
  calls_.push_back(std::move(call));
}

// Called in frame 10, both 0 and 1 frames give frame 11, and 2 gives frame 12. A callback may
// therefore queue another without it running in the same pass of poll_input.
void SimAdNetwork::after(int frames, std::function<void()> run) {
  // Due in a later frame than this one, whichever phase of it this is.
  events_.push_back(
      {engine_.frame_count() + static_cast<std::uint64_t>(std::max(frames, 1)), std::move(run)});
}

void SimAdNetwork::request_permissions() {
  record({{"call", "request_permissions"}});
}

// Records the configuration with the answers of the privacy controller, then starts the wait that
// poll_input ends. With init_frames 3, a call in frame 10 completes in frame 13.
void SimAdNetwork::init(const AdConfig& config, std::shared_ptr<AdPrivacyController> privacy) {
  // The secrets stay out of the record; config() keeps them for whoever must compare them.
  Json c = {{"media_id", config.media_id},
            {"media_name", config.media_name},
            {"media_key", config.media_key.empty() ? "" : "(given)"},
            {"debug_log", config.debug_log},
            {"media_version", config.media_version},
            {"channel", config.channel},
            {"client_id", config.client_id.empty() ? "" : "(given)"}};
  // Stays null when there is no controller, which sets that case apart from one that refuses
  // everything.
  Json p = nullptr;
  if (privacy) {
    // The questions a network asks the app about the device, as it initialises.
    const std::optional<GeoLocation> loc = privacy->location();
    const std::optional<std::string> oaid = privacy->dev_oaid();
    // This local hides the member function of the same name until the block ends, so the call to
    // record must stay outside it.
    const std::optional<std::string> record = privacy->custom_user_record();
    p = {{"can_use_location", privacy->can_use_location()},
         {"location", loc ? Json::array({loc->latitude, loc->longitude}) : Json(nullptr)},
         {"can_use_phone_state", privacy->can_use_phone_state()},
         {"dev_imei", privacy->dev_imei()},
         {"can_use_wifi_state", privacy->can_use_wifi_state()},
         {"can_write_external_storage", privacy->can_write_external_storage()},
         {"dev_oaid", oaid ? Json(*oaid) : Json(nullptr)},
         {"can_read_app_list", privacy->can_read_app_list()},
         {"can_use_android_id", privacy->can_use_android_id()},
         {"custom_user_record", record ? Json(*record) : Json(nullptr)}};
  }
  record({{"call", "init"}, {"config", c}, {"privacy", p}});
  // A repeated init still replaces the configuration, even though it does not restart the wait.
  config_ = config;
  // A repeated init while one is under way does not start the wait again.
  if (!initialized_ && !init_due_)
    init_due_ = engine_.frame_count() + static_cast<std::uint64_t>(script_.init_frames);
}

void SimAdNetwork::upload_user_actions(const std::vector<UserAction>& actions,
                                       std::shared_ptr<UserActionListener> listener) {
  Json list = Json::array();
  for (const UserAction& a : actions)
    list.push_back({{"action_type", a.action_type},
                    {"action_time_ms", a.action_time_ms},
                    {"amount", a.amount},
                    {"win_status", a.win_status}});
  record({{"call", "upload_user_actions"}, {"actions", list}});
  // Without a listener the upload is recorded but has no answer.
  if (!listener) return;
  // The outcome is copied so that the queued callback needs nothing from the network object.
  const bool ok = script_.upload_ok;
  const int code = script_.upload_code;
  const std::string message = script_.upload_message;
  after(2, [listener, ok, code, message] {
    if (ok)
      listener->on_success();
    else
      listener->on_failure(code, message);
  });
}

std::shared_ptr<RewardVideoAd> SimAdNetwork::create_reward_video_ad(const RewardRequest& request) {
  // The number ties later load, show and dispose records to this ad.
  const int id = next_ad_id_++;
  record({{"call", "create_reward_video_ad"},
          {"ad", id},
          {"slot_id", request.slot_id},
          {"extra", request.extra},
          {"reward_name", request.reward_name},
          {"reward_count", request.reward_count}});
  return std::make_shared<Ad>(*this, id, request);
}

void SimAdNetwork::load_ad(const std::shared_ptr<Ad>& ad,
                           std::shared_ptr<RewardVideoLoadListener> listener) {
  record({{"call", "load"}, {"ad", ad->id}});
  // loads_ counts over all ads, not per ad: with two entries in the script, the third load gets a
  // default Load whichever ad makes it.
  const AdScript::Load l = loads_ < script_.loads.size() ? script_.loads[loads_] : AdScript::Load{};
  // Counted before the early return, so a load that is never answered still uses up its entry.
  ++loads_;
  // Without a listener nothing is queued, so the ad does not become loaded either, and a later
  // show of it fails.
  if (!listener || l.kind == AdScript::Load::never) return;
  after(l.frames, [ad, listener, l] {
    // The ad may have been disposed of in the frames between the call and its answer.
    if (ad->disposed()) return;
    if (l.kind == AdScript::Load::failed) {
      listener->on_error(l.code, l.message);
      return;
    }
    // Set before the listener is told, so that it can call show from within on_loaded.
    ad->loaded = true;
    listener->on_loaded(*ad);
    // Tested again because on_loaded may itself have disposed of the ad.
    if (l.kind == AdScript::Load::cached && !ad->disposed()) listener->on_cached(*ad);
  });
}

void SimAdNetwork::show_ad(const std::shared_ptr<Ad>& ad,
                           std::shared_ptr<RewardVideoInteractionListener> listener) {
  record({{"call", "show"}, {"ad", ad->id}});
  if (!listener) return;
  // This failure returns before shows_ is counted, so it does not use up a script entry.
  if (!ad->loaded || ad->disposed()) {
    after(1, [listener] { listener->on_video_error(); });
    return;
  }
  if (interactive) {
    // The refused show gets no callback at all. showing_ is filled from the moment of the call, so
    // this holds before the advertisement is visible too.
    if (showing_) return;  // one advertisement at a time
    showing_ = Showing{ad, listener};
    // Keeps the advertisement from opening in the frame of the call, even if poll_input has yet to
    // run in it.
    showing_->open_frame = engine_.frame_count() + 1;
    return;
  }
  const AdScript::Show s = shows_ < script_.shows.size() ? script_.shows[shows_] : AdScript::Show{};
  ++shows_;
  const int amount = ad->request.reward_count;
  const std::string name = ad->request.reward_name;
  // Queued before the result on purpose of order: a show in frame 20 with frames 30 reports
  // on_ad_show in frame 21 and its result in frame 50, and with frames 1 both fall in frame 21 in
  // this order.
  after(1, [ad, listener] {
    if (!ad->disposed()) listener->on_ad_show();
  });
  after(s.frames, [ad, listener, s, amount, name] {
    // Tested once for the whole group: a listener that disposes of the ad in one of these
    // callbacks still gets the rest of them.
    if (ad->disposed()) return;
    switch (s.kind) {
      case AdScript::Show::complete:
        listener->on_video_complete();
        listener->on_reward_verify(true, amount, name, 0, "");
        listener->on_ad_close();
        break;
      // A skipped ad closes without on_reward_verify, so a game that waits for that call gives no
      // reward.
      case AdScript::Show::skip:
        listener->on_skipped_video();
        listener->on_ad_close();
        break;
      case AdScript::Show::video_error:
        // No on_ad_close follows a video error, so a listener must finish the show here.
        listener->on_video_error();
        break;
      case AdScript::Show::click:
        listener->on_ad_click();
        listener->on_video_complete();
        listener->on_reward_verify(true, amount, name, 0, "");
        listener->on_ad_close();
        break;
    }
  });
}

// Ends the wait for init first, then moves the advertisement on, then runs the callbacks that are
// due.
void SimAdNetwork::poll_input(Engine& engine) {
  const std::uint64_t frame = engine.frame_count();
  if (init_due_ && frame >= *init_due_) {
    initialized_ = true;
    init_due_.reset();
  }
  if (showing_) run_advert(engine);
  // Callbacks due now, in the order they were scheduled; those they schedule come later.
  std::vector<Event> due;
  // Due events are moved out before any of them runs: a callback may call after(), which adds to
  // events_ and would invalidate the iterator of this loop.
  for (auto it = events_.begin(); it != events_.end();) {
    if (it->due <= frame) {
      due.push_back(std::move(*it));
      it = events_.erase(it);
    } else {
      ++it;
    }
  }
  for (Event& e : due) {
    // A callback that throws is reported, and the others due in this frame still run.
    try {
      e.run();
    } catch (...) {
      engine.report_error("ad network callback", std::current_exception());
    }
  }
}

// No on_ad_close is sent for an advertisement that ends this way. events_ is left alone, so
// callbacks already queued still run.
void SimAdNetwork::scene_clearing(Engine&) {
  // The advertisement's objects go with the scene; the ads stay valid (the game's
  // listeners see that their panel is gone).
  showing_.reset();
  advert_ = ObjRef();
}

// ---- the on-screen advertisement ----

namespace {

// With anchors from {0, 0} to {1, 1} and no size, the object fills its parent; with both anchors
// at one point, size is its own size around that point.
GameObject& widget(Scene& scene, const std::string& name, GameObject* parent, Vec2 anchor_min,
                   Vec2 anchor_max, Vec2 position, Vec2 size) {
  GameObject& o = scene.create_object(name, parent);
  auto& rt = o.add<RectTransform>();
  rt.anchor_min = anchor_min;
  rt.anchor_max = anchor_max;
  rt.anchored_position = position;
  rt.size_delta = size;
  return o;
}

Text& label(GameObject& o, const std::string& text, int size, Color colour) {
  auto& t = o.add<Text>();
  t.text = text;
  t.font_size = size;
  t.color = colour;
  t.alignment = TextAlign::middle_center;
  return t;
}

constexpr Vec2 kMid{0.5f, 0.5f};
// Shared by open_advert, which makes this many children of the picture, and run_advert, which
// moves them by index.
constexpr int kBalls = 3;

}  // namespace

// run_advert finds "Picture" and "Countdown" by these names in each frame and uses the results
// without a null check, so both places must change together.
void SimAdNetwork::open_advert(Engine& engine) {
  Scene& scene = engine.scene();
  GameObject& root = widget(scene, "Advertisement", nullptr, {0, 0}, {1, 1}, {0, 0}, {0, 0});
  auto& bg = root.add<RawImage>();
  bg.color = {0.08f, 0.1f, 0.22f, 1};
  bg.takes_all_touches = true;  // nothing under the advertisement hears a touch
  GameObject& picture = widget(scene, "Picture", &root, kMid, kMid, {0, 160}, {900, 900});
  picture.add<RawImage>().color = {0.35f, 0.7f, 0.95f, 1};
  const Color colours[kBalls] = {
      {1, 0.85f, 0.2f, 1}, {0.95f, 0.35f, 0.45f, 1}, {0.4f, 0.9f, 0.5f, 1}};
  // The balls must be the picture's first children, in this order, because run_advert fetches them
  // with child(0) to child(2).
  for (int i = 0; i < kBalls; ++i)
    widget(scene, "Ball" + std::to_string(i), &picture, kMid, kMid, {0, 0}, {160, 160})
        .add<RawImage>()
        .color = colours[i];
  label(widget(scene, "Title", &root, kMid, kMid, {0, 760}, {1000, 140}), "KEYSWARM GEMS", 80,
        {1, 1, 1, 1});
  // The text is empty here because run_advert fills it in later in the same frame.
  label(widget(scene, "Countdown", &root, kMid, kMid, {0, -400}, {1000, 100}), "", 56,
        {1, 1, 1, 1});
  GameObject& click = widget(scene, "ClickArea", &root, kMid, kMid, {0, -620}, {760, 200});
  click.add<RawImage>().color = {1, 0.6f, 0.15f, 1};
  label(widget(scene, "Text", &click, {0, 0}, {1, 1}, {0, 0}, {0, 0}), "TAP TO LEARN MORE", 56,
        {0.1f, 0.05f, 0, 1});
  GameObject& close = widget(scene, "Close", &root, {1, 1}, {1, 1}, {-90, -90}, {120, 120});
  close.add<RawImage>().color = {0.85f, 0.85f, 0.85f, 1};
  label(widget(scene, "Text", &close, {0, 0}, {1, 1}, {0, 0}, {0, 0}), "X", 64,
        {0.1f, 0.1f, 0.1f, 1});

  // A tap on the click area is a click on the ad; the close button ends the advertisement
  // (a skip while the countdown runs).
  click.add<Button>().add_click_listener([this] {
    // The advertisement may have ended already, through the close button or a cleared scene.
    if (!showing_) return;
    auto listener = showing_->listener;
    auto ad = showing_->ad;
    // Goes through after() so that the game's listener runs from poll_input, where exceptions are
    // caught, and not inside the button's own handler.
    after(1, [ad, listener] {
      if (!ad->disposed()) listener->on_ad_click();
    });
  });
  close.add<Button>().add_click_listener([this] {
    if (!showing_) return;
    auto listener = showing_->listener;
    auto ad = showing_->ad;
    // Copied with the two above because close_advert empties showing_.
    const bool rewarded = showing_->rewarded;
    close_advert();
    // If the countdown ended in this same frame, its reward callbacks were queued earlier with the
    // same due frame, so on_ad_close still comes after them.
    after(1, [ad, listener, rewarded] {
      if (ad->disposed()) return;
      if (!rewarded) listener->on_skipped_video();
      listener->on_ad_close();
    });
  });
  advert_ = root;
}

// Must be called only while showing_ is filled. The first call from open_frame on builds the
// objects; that one and the later ones move the balls and the countdown.
void SimAdNetwork::run_advert(Engine& engine) {
  Showing& s = *showing_;
  if (!s.opened) {
    if (engine.frame_count() < s.open_frame) return;
    s.opened = true;
    open_advert(engine);
    // The copy keeps the listener alive during its own call, even if that call leads to showing_
    // being reset.
    auto listener = s.listener;
    listener->on_ad_show();
  }
  GameObject* root = advert_.get();
  // If on_ad_show led to the scene being cleared, showing_ is empty and s dangles; this return
  // comes before s is used again.
  if (root == nullptr) return;
  // Unscaled time keeps the countdown running when the game slows or stops its own clock.
  s.elapsed += engine.unscaled_delta_time();
  // The moving picture: three balls on their own circles.
  GameObject& picture = *root->find_child("Picture");
  for (int i = 0; i < kBalls; ++i) {
    // Ball i turns at 1.3 + 0.4 i radians per second from a start of 2.1 i. For ball 2 that is 2.1
    // per second from 4.2, reaching 140 sideways and 180 up and down.
    const float a =
        s.elapsed * (1.3f + 0.4f * static_cast<float>(i)) + 2.1f * static_cast<float>(i);
    picture.child(static_cast<std::size_t>(i)).get<RectTransform>()->anchored_position = {
        std::cos(a) * (260.0f - 60.0f * static_cast<float>(i)),
        std::sin(a * 1.1f) * (260.0f - 40.0f * static_cast<float>(i))};
  }
  Text& countdown = *root->find_child("Countdown")->get<Text>();
  const float left = advert_seconds - s.elapsed;
  if (left > 0) {
    // Rounded up, so 4.2 s left shows 5, and the last fraction of a second shows 1 instead of 0.
    countdown.text = "Reward in " + std::to_string(static_cast<int>(std::ceil(left))) + " s";
  } else {
    countdown.text = "Reward granted";
    // This branch runs in each frame after the countdown, and the flag keeps the reward to one per
    // show. The close button reads it too, to tell a finished ad from a skipped one.
    if (!s.rewarded) {
      s.rewarded = true;
      auto listener = s.listener;
      auto ad = s.ad;
      const int amount = ad->request.reward_count;
      const std::string name = ad->request.reward_name;
      after(1, [ad, listener, amount, name] {
        if (ad->disposed()) return;
        listener->on_video_complete();
        listener->on_reward_verify(true, amount, name, 0, "");
      });
    }
  }
}

// Emptying showing_ is what allows the next show, so callers copy what they need from it
// beforehand. The root may be gone already, and then only the state is reset.
void SimAdNetwork::close_advert() {
  if (GameObject* root = advert_.get()) root->scene().destroy(*root);
  advert_ = ObjRef();
  showing_.reset();
}

// The engine takes ownership of the network; the caller just borrows the reference.
SimAdNetwork& attach_sim_ads(Engine& engine, AdScript script, bool interactive) {
  return static_cast<SimAdNetwork&>(
      engine.add_backend(std::make_unique<SimAdNetwork>(engine, std::move(script), interactive)));
}

}  // namespace ks
