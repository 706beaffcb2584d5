// Built-in meshes. Texture coordinates follow the textures' row order: v = 0 at the top
// edge of each face (row 0 of a texture is its top row), so pictures show upright.
// Triangles are counter-clockwise seen from outside, with x right and y up.
#include <cmath>
#include <numbers>

#include "engine/mesh.h"

namespace ks {

MeshPtr make_quad_mesh(float width, float height) {
  auto m = std::make_shared<Mesh>();
  m->name = "quad";
  const float x = width * 0.5f, y = height * 0.5f;
  m->positions = {{-x, -y, 0}, {x, -y, 0}, {x, y, 0}, {-x, y, 0}};
  m->normals.assign(4, Vec3(0, 0, -1));
  m->uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  m->indices = {0, 1, 2, 0, 2, 3};
  return m;
}

MeshPtr make_cube_mesh(float size) {
  auto m = std::make_shared<Mesh>();
  m->name = "cube";
  const float h = size * 0.5f;
  // Each face: its outward normal, and the directions of "right" and "up" on it as seen
  // from outside.
  struct Face {
    Vec3 n, right, up;
  };
  const Face faces[6] = {
      {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},   // front (facing a camera that looks along +z)
      {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},   // back
      {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},    // right
      {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  // left
      {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},    // top
      {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},  // bottom
  };
  for (const Face& f : faces) {
    const auto base = static_cast<std::uint32_t>(m->positions.size());
    const Vec3 c = f.n * h;
    m->positions.push_back(c - f.right * h - f.up * h);
    m->positions.push_back(c + f.right * h - f.up * h);
    m->positions.push_back(c + f.right * h + f.up * h);
    m->positions.push_back(c - f.right * h + f.up * h);
    for (int i = 0; i < 4; ++i) m->normals.push_back(f.n);
    m->uvs.insert(m->uvs.end(), {{0, 1}, {1, 1}, {1, 0}, {0, 0}});
    m->indices.insert(m->indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  return m;
}

MeshPtr make_sphere_mesh(float radius, int segments, int rings) {
  auto m = std::make_shared<Mesh>();
  m->name = "sphere";
  segments = segments < 3 ? 3 : segments;
  rings = rings < 2 ? 2 : rings;
  const float pi = std::numbers::pi_v<float>;
  for (int r = 0; r <= rings; ++r) {
    const float v = static_cast<float>(r) / static_cast<float>(rings);  // 0 at the top
    const float theta = v * pi;
    for (int s = 0; s <= segments; ++s) {
      const float u = static_cast<float>(s) / static_cast<float>(segments);
      const float phi = u * 2.0f * pi;
      const Vec3 n(std::sin(theta) * std::sin(phi), std::cos(theta),
                   -std::sin(theta) * std::cos(phi));
      m->positions.push_back(n * radius);
      m->normals.push_back(n);
      m->uvs.push_back({u, v});
    }
  }
  const auto row = static_cast<std::uint32_t>(segments + 1);
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const auto a = static_cast<std::uint32_t>(r) * row + static_cast<std::uint32_t>(s);
      const auto b = a + row;
      m->indices.insert(m->indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  return m;
}

}  // namespace ks
