// The matrix cache between frames and the culling spheres: the cache is not
// kept between frames in this version; the smallest sphere radius is the
// threshold the chain flags of a put are set against.
#include "engine/matrix.h"
#include "engine/matrix_state.h"
#include "kernel/kernel.h"

namespace orvane {

std::unique_ptr<MatrixCache> mtx_new_state() { return std::make_unique<MatrixCache>(); }

void mtx_set_frame_cache(Kernel& k, bool) {
    constexpr std::string_view line = "the transform cache between frames has no effect in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

void mtx_set_min_sphere_radius(Kernel& k, std::int32_t radius) { k.mtx->min_sphere_radius = radius; }

}  // namespace orvane
