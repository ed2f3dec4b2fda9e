// The FM synthesiser behind its two I/O ports: an emulated OPL2 that takes
// the index and data writes as the card would and renders its output at
// the device's rate. Any thread may write; one renders.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

class Copl;

namespace orvane::platform {

class FmChip {
public:
    explicit FmChip(std::uint32_t rate);
    ~FmChip();
    FmChip(const FmChip&) = delete;
    FmChip& operator=(const FmChip&) = delete;

    // 0x388 selects a register, 0x389 writes it; other ports do nothing.
    void out(std::uint16_t port, std::uint8_t value);
    // The status port answers 0: the chip's timers are not kept.
    std::uint8_t in(std::uint16_t port) const;
    // Stereo frames over `frames`; false, and nothing written, before the
    // first register write.
    bool render(std::span<std::int16_t> frames);

private:
    std::mutex lock_;
    std::unique_ptr<Copl> opl_;
    std::uint8_t index_ = 0;
    bool used_ = false;
};

}  // namespace orvane::platform
