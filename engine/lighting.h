// The lighting tables of the 3-D pipeline.
#pragma once

#include <cstdint>

namespace orvane {

struct Kernel;

// Rebuilds the depth factors and colour tables from a screen's fog.
void g3_set_lighting_params(Kernel& k, std::uint32_t screen);

}  // namespace orvane
