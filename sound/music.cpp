// No module plays in this version: the player has no channels to set up and
// nothing to step.
#include "sound/music.h"

namespace orvane {

void mus_init(Kernel&) {}
void mus_tick(Kernel&) {}

}  // namespace orvane
