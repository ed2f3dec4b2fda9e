// The matrix cache between frames and the culling spheres: with the switch
// on, the display pass leaves the cache on (root first) for the queries
// until the next frame; the smallest sphere radius is the threshold the
// chain flags of a put are set against.
#include "engine/matrix.h"
#include "engine/matrix_state.h"
#include "kernel/kernel.h"

namespace orvane {

std::unique_ptr<MatrixCache> mtx_new_state() { return std::make_unique<MatrixCache>(); }

void mtx_set_frame_cache(Kernel& k, bool on) { k.mtx->between_frames = on ? 1 : 0; }

void mtx_set_min_sphere_radius(Kernel& k, std::int32_t radius) { k.mtx->min_sphere_radius = radius; }

}  // namespace orvane
