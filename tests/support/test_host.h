// The headless host for tests: it owns the game memory block and the screen
// buffers, advances the timer by hand and answers error reports as told.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/dos.h"
#include "kernel/kernel.h"

namespace orvane::test {

class TestHost : public KernelHost {
public:
    // Every `spins_per_tick` busy-wait steps the timer ticks once.
    explicit TestHost(std::uint32_t spins_per_tick = 4) : spins_per_tick_(spins_per_tick) {}

    void attach(Kernel& k) { kernel_ = &k; }

    void spin() override;
    void log(std::string_view line) override { log_.emplace_back(line); }
    ErrorAnswer error_answer(KernelError n) override;
    std::int32_t dos(Memory& mem, std::uint8_t code, std::uint8_t mode, std::int32_t handle, std::uint32_t count,
                     std::uint32_t ptr) override {
        return files._Wdos(mem, code, mode, handle, count, ptr);
    }

    // Answers for the next error reports, oldest first; Enter when empty.
    void answer(ErrorAnswer a) { answers_.push_back(a); }

    // The real file service, on directories the test chooses.
    host::FileService files;
    std::vector<std::string> log_;
    std::vector<KernelError> errors_;
    std::uint64_t spins_ = 0;
    std::uint32_t spins_per_tick_;

private:
    Kernel* kernel_ = nullptr;
    std::deque<ErrorAnswer> answers_;
};

// A kernel on a test host with a game memory block and a logical screen.
struct TestKernel {
    static constexpr std::uint32_t kDefaultBlock = 6'600'000;

    explicit TestKernel(std::uint32_t block_size = kDefaultBlock, std::uint32_t spins_per_tick = 4);

    // Runs the kernel's start-up with the given mode and stops it before the
    // frame loop, without loading "main" unless a load hook is set; returns
    // run_n's result.
    int start(std::uint32_t run_mode = 1, std::uint32_t pitch = 1920);
    // Runs the whole kernel: "main" from the game directory, then `frames`
    // frames.
    int run(std::int64_t frames, std::uint32_t run_mode = 1, std::uint32_t pitch = 1920);
    // After start() or run(): n more frames; false when the kernel left.
    bool step(int n = 1);

    TestHost host;
    Kernel k;
    Addr block = 0;
    std::uint32_t block_size = 0;
    Addr screen = 0;
};

}  // namespace orvane::test
