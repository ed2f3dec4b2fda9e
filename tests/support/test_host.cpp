#include "tests/support/test_host.h"

#include "kernel/vm.h"

namespace orvane::test {

void TestHost::spin() {
    ++spins_;
    if (kernel_ && spins_per_tick_ != 0 && spins_ % spins_per_tick_ == 0) vm_timer_tick(*kernel_);
}

ErrorAnswer TestHost::error_answer(KernelError n) {
    errors_.push_back(n);
    if (answers_.empty()) return ErrorAnswer::Enter;
    const ErrorAnswer a = answers_.front();
    answers_.pop_front();
    return a;
}

TestKernel::TestKernel(std::uint32_t size, std::uint32_t spins_per_tick) : host(spins_per_tick), k(host) {
    host.attach(k);
    block = k.mem.map(size, "game memory block");
    block_size = size;
    screen = k.mem.map(640 * 480 * 2, "logical screen");
}

int TestKernel::start(std::uint32_t run_mode, std::uint32_t pitch) {
    const auto hook = k.load_main;
    if (!hook) k.load_main = [](Kernel&) {};
    k.frame_limit = 0;
    const int r = run_n(k, block, block_size, screen, run_mode, pitch);
    k.load_main = hook;
    return r;
}

bool TestKernel::step(int n) {
    k.frame_limit = -1;
    try {
        for (int i = 0; i < n; ++i) vm_frame(k);
    } catch (const VmAbort&) {
        return false;
    }
    return true;
}

int TestKernel::run(std::int64_t frames, std::uint32_t run_mode, std::uint32_t pitch) {
    k.load_main = nullptr;
    k.frame_limit = frames;
    return run_n(k, block, block_size, screen, run_mode, pitch);
}

}  // namespace orvane::test
