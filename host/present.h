// The screen copies between the work screen and the display and the page
// flip, in either program's pixel format.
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
// The page flip, with the pointer shown on the page it shows.
template <class Pixel>
void blit_flip_as(Kernel& k);

void blit_present_rect(Kernel& k);
void blit_copy_rect(Kernel& k);
void blit_flip(Kernel& k);

}  // namespace orvane
