// GPU copies of textures and meshes: uploads (whole and sub-rectangle), mip maps, mesh
// changes, lighting, transparency, both GL flavours, and screenshots.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/assets.h"
#include "platform/png.h"
#include "render_fixture.h"

namespace rtest {
namespace {

TEST_F(RenderFixture, TextureChangesShowOnlyAfterUpload) {
  camera({0, 0, -5}, true, 0.5f);  // the quad fills the view's height
  auto tex = quadrant_texture();
  quad({0, 0, 0}, tex);
  draw();
  ASSERT_EQ(at(70, 80), kRed);
  // Paint the top-left quadrant green in memory: not visible until uploaded.
  const std::vector<ks::Rgba8> green(4, kGreen);
  tex->set_block({0, 0, 2, 2}, green);
  draw();
  EXPECT_EQ(at(70, 80), kRed);
  tex->upload({0, 0, 2, 2});
  draw();
  EXPECT_EQ(at(70, 80), kGreen);
  EXPECT_EQ(at(70, 20), kBlue) << "texels outside the uploaded block keep their colour";
  EXPECT_EQ(renderer->stats().texture_uploads, 1);
  draw();
  EXPECT_EQ(renderer->stats().texture_uploads, 0) << "nothing to upload on later frames";
  // Resizing replaces the whole GPU copy.
  tex->resize(2, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) tex->set_pixel(x, y, kWhite);
  tex->upload();
  draw();
  EXPECT_EQ(at(70, 80), kWhite);
}

TEST_F(RenderFixture, MipMappedTextureFarAwayAveragesItsTexels) {
  open(64, 64);
  camera({0, 0, -200}, false);  // the quad is about 0.3 px: only the last mip level shows
  auto tex = std::make_shared<ks::Texture>(64, 64, true);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) tex->set_pixel(x, y, (x + y) % 2 ? kWhite : kBlack);
  tex->upload();
  ks::MeshRenderer& r = quad({0, 0, 0}, tex);
  r.object().set_local_scale({40, 40, 1});  // 40 units at 200: about 12 px wide
  draw();
  const ks::Rgba8 c = at(32, 32);
  EXPECT_NEAR(c.r, 128, 24) << "a checkerboard seen from afar is grey, not aliased";

  // A changed block reaches the small levels too.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) tex->set_pixel(x, y, kWhite);
  tex->upload({0, 0, 64, 64});
  draw();
  EXPECT_EQ(at(32, 32), kWhite);
}

TEST_F(RenderFixture, MeshChangesAreReuploaded) {
  camera({0, 0, -5}, true, 1);
  ks::MeshRenderer& r = quad({0, 0, 0});
  draw();
  ASSERT_NE(at(100, 50), kRed);
  // Move every vertex far to the right: the centre shows the background.
  for (ks::Vec3& p : r.mesh->positions) p.x += 10;
  ++r.mesh->revision;
  draw();
  EXPECT_EQ(at(100, 50), kRed);
  // A mesh with indices past its vertices is drawn without them, not read out of bounds.
  r.mesh->indices.push_back(99);
  r.mesh->indices.push_back(0);
  r.mesh->indices.push_back(1);
  ++r.mesh->revision;
  draw();
  EXPECT_EQ(at(100, 50), kRed);
}

TEST_F(RenderFixture, LitFacesFacingTheLightAreBrighter) {
  open(200, 100);
  ks::Camera& cam = camera({0, 0, -5}, true, 2);
  cam.background_color = {0, 0, 0, 1};
  renderer->lighting().direction = {0, 0, 1};  // shining along +z, onto the cube's front
  renderer->lighting().ambient = {0.2f, 0.2f, 0.2f, 1};
  renderer->lighting().color = {0.8f, 0.8f, 0.8f, 1};
  auto& o = engine->scene().create_object("cube");
  auto& r = o.add<ks::MeshRenderer>();
  r.mesh = ks::make_cube_mesh();
  draw();
  EXPECT_GE(at(100, 50).r, 250) << "front face, fully lit";
  o.set_local_euler({0, 180, 0});  // the back face now faces the camera: still lit, same
  draw();
  EXPECT_GE(at(100, 50).r, 250);
  renderer->lighting().direction = {0, 0, -1};  // light from behind: only ambient
  draw();
  EXPECT_NEAR(at(100, 50).r, 51, 3);
}

TEST_F(RenderFixture, ASceneLightReplacesTheDefaultLight) {
  ks::Camera& cam = camera({0, 0, -5}, true, 2);
  cam.background_color = {0, 0, 0, 1};
  auto& cube = engine->scene().create_object("cube");
  cube.add<ks::MeshRenderer>().mesh = ks::make_cube_mesh();
  auto& lo = engine->scene().create_object("light");
  lo.set_local_euler({0, 180, 0});  // shines along -z: onto the back, away from the camera
  auto& light = lo.add<ks::Light>();
  light.ambient = {0.1f, 0.1f, 0.1f, 1};
  draw();
  EXPECT_NEAR(at(100, 50).r, 26, 3) << "the front face gets ambient light only";
  lo.set_local_euler({0, 0, 0});  // along +z: straight onto the front face
  draw();
  EXPECT_NEAR(at(100, 50).r, 242, 3);  // 0.1 + 0.85
  lo.set_active(false);
  draw();
  EXPECT_GE(at(100, 50).r, 150) << "the renderer's own light again";
}

TEST_F(RenderFixture, TransparentMaterialsBlendOverOpaqueOnes) {
  ks::Camera& cam = camera({0, 0, -5}, true, 1);
  cam.background_color = {0, 0, 0, 1};
  ks::MeshRenderer& back = quad({0, 0, 1});
  back.mat().main_texture = nullptr;
  back.mat().color = {0, 0, 1, 1};
  ks::MeshRenderer& front = quad({0, 0, 0});
  front.mat().main_texture = nullptr;
  front.mat().color = {1, 0, 0, 0.5f};
  draw();
  const ks::Rgba8 c = at(100, 50);
  EXPECT_NEAR(c.r, 128, 2);
  EXPECT_NEAR(c.b, 128, 2);
}

TEST_F(RenderFixture, TemplateCopiesOwnTheirMaterial) {
  ks::GameObject& tpl = engine->scene().create_object("tpl");
  auto& r = tpl.add<ks::MeshRenderer>();
  r.mesh = ks::make_cube_mesh();
  r.mat().color = {1, 1, 1, 1};
  ks::GameObject& a = engine->scene().instantiate(tpl, nullptr);
  ks::GameObject& b = engine->scene().instantiate(tpl, nullptr);
  a.get<ks::MeshRenderer>()->mat().color = {1, 0, 0, 1};
  EXPECT_EQ(b.get<ks::MeshRenderer>()->mat().color, (ks::Color{1, 1, 1, 1}));
  EXPECT_EQ(r.mat().color, (ks::Color{1, 1, 1, 1}));
  // Sharing on purpose.
  auto shared = std::make_shared<ks::Material>();
  a.get<ks::MeshRenderer>()->set_shared_material(shared);
  b.get<ks::MeshRenderer>()->set_shared_material(shared);
  shared->color = {0, 1, 0, 1};
  EXPECT_EQ(b.get<ks::MeshRenderer>()->mat().color, (ks::Color{0, 1, 0, 1}));
}

TEST_F(RenderFixture, GlesContextDrawsTheSame) {
  ks::EngineConfig cfg;
  cfg.screen_width = 200;
  cfg.screen_height = 100;
  engine = std::make_unique<ks::Engine>(cfg);
  ks::WindowOptions opt;
  opt.headless = true;
  opt.prefer_gles = true;
  renderer = &ks::attach_renderer(*engine, opt);
  EXPECT_TRUE(renderer->window().gles()) << renderer->window().gl_version();
  camera({0, 0, -5}, true, 1);
  quad({0, 0, 0});
  draw();
  EXPECT_EQ(at(70, 80), kRed);
  EXPECT_EQ(at(110, 40), kWhite);
}

TEST_F(RenderFixture, ScreenshotIsThePlayersView) {
  camera({0, 0, -5}, true, 1);
  quad({0, 0, 0});
  EXPECT_FALSE(renderer->write_screenshot(testing::TempDir() + "none.png")) << "no frame drawn yet";
  draw();
  const std::string file = testing::TempDir() + "shot.png";
  ASSERT_TRUE(renderer->write_screenshot(file));
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ks::Texture png;
  ASSERT_TRUE(ks::decode_png(bytes, png, engine->log(), "shot"));
  ASSERT_EQ(png.width(), 200);
  ASSERT_EQ(png.height(), 100);
  // PNG rows go from the top: the red quadrant (upper left on screen) is in the upper rows.
  EXPECT_EQ(png.get_pixel(90, 100 - 1 - 60), kRed);
  EXPECT_EQ(png.get_pixel(110, 100 - 1 - 40), kWhite);
  const ks::TexturePtr frame = renderer->read_frame();
  EXPECT_TRUE(std::equal(png.pixels().begin(), png.pixels().end(), frame->pixels().begin(),
                         frame->pixels().end()))
      << "every pixel as read_frame() gives it";
  EXPECT_FALSE(renderer->write_screenshot("/nonexistent-dir/x.png"));
}

TEST_F(RenderFixture, ScreenSizeChangeResizesTheFrame) {
  camera({0, 0, -5}, true, 1);
  draw();
  engine->set_screen_size(120, 240);
  draw();
  EXPECT_EQ(frame.width(), 120);
  EXPECT_EQ(frame.height(), 240);
  EXPECT_EQ(at(119, 239), kRed);
}

TEST_F(RenderFixture, AnEngineThatEndsLeavesTheOthersGpuObjectsAlone) {
  // Engine A with its own textures and meshes; engine B opened while A is alive (as tests
  // do); A ends, freeing its GPU copies; B must still draw with its own.
  camera({0, 0, -5}, true, 1);
  quad({0, 0, 0});
  quad({3, 0, 0});
  draw();
  std::unique_ptr<ks::Engine> a = std::move(engine);
  open(200, 100);
  camera({0, 0, -5}, true, 1);
  auto tex = std::make_shared<ks::Texture>(1, 1, false);
  tex->set_pixel(0, 0, kGreen);
  quad({0, 0, 0}, tex);
  draw();
  ASSERT_EQ(at(100, 50), kGreen);
  a.reset();
  draw();
  EXPECT_EQ(at(100, 50), kGreen);
  EXPECT_EQ(at(5, 5), kRed);
  // New objects in B after A's names were freed.
  auto tex2 = std::make_shared<ks::Texture>(1, 1, false);
  tex2->set_pixel(0, 0, kBlue);
  quad({0, 0, -1}, tex2);
  draw();
  EXPECT_EQ(at(100, 50), kBlue);
}

TEST_F(RenderFixture, GpuCopiesAreCountedAndFreedWithTheirObjects) {
  camera({0, 0, -5}, true, 1);
  const auto gpu = [&] { return engine->live_counts().gpu_copies; };
  // A run-time texture and the quad's mesh: two copies once drawn, none before.
  ks::TexturePtr tex = engine->textures().make(2, 2, false);
  ks::MeshRenderer& a = quad({0, 0, 0}, tex);
  EXPECT_EQ(gpu(), 0u);
  draw();
  EXPECT_EQ(gpu(), 2u);
  EXPECT_EQ(engine->live_counts().textures, 1u);
  // A copy of a drawn texture gets its own copy when drawn; the first keeps its own.
  ks::TexturePtr copy = engine->textures().copy(*tex);
  a.mat().main_texture = copy;
  draw();
  EXPECT_EQ(gpu(), 3u);
  tex.reset();
  EXPECT_EQ(gpu(), 2u) << "the texture's copy goes with it";
  // The assets' copies stay for the session and are not counted.
  auto asset = std::make_shared<ks::Texture>(2, 2, false);
  engine->assets().put("asset", asset);
  quad({3, 0, 0}, asset);
  draw();
  EXPECT_EQ(gpu(), 3u) << "the second quad's mesh only";
  EXPECT_NE(asset->gpu().id(), 0u);
  // Ending the objects frees their copies; the frame after draws nothing of them.
  engine->scene().clear();
  copy.reset();
  EXPECT_EQ(gpu(), 0u);
  EXPECT_EQ(engine->live_counts().textures, 0u);
  // A texture that outlives the renderer frees nothing, and a new renderer makes its own:
  // the old name may be one the new renderer has given to another texture.
  engine.reset();
  open(200, 100);
  camera({0, 0, -5}, true, 2);
  for (ks::Rgba8& p : asset->pixels()) p = kGreen;
  asset->upload();
  std::vector<ks::TexturePtr> blues;
  for (int i = 0; i < 4; ++i) {
    blues.push_back(engine->textures().make(2, 2, false));  // the size of the asset
    for (ks::Rgba8& p : blues.back()->pixels()) p = kBlue;
    quad({-1.5f + static_cast<float>(i), 1, 0}, blues.back());
  }
  draw();
  quad({0, -1, 0}, asset);
  draw();
  draw();
  EXPECT_EQ(at(100, 25), kGreen);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(at(62 + 25 * i, 75), kBlue) << i;
  asset.reset();
}

TEST(MeshPrimitives, HaveMatchingAttributesAndValidIndices) {
  for (const ks::MeshPtr& m :
       {ks::make_cube_mesh(2), ks::make_quad_mesh(1, 2), ks::make_sphere_mesh(0.5f, 12, 8)}) {
    SCOPED_TRACE(m->name);
    EXPECT_EQ(m->normals.size(), m->positions.size());
    EXPECT_EQ(m->uvs.size(), m->positions.size());
    ASSERT_EQ(m->indices.size() % 3, 0u);
    for (auto i : m->indices) ASSERT_LT(i, m->positions.size());
    // Every triangle turns counter-clockwise seen from outside: its normal (by the
    // left-handed rule of the world) points along the vertex normals.
    for (std::size_t t = 0; t < m->indices.size(); t += 3) {
      const ks::Vec3 a = m->positions[m->indices[t]], b = m->positions[m->indices[t + 1]],
                     c = m->positions[m->indices[t + 2]];
      const ks::Vec3 n = -glm::cross(b - a, c - a);  // left-handed: x right, y up, z in
      if (glm::length(n) < 1e-6f) continue;          // the sphere's poles
      EXPECT_GT(glm::dot(n, m->normals[m->indices[t]]), 0) << "triangle " << t / 3;
    }
  }
  EXPECT_EQ(ks::make_cube_mesh()->positions.size(), 24u);
}

}  // namespace
}  // namespace rtest

namespace rtest {
namespace {

TEST_F(RenderFixture, MirroredObjectsStillShowTheirFaces) {
  camera({0, 0, -5}, true, 1);
  ks::MeshRenderer& q = quad({0, 0, 0});
  q.object().set_local_scale({-1, 1, 1});
  draw();
  EXPECT_EQ(at(90, 60), kGreen) << "mirrored: the right half of the texture on the left";
}

TEST(ObjMesh, ReadsFacesAndRejectsBadFiles) {
  const std::string dir = testing::TempDir();
  struct Case {
    std::string text;
    std::size_t triangles;  // 0: must fail
    const char* error;      // part of the message
  };
  // One face of `corners` corners on three points: corners - 2 triangles.
  auto fan = [](std::size_t corners) {
    std::string f = "v 0 0 0\nv 1 0 0\nv 1 1 0\nf";
    for (std::size_t k = 0; k < corners; ++k) f += k % 3 == 0 ? " 1" : k % 3 == 1 ? " 2" : " 3";
    return f + "\n";
  };
  const Case cases[] = {
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 -1\nf 1/1/1 2/1/1 3/1/1 4/1/1\n", 2, ""},
      {"# a comment\nv 0 0 0\nv 1 0 0\nv 1 1 0\nf -3 -2 -1\n", 1, ""},
      {"v 0 0 0\nv 1 0 0\nf 1 2 3\n", 0, ":3: index 3 out of range"},
      {"v 0 0 0\nv 1 0 x\n", 0, ":2: expected three numbers"},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2\n", 0, "three corners"},
      {"v 0 0 0\n", 0, "no faces"},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1/a 2 3\n", 0, "bad index"},
      // Face corners are bounded (the game's meshes have at most 864).
      {fan(65536), 65534, ""},
      {fan(65537), 0, ":4: more than 65536 face corners"},
      {fan(100000), 0, ":4: more than 65536 face corners"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    const std::string file = dir + "m" + std::to_string(i++) + ".obj";
    std::ofstream(file) << c.text;
    if (c.triangles > 0) {
      const ks::MeshPtr m = ks::load_obj_mesh(file, "m");
      EXPECT_EQ(m->triangle_count(), c.triangles);
      EXPECT_EQ(m->uvs.empty(), c.text.find("vt") == std::string::npos);
    } else {
      try {
        ks::load_obj_mesh(file, "m");
        ADD_FAILURE() << "no error";
      } catch (const ks::AssetError& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    }
  }
  EXPECT_THROW(ks::load_obj_mesh(dir + "missing.obj", "x"), ks::AssetError);
  // A FIFO is refused without being opened for reading, which would wait for a writer.
  const std::string fifo = dir + "fifo.obj";
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  try {
    ks::load_obj_mesh(fifo, "m");
    ADD_FAILURE() << "no error";
  } catch (const ks::AssetError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read mesh file " + fifo + ": not a regular file");
  }
  std::filesystem::remove(fifo);
}

}  // namespace
}  // namespace rtest

namespace rtest {
namespace {

// A window (here on the offscreen driver, so it runs without a display): the screen is
// the window's drawable size, and frames are copied to the window and swapped.
TEST_F(RenderFixture, WindowedFramesUseTheDrawableSize) {
  ks::EngineConfig cfg;
  engine = std::make_unique<ks::Engine>(cfg);
  ks::WindowOptions opt;
  opt.width = 270;
  opt.height = 480;
  opt.vsync = false;
  renderer = &ks::attach_renderer(*engine, opt);
  int w = 0, h = 0;
  renderer->window().drawable_size(w, h);
  ASSERT_GT(w, 0);
  EXPECT_EQ(engine->screen_width(), w);
  EXPECT_EQ(engine->screen_height(), h);
  camera({0, 0, -5}, true, 1);
  draw();
  EXPECT_EQ(frame.width(), w);
  EXPECT_EQ(at(1, 1), kRed);
}

}  // namespace
}  // namespace rtest
