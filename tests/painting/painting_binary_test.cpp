// End to end through the keyswarm binary: the key chosen in the store, the painting scene
// with scripted touches (strokes, undo, redo, sliders, the picker, pinches), the back
// button, and the keyboard scene showing the painted face on that key.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/log.h"
#include "platform/png.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

int run(const std::string& args, std::string* out = nullptr) {
  test::CommandResult r = test::shell(std::string(KS_KEYSWARM_BIN) + " " + args);
  if (out != nullptr) *out = std::move(r.out);
  return r.code;
}

TEST(PaintingBinary, APaintedKeyShowsItsNewFaceBackInTheKeyboardScene) {
  const test::TempDir tmp;
  const fs::path& dir = tmp.path();
  const std::string data = "--data-dir " + dir.string();
  ASSERT_EQ(run(data + " prefs set now_key_num 30"), 0);
  ASSERT_EQ(run(data + " prefs set 30 1"), 0);
  const std::string script =
      std::string(KS_TEST_SOURCE_DIR) + "/docs/input/paint_key_and_back.json";
  std::string out;
  ASSERT_EQ(run("--headless " + data + " --scene 2 --input " + script + " --frames 700 --dump " +
                    (dir / "dump.json").string(),
                &out),
            0)
      << out;

  // The key image file of key 30 exists and decodes to a painted face of the stock size.
  std::ifstream f(dir / "30", std::ios::binary);
  ASSERT_TRUE(f) << "no key image file";
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                        std::istreambuf_iterator<char>());
  ks::Log log;
  log.echo = false;
  ks::Texture face;
  ASSERT_TRUE(ks::decode_png(bytes, face, log, "key 30"));
  EXPECT_EQ(face.width(), 256);
  EXPECT_EQ(face.height(), 256);

  // The run ended in the keyboard scene, where key 30 wears a face made at run time (the
  // decoded file), while a key without a file wears its plain face.
  nlohmann::json dump;
  std::ifstream(dir / "dump.json") >> dump;
  EXPECT_EQ(dump["scene"], "1");
  auto texture_of = [&](const std::string& name) -> std::string {
    for (const auto& o : dump["objects"]) {
      if (o["name"] != name) continue;
      for (const auto& c : o["components"])
        if (c["type"] == "MeshRenderer") return c["fields"]["material"]["texture"];
    }
    return "(missing)";
  };
  EXPECT_EQ(texture_of("30_key"), "(256x256 texture)");
  EXPECT_EQ(texture_of("31_key"), "textures/key_plain.png");
}

}  // namespace
