#include "progress/stock_faces.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/assets.h"
#include "engine/engine.h"
#include "support/temp_dir.h"

namespace {

TEST(StockFaces, TableComesFromSceneDataAndMissingFacesAreReported) {
  test::TempDir assets;
  std::filesystem::create_directories(assets / "scenes");
  std::ofstream(assets / "scenes" / "keys.json")
      << R"({"objects": [{"name": "Lib", "components": [)"
      << R"({"type": "StockFaces", "faces": ["faces/a.png", null, "faces/b.png"]}]}]})";
  ks::EngineConfig config;
  config.assets_dir = assets.path();
  ks::Engine engine(config);
  engine.log().echo = false;
  game::register_progress(engine);
  auto a = std::make_shared<ks::Texture>(8, 4), b = std::make_shared<ks::Texture>(2, 2);
  engine.assets().put<ks::Texture>("faces/a.png", a);
  engine.assets().put<ks::Texture>("faces/b.png", b);

  engine.load_scene_now("keys");
  auto* lib = engine.scene().find_component<game::StockFaces>();
  ASSERT_NE(lib, nullptr);
  ASSERT_EQ(lib->faces.size(), 3u);
  EXPECT_EQ(lib->texture(0), a);
  EXPECT_EQ(lib->texture(1), nullptr);
  EXPECT_EQ(lib->texture(2), b);
  EXPECT_EQ(lib->texture(-1), nullptr);
  EXPECT_EQ(lib->texture(83), nullptr);

  int warnings = 0;
  for (const auto& line : engine.log().lines()) {
    if (line.text.find("StockFaces") != std::string::npos) {
      ++warnings;
      EXPECT_NE(line.text.find("82 of the 84"), std::string::npos) << line.text;
    }
  }
  EXPECT_EQ(warnings, 1);
}

}  // namespace
