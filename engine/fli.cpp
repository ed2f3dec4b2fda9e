// No movie plays in this version: there is no file to read ahead.
#include "engine/fli.h"

namespace orvane {

void fli_stream_fill(Kernel&, int) {}

}  // namespace orvane
