#include "setup/setup_record.h"

#include <algorithm>
#include <span>

#include "host/dos.h"
#include "host/setup_read.h"

namespace orvane::setup {

namespace R = SetupRecord;

namespace {

// The setup program looks at the tags R to K only, then at T.
constexpr std::size_t kSetupTags = R::tag_offset(R::kKeyboard) / 2 + 1;

constexpr bool is_sound(char c) { return c == R::SOUND_ON || c == R::SOUND_OFF; }
constexpr bool is_keyboard(char c) { return c == R::KEYS_QWERTY || c == R::KEYS_AZERTY || c == R::KEYS_QWERTZ; }
constexpr bool is_cd_class(char c) { return c >= R::CD_2X && c <= R::CD_16X; }

}  // namespace

bool record_valid_for_setup(std::string_view file) {
    return R::tags_match(file, kSetupTags) && file[R::tag_offset(R::kRenderer)] == 'T' && is_sound(file[R::kSound]) &&
           is_keyboard(file[R::kKeyboard]);
}

std::optional<SetupChoices> read_record(std::string_view file) {
    if (!record_valid_for_setup(file)) return std::nullopt;
    SetupChoices c;
    c.sound = file[R::kSound];
    c.gamepad = file[R::kGamepad] != R::GAMEPAD_OFF;
    c.keyboard = file[R::kKeyboard];
    const auto row = std::find(kRendererRows.begin(), kRendererRows.end(), file[R::kRenderer]);
    c.renderer_row = row == kRendererRows.end() ? kFallbackRow : static_cast<std::uint8_t>(row - kRendererRows.begin());
    // The dialog has no button for another class and checks 8X instead.
    c.cd_class = is_cd_class(file[R::kCdClass]) ? file[R::kCdClass] : R::CD_8X;
    return c;
}

std::optional<R::Bytes> write_record(const SetupChoices& c) {
    if (!is_sound(c.sound) || !is_keyboard(c.keyboard) || c.renderer_row >= kRendererRows.size() ||
        !is_cd_class(c.cd_class))
        return std::nullopt;
    R::Bytes b;
    std::copy(R::kTemplate.begin(), R::kTemplate.end(), b.begin());
    b[R::kSound] = c.sound;
    b[R::kGamepad] = c.gamepad ? R::GAMEPAD_ON : R::GAMEPAD_OFF;
    b[R::kKeyboard] = c.keyboard;
    b[R::kRenderer] = kRendererRows[c.renderer_row];
    b[R::kCdClass] = c.cd_class;
    return b;
}

std::optional<SetupChoices> load_record(host::FileService& files) {
    const std::optional<std::string> file = host::read_setup_file(files);
    if (!file) return std::nullopt;
    return read_record(*file);
}

bool save_record(host::FileService& files, const SetupChoices& c) {
    const std::optional<R::Bytes> b = write_record(c);
    if (!b) return false;
    // Replaced whole or not at all: a half-written record would leave the
    // game reading a configuration nobody chose.
    return files.replace_file(R::kFile, std::span(reinterpret_cast<const std::uint8_t*>(b->data()), b->size()));
}

}  // namespace orvane::setup
