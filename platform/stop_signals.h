// SIGINT and SIGTERM as a request to end the program: the first one is
// kept for the main thread, which ends the game through its normal
// shutdown; a second one ends the process at once. SDL's own handlers
// (which turn them into a quit event that only a running message pump
// would read) are not installed.
#pragma once

#include <atomic>

namespace orvane::platform {

// Before any SDL subsystem starts.
void stop_signals_install();
// The signal that asked to end, 0 none.
int stop_signal();
// The same, for code that only reads a flag (the kernel's frame loop).
const std::atomic<int>& stop_flag();
// The exit status of a program that ended on `signal`: 128 + its number,
// as a shell reports a process that a signal ended.
int stop_status(int signal);

}  // namespace orvane::platform
