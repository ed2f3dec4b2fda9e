// CD audio as the scripts command it.
#pragma once

#include <cstdint>

namespace orvane {

struct Kernel;

// The CdCommand codes.
inline constexpr std::int32_t CDCMD_NTRACKS = 0, CDCMD_TRACK = 1, CDCMD_PLAY = 2, CDCMD_STOP = 3, CDCMD_PAUSE = 4,
                              CDCMD_FORWARD = 5, CDCMD_BACKWARD = 6, CDCMD_DUREE = 7, CDCMD_STATUS = 8;

// The command's answer; 0 when it was refused.
std::int32_t cd_command(Kernel& k, std::int32_t command, std::int32_t a, std::int32_t b);
// Before a read from the CD: a playing track stops.
void cd_stop_for_read(Kernel& k);

}  // namespace orvane
