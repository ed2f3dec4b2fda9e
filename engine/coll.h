// Collision geometry: whether a probe sphere, where it stands or along the
// last step, touches another object's sphere or the faces of a model.
#pragma once

#include <cstdint>

#include "core/memory.h"
#include "engine/coll_state.h"
#include "engine/matrix.h"

namespace orvane {

struct MatrixCache;

// Sets the back vector with its squared length and root (whole units).
void coll_set_back(CollParams& p, const MtxPoint& back);

struct CollObjectSphere {
    MtxPoint centre{};  // world 26.6
    CollVec start{};    // whole units: where the centre was before the step (the centre without a step)
};
CollObjectSphere coll_object_sphere(Memory& mem, MatrixCache& mc, const CollParams& p, Addr probe);

// A probe against a volume's sphere, or against a shape's model faces; on a
// hit the state's contact record is filled.
bool coll_test_objects(Memory& mem, MatrixCache& mc, CollState& s, Addr probe, Addr target);
bool coll_test_sphere_model(Memory& mem, MatrixCache& mc, CollState& s, Addr probe, Addr target);

// The face searches, on the work state coll_test_sphere_model prepared.
bool coll_test_grid_model(const Memory& mem, CollState& s);
bool coll_test_room_model(const Memory& mem, CollState& s);
// One face by its index; `normal_sign` -1 tests it from its back.
bool coll_test_face(const Memory& mem, CollState& s, std::uint32_t face, int normal_sign = 1);

// The nearest part of a triangle (A, B, K) to a sphere centre C whose
// plane point is P: COLL_NONE, COLL_EDGE (edge or corner) or COLL_FACE.
struct CollTriangle {
    int kind = COLL_NONE;
    CollVec surface{}, contact{};
};
// `m` and `l2` project an edge contact onto the step; l2 0 leaves it at C.
CollTriangle coll_triangle_contact(const CollVec& a, const CollVec& b, const CollVec& k, const CollVec& p,
                                   const CollVec& c, std::int64_t r2, const CollVec& m, bool swept);
CollTriangle coll_triangle_contact_a(const Memory& mem, const CollState& s, Addr face, const CollVec& p);
CollTriangle coll_triangle_contact_b(const Memory& mem, const CollState& s, Addr face, const CollVec& p);

// Edge E0 to E1: the step t (4096 = E1) of the point nearest to C, 0 or
// 4096 when that point lies at or past an end; between the ends the point
// itself and whether it lies within the radius.
struct CollEdge {
    std::int64_t t = 0;
    CollVec q{};
    bool within = false;  // |Q - C|² <= r2
};
CollEdge coll_edge_nearest(const CollVec& e0, const CollVec& e1, const CollVec& c, std::int64_t r2);
// True when the corner lies strictly within the radius.
bool coll_vertex_distance(const CollVec& v, const CollVec& c, std::int64_t r2);
// The point of the step from C along M nearest to a surface point.
CollVec coll_project_on_sweep(const CollVec& c, const CollVec& m, const CollVec& surface);
// The direction along a face's texture: toward growing u (detail 0x20) or
// along -v (0x40).
CollVec coll_texture_direction(const Memory& mem, const CollState& s, Addr face);

}  // namespace orvane
