#include "host/dos.h"

namespace orvane::host {

FileService::~FileService() = default;
void FileService::set_game_dir(std::filesystem::path p) { game_dir_ = std::move(p); }
void FileService::set_cd_dir(std::filesystem::path p) { cd_dir_ = std::move(p); }
std::int32_t FileService::_Wdos(Memory&, std::uint8_t, std::uint8_t, std::int32_t, std::uint32_t, std::uint32_t) {
    return -1;
}

}  // namespace orvane::host
