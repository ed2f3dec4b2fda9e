/*
 * One mutex keeps register writes and rendering apart; the index latched by one port write directs
 * the data writes that follow it.
 */
#include "platform/fm_chip.h"

#include <adplug/emuopl.h>

namespace orvane::platform {

FmChip::FmChip(std::uint32_t rate) : opl_(std::make_unique<CEmuopl>(static_cast<int>(rate), true, true)) {
    opl_->init();
}

FmChip::~FmChip() = default;

void FmChip::out(std::uint16_t port, std::uint8_t value) {
    std::lock_guard g(lock_);
    if (port == 0x388) {
        index_ = value;
    } else if (port == 0x389) {
        opl_->write(index_, value);
        used_ = true;
    }
}

std::uint8_t FmChip::in(std::uint16_t) const { return 0; }

bool FmChip::render(std::span<std::int16_t> frames) {
    std::lock_guard g(lock_);
    if (!used_) return false;
    // The span counts samples, two to a frame, so 1024 samples ask for 512 frames.
    opl_->update(frames.data(), static_cast<int>(frames.size() / 2));
    return true;
}

}  // namespace orvane::platform
