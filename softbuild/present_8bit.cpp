// The software build's screen copies: they move palette indexes.
#include "host/present.h"
#include "softbuild/soft.h"

namespace orvane {

void blit_present_rect_8bit(Kernel& k) { blit_present_rect_as<std::uint8_t>(k); }

void blit_copy_rect_8bit(Kernel& k) { blit_copy_rect_as<std::uint8_t>(k); }

void blit_flip_8bit(Kernel& k) { blit_flip_as<std::uint8_t>(k); }

}  // namespace orvane
