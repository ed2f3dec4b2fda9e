// The host modules that have no effect in this version, each made for its
// host. Each says so once per kernel in the log when the game starts it.
#pragma once

#include <cstdint>
#include <memory>

#include "host/program.h"

namespace orvane::host {

// The duel, in both builds.
std::unique_ptr<DuelModule> duel_placeholder(GameHost& h);

}  // namespace orvane::host
