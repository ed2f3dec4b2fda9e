// The screen copies between the work screen and the display, the page flip
// and a 2-D screen's background clear, in either program's pixel format.
#pragma once

#include <cstdint>

namespace orvane {

struct Kernel;

// The current rectangle to the display, with the pointer shown in it.
template <class Pixel>
void blit_present_rect_as(Kernel& k);
// The current rectangle from the display back into the work screen.
template <class Pixel>
void blit_copy_rect_as(Kernel& k);
// Fills the current rectangle of the work screen; the 16-bit screen's back
// end clears for itself, so that form does nothing.
template <class Pixel>
void g3_clear_background_as(Kernel& k, std::uint8_t colour);

void blit_present_rect(Kernel& k);
void blit_copy_rect(Kernel& k);
void blit_flip(Kernel& k);
void g3_clear_background(Kernel& k, std::uint8_t colour);

}  // namespace orvane
