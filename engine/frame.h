// The 3-D frame of one screen: begun (the depth buckets emptied, the camera
// set), its scene's objects filed as polygons, and the polygons handed to
// the back end far to near.
#pragma once

#include "engine/flush.h"
#include "kernel/memory.h"

namespace orvane {

struct Kernel;

void g3_begin_frame(Kernel& k, Addr screen);
void g3_draw_scene_object(Kernel& k, Addr obj, Addr screen);

}  // namespace orvane
