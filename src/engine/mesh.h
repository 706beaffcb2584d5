// Triangle meshes, CPU side: what the renderer draws and what mesh colliders are built from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/gpu.h"
#include "engine/mathx.h"

namespace ks {

struct Mesh {
  std::string name;
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;           // one per position (may be empty: flat shading)
  std::vector<Vec2> uvs;               // one per position (may be empty)
  std::vector<std::uint32_t> indices;  // triangles, counter-clockwise seen from outside
  // Bumped whenever the data changes, so GPU and collider copies know to rebuild.
  std::uint64_t revision = 1;

  std::size_t triangle_count() const { return indices.size() / 3; }
  // The renderer's GPU copy (see gpu.h), freed when the mesh dies, and the revision it
  // was built from.
  GpuCopy gpu;
  std::uint64_t gpu_revision = 0;
  Mesh() = default;
  Mesh(const Mesh& o)
      : name(o.name), positions(o.positions), normals(o.normals), uvs(o.uvs), indices(o.indices) {}
  Mesh& operator=(const Mesh&) = delete;
};
using MeshPtr = std::shared_ptr<Mesh>;

// Built-in primitives, centred on the origin, with texture coordinates 0..1 on each face.
MeshPtr make_cube_mesh(float size = 1.0f);  // 24 vertices, uv 0..1 on every face
MeshPtr make_quad_mesh(float width = 1.0f, float height = 1.0f);  // in the x-y plane, facing -z
MeshPtr make_sphere_mesh(float radius = 0.5f, int segments = 24, int rings = 16);

}  // namespace ks
