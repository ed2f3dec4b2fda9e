// The movie player.
#pragma once

namespace orvane {

struct Kernel;

// Reads ahead into the movie's ring within its budget; the sound system
// calls it with the movie stream's answer while that stream is full.
void fli_stream_fill(Kernel& k, int answer);

}  // namespace orvane
