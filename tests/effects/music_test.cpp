// The melody player, checked through the recording audio backend.
#include <gtest/gtest.h>

#include "effects/melody_player.h"
#include "game/register.h"

namespace {

// Each test gets its own engine with the game components registered and a recording audio backend
// attached. Tests build a player, step frames by hand and then compare the names of the clips that
// were recorded.
class MusicTest : public ::testing::Test {
 protected:
  MusicTest() {
    engine.log().echo = false;
    game::register_components(engine);
    audio = &ks::attach_audio(engine);
  }
  // The tune and clips are set before any frame runs, because the first frame already plays a
  // note. Clips are named from zero while tune characters count from one, so '1' is expected to
  // sound as "clip0".
  game::MelodyPlayer& player(const std::string& tune, int clips) {
    auto& o = engine.scene().create_object("music");
    auto& src = o.add<ks::AudioSource>();
    auto& m = o.add<game::MelodyPlayer>();
    m.melody = tune;
    m.source = &src;
    for (int i = 0; i < clips; ++i) {
      auto c = std::make_shared<ks::AudioClip>();
      c->name = "clip" + std::to_string(i);
      c->samples.assign(44100 * 2, 0.1f);  // two seconds: longer than a note
      m.clips.push_back(c);
    }
    return m;
  }
  std::vector<std::string> clips_played() const {
    std::vector<std::string> out;
    for (const auto& r : audio->played()) out.push_back(r.clip);
    return out;
  }
  void run_seconds(double s, float dt = 0.1f) {
    // Adding 0.5 rounds to the nearest frame count. 2.5 / 0.1f comes out just under 25, and plain
    // truncation would run only 24 frames.
    for (int i = 0; i < static_cast<int>(s / dt + 0.5); ++i) engine.run_frame(dt);
  }
  ks::Engine engine;
  ks::Audio* audio = nullptr;
};

TEST_F(MusicTest, PlaysTheTuneOneNoteEvery0_8SecondsAndStartsOver) {
  player("1231", 4);
  engine.run_frame(0.1f);  // start: the first note at once
  // This gives 40 frames, and at 0.1 s each note takes 8 of them, so five notes follow the first.
  // The tune ends and begins with '1', hence the two "clip0" in a row.
  run_seconds(0.8 * 5 + 0.05);
  EXPECT_EQ(clips_played(),
            (std::vector<std::string>{"clip0", "clip1", "clip2", "clip0", "clip0", "clip1"}));
  const auto& p = audio->played();
  // A note can only start on a frame, so the gap may be off by up to one 0.1 s frame.
  for (std::size_t i = 1; i < p.size(); ++i)
    EXPECT_NEAR(p[i].game_time - p[i - 1].game_time, 0.8, 0.1 + 1e-6);
}

TEST_F(MusicTest, OneCharacterRepeatsAndEmptyPlaysNothing) {
  player("3", 3);
  engine.run_frame(0.1f);
  run_seconds(2.5);
  EXPECT_EQ(clips_played(), (std::vector<std::string>{"clip2", "clip2", "clip2", "clip2"}));

  // A separate engine starts with an empty play record. The player here is given a source but no
  // tune and no clips.
  ks::Engine other;
  game::register_components(other);
  ks::Audio& a = ks::attach_audio(other);
  auto& o = other.scene().create_object("m");
  auto& m = o.add<game::MelodyPlayer>();
  m.source = &o.add<ks::AudioSource>();
  for (int i = 0; i < 20; ++i) other.run_frame(0.1f);
  EXPECT_TRUE(a.played().empty());
}

TEST_F(MusicTest, ABadCharacterEndsTheTuneForGood) {
  struct Case {
    const char* tune;
    int clips;
    std::vector<std::string> expected;
  } cases[] = {
      {"12x1", 2, {"clip0", "clip1"}},
      {"102", 2, {"clip0"}},  // "0" is not a note
      {"13", 2, {"clip0"}},   // no third clip
  };
  // Each case needs a fresh engine, so that neither the recorded clips nor the scheduler count
  // carry over.
  for (const Case& c : cases) {
    ks::Engine e;
    e.log().echo = false;
    game::register_components(e);
    ks::Audio& a = ks::attach_audio(e);
    auto& o = e.scene().create_object("m");
    auto& m = o.add<game::MelodyPlayer>();
    m.melody = c.tune;
    m.source = &o.add<ks::AudioSource>();
    for (int i = 0; i < c.clips; ++i) {
      auto clip = std::make_shared<ks::AudioClip>();
      clip->name = "clip" + std::to_string(i);
      m.clips.push_back(clip);
    }
    // Ten seconds is well over one pass of the longest tune (four notes, 3.2 s), so a note after
    // the bad character or a restart would show up in the list.
    for (int i = 0; i < 100; ++i) e.run_frame(0.1f);
    std::vector<std::string> got;
    for (const auto& r : a.played()) got.push_back(r.clip);
    EXPECT_EQ(got, c.expected) << c.tune;
    // Nothing may stay scheduled: the tune has ended, not merely fallen silent.
    EXPECT_EQ(e.scheduler().count(), 0u) << c.tune;
  }
}

TEST_F(MusicTest, PausedTimeHoldsThePlace) {
  auto& m = player("12", 2);
  engine.run_frame(0.1f);
  engine.set_time_scale(0);
  run_seconds(5);
  EXPECT_EQ(clips_played().size(), 1u);
  // The index has already moved past the note that is sounding, so it names the one to play after
  // the pause.
  EXPECT_EQ(m.next_note, 1);
  engine.set_time_scale(1);
  // The pause began right after the first note, so its whole wait is still due: 8 frames of 0.1 s.
  run_seconds(0.85);
  EXPECT_EQ(clips_played(), (std::vector<std::string>{"clip0", "clip1"}));
}

// Records the notes started and stopped, voice by voice.
class VoiceLog : public ks::Audio {
 public:
  // The voice number comes last in each entry, after a space; the test below cuts it out from
  // there.
  std::vector<std::string> events;
  void play(const ks::AudioClipPtr& c, std::uint32_t voice, float) override {
    events.push_back("play " + c->name + " " + std::to_string(voice));
  }
  void stop(std::uint32_t voice) override { events.push_back("stop " + std::to_string(voice)); }
};

TEST(Melody, NotesComeEvery0_8SecondsOfGameTimeAtAnyFrameTimeAndCutEachOtherOff) {
  for (const float dt : {1.0f / 60, 0.07f, 0.3f}) {
    SCOPED_TRACE(dt);
    ks::Engine e;
    auto& voices = static_cast<VoiceLog&>(e.add_backend(std::make_unique<VoiceLog>()));
    ks::Audio& audio = ks::attach_audio(e);
    game::register_components(e);
    auto& o = e.scene().create_object("music");
    auto& m = o.add<game::MelodyPlayer>();
    m.melody = "12";
    m.source = &o.add<ks::AudioSource>();
    for (int i = 0; i < 2; ++i) {
      auto c = std::make_shared<ks::AudioClip>();
      c->name = "clip" + std::to_string(i);
      c->samples.assign(44100 * 2, 0.1f);  // longer than a note
      m.clips.push_back(c);
    }
    // The first note at start, each next one in the first frame at least 0.8 s of game time
    // after the one before.
    std::vector<double> expected;
    // This repeats the expected timing, adding the float frame time up in double so that the times
    // can be compared exactly. The next wait counts from the frame that played, so lateness adds
    // up: at 0.3 s frames, notes fall at 0.3, 1.2 and 2.1.
    double now = 0, wake = 0;
    for (int f = 0; now < 6; ++f) {
      now += static_cast<double>(dt);
      if (f == 0 || now >= wake) {
        expected.push_back(now);
        wake = now + 0.8;
      }
      e.run_frame(dt);
    }
    // A wrong count must end the test here, since the loop below indexes the record by the
    // expected size.
    ASSERT_EQ(audio.played().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_DOUBLE_EQ(audio.played()[i].game_time, expected[i]) << i;
      EXPECT_EQ(audio.played()[i].clip, i % 2 == 0 ? "clip0" : "clip1") << i;
    }
    // One player for every note: each note stops the one before it on the same voice.
    std::string last_voice;
    int plays = 0;
    // It starts true because the first note has nothing to cut off.
    bool stopped = true;
    for (const std::string& ev : voices.events) {
      const std::string voice = ev.substr(ev.rfind(' ') + 1);
      if (ev.rfind("stop", 0) == 0) {
        // Only a stop on the voice of the latest note counts; stops on other voices are passed
        // over.
        if (voice == last_voice) stopped = true;
        continue;
      }
      EXPECT_TRUE(stopped) << "note " << plays << " began over the one before";
      if (!last_voice.empty()) {
        EXPECT_EQ(voice, last_voice);
      }
      last_voice = voice;
      stopped = false;
      ++plays;
    }
    EXPECT_EQ(plays, static_cast<int>(expected.size()));
  }
}

}  // namespace
