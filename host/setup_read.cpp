/*
 * Turns the setup record into the game's settings. The file's first bytes are read, copied into a
 * SetupBuffer and judged valid or not, and the sound value is settled against the wave probe; the
 * functions after that decode the buffer's other values without touching the file again.
 */
#include "host/setup_read.h"

#include <algorithm>
#include <array>
#include <string>

#include "host/dos.h"

namespace orvane::host {

namespace R = SetupRecord;

bool record_valid_for_game(std::string_view file) {
    // The tag check also refuses files under 18 bytes, so it must come before the indexing.
    if (!R::tags_match(file, R::kPairs)) return false;
    const char s = file[SETUP_SON];
    return s == R::SOUND_MONO8 || s == R::SOUND_OFF || s == R::SOUND_ON;
}

SetupBuffer setup_buffer_from(std::optional<std::string_view> file, WaveProbe wave) {
    SetupBuffer b;
    if (file) std::copy_n(file->begin(), std::min(file->size(), R::kSize), b.bytes.begin());
    if (file && record_valid_for_game(*file)) {
        b.valid = true;
        // The probe can only lower a valid record's sound: 'S' becomes 'B' on a Mono8 device,
        // while 'N' stays 'N' even on Stereo16.
        if (wave == WaveProbe::None)
            b.bytes[SETUP_SON] = R::SOUND_OFF;
        else if (wave == WaveProbe::Mono8 && b.sound() == R::SOUND_ON)
            b.bytes[SETUP_SON] = R::SOUND_MONO8;
        return b;
    }
    // Without a valid record the probe alone picks the sound. The bytes copied above stay, so the
    // key layout is still taken from them.
    switch (wave) {
        case WaveProbe::None: b.bytes[SETUP_SON] = R::SOUND_OFF; break;
        case WaveProbe::Mono8: b.bytes[SETUP_SON] = R::SOUND_MONO8; break;
        case WaveProbe::Stereo16: b.bytes[SETUP_SON] = R::SOUND_ON; break;
    }
    return b;
}

std::optional<std::string> read_setup_file(FileService& files) {
    // Only the game directory's record counts (an open for reading would
    // fall back to the CD), and only its first bytes are read: whatever
    // stands under that name, nothing more is taken in.
    if (!FileService::resolve(files.game_dir(), R::kFile, true)) return std::nullopt;
    const std::int32_t h = files.open(R::kFile, 0);
    if (h < 0) return std::nullopt;
    std::array<std::uint8_t, 64> buf{};
    const std::int32_t n = files.read(h, buf);
    files.close(h);
    if (n < 0) return std::nullopt;
    return std::string(buf.begin(), buf.begin() + n);
}

SetupBuffer setup_buffer_load(FileService& files, WaveProbe wave) {
    const std::optional<std::string> file = read_setup_file(files);
    if (!file) return setup_buffer_from(std::nullopt, wave);
    return setup_buffer_from(std::string_view(*file), wave);
}

std::uint8_t setup_key_layout(const SetupBuffer& b) {
    switch (b.bytes[R::kKeyboard]) {
        case R::KEYS_AZERTY: return 1;
        case R::KEYS_QWERTZ: return 2;
        default: return 0;
    }
}

std::int32_t setup_cd_class(const SetupBuffer& b) {
    if (!b.valid) return -1;
    switch (b.bytes[R::kCdClass]) {
        case R::CD_2X: return 0;
        case R::CD_8X: return 2;
        case R::CD_16X: return 3;
        default: return 1;  // '2' and anything the setup program never writes
    }
}

LaunchEffect setup_launch(const SetupBuffer& b) {
    if (!b.valid) return {};
    const char c = b.bytes[R::kRenderer];
    if (c == '0') return {"", '0', false};
    // '5' gives index 3, "_hwd.exe"; '1' falls through to the defaults.
    if (c >= '2' && c <= R::RENDERER_LAST) return {kAcceleratedBuilds[static_cast<std::size_t>(c - '2')], '1', true};
    return {};
}

// Each bound belongs to the slower class: 30 ticks are about 510 ms, some 588,000 bytes a second,
// so class 1.
std::int32_t speed_class(std::uint32_t ticks) {
    if (ticks >= 58) return 0;
    if (ticks >= 28) return 1;
    if (ticks >= 13) return 2;
    return 3;
}

}  // namespace orvane::host
