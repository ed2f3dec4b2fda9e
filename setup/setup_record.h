// The setup program's side of "_start.stp" (host/setup_file.h holds its
// layout): the dialog's choices, and the rule by which the setup program
// counts a record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "host/setup_file.h"

namespace orvane {

namespace host {
class FileService;
}


namespace setup {

// The renderer characters of the configuration dialog's three offered rows,
// in row order: DirectX 3D, 3Dfx (Glide), DirectX software emulation.
inline constexpr std::array<char, 3> kRendererRows = {'8', '3', '1'};
// The row a record's character selects when no offered row carries it.
inline constexpr std::uint8_t kFallbackRow = 2;

// What the configuration dialog lets the user choose, as the setup program
// means it.
struct SetupChoices {
    char sound = SetupRecord::SOUND_ON;        // SOUND_ON or SOUND_OFF
    bool gamepad = true;
    char keyboard = SetupRecord::KEYS_QWERTY;  // KEYS_*
    std::uint8_t renderer_row = kFallbackRow;  // index into kRendererRows
    char cd_class = SetupRecord::CD_8X;        // CD_2X .. CD_16X

    bool operator==(const SetupChoices&) const = default;
};

// The setup program's rule: tags R to K in place, T at offset 14, a sound
// value of 'N' or 'S' and a keyboard value of 'A', 'Q' or 'Z'. The C tag
// and the CD value are not examined.
bool record_valid_for_setup(std::string_view file);

// The choices a record gives the dialog, or none when the record does not
// count. Only the first 18 bytes are looked at.
std::optional<SetupChoices> read_record(std::string_view file);

// The template with the five chosen values set; none when a choice is one
// the dialog cannot make, so that such a record is never written.
std::optional<SetupRecord::Bytes> write_record(const SetupChoices& c);

// The same through the file service, in its game directory.
std::optional<SetupChoices> load_record(host::FileService& files);
bool save_record(host::FileService& files, const SetupChoices& c);

}  // namespace setup
}  // namespace orvane
