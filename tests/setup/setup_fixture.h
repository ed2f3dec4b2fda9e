// A setup program in a temporary directory, with stand-ins for the
// machine: boxes are recorded and answered from a list, the wave probe,
// the memory size, the CD test and the 3-D probe answer what the test
// says, and the end of the process is an exception.
#pragma once

#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "setup/setup_program.h"

namespace orvane::setup::test {

struct Exited {
    int code;
};

struct TempDir {
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "orvane_setup_XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

inline void put(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string text_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct SetupFixture {
    SetupFixture() {
        cd = dir.path / "cd";
        game = dir.path / "game";
        std::filesystem::create_directories(cd);
        std::filesystem::create_directories(game);
        s.own_dir = cd;
        s.current = cd;
        s.keys = platform::KeyStore(dir.path / "config" / "orvane" / "keys");
        s.services.box = [this](const Box& b) {
            boxes.push_back(b);
            if (answers.empty()) return b.buttons == BoxButtons::YesNo ? int{IDNO} : int{IDOK};
            const int a = answers.front();
            answers.pop_front();
            return a;
        };
        s.services.wave_probe = [this] { return wave; };
        s.services.physical_memory = [this] { return memory; };
        s.services.measure_cd_speed = [this] {
            ++cd_measured;
            return cd_class;
        };
        s.services.probe_3dfx = [this] {
            ++probed;
            return probe;
        };
        s.services.exit = [](int code) { throw Exited{code}; };
    }

    // A "start.ins" on the CD.
    void install_file(const std::string& name = "Mini", const std::string& version = "1.0",
                      const std::string& exe = "game.exe") const {
        put(cd / "start.ins", "[NAME]\r\n" + name + "\r\n[VERSION]\r\n" + version + "\r\n[EXE]\r\n" + exe +
                                  "\r\n[DIR]\r\nC:\\GAME\r\n[UNINSTALL]\r\n_setup /u /d\r\n[MINI]\r\n" + exe +
                                  "\r\n[END]\r\n");
    }

    // The App Paths entry of an installed game.
    void installed(const std::string& exe = "game.exe") {
        ASSERT_TRUE(s.keys.update([&](platform::KeyTree& t) {
            t.create_key(app_paths_key(exe));
            t.set_value(app_paths_key(exe), "", (game / exe).string());
            return true;
        }));
    }

    TempDir dir;
    std::filesystem::path cd, game;
    SetupProgram s;
    std::vector<Box> boxes;
    std::deque<int> answers;
    host::WaveProbe wave = host::WaveProbe::Stereo16;
    std::uint64_t memory = 64u << 20;
    int cd_class = 3, cd_measured = 0;
    int probe = 2, probed = 0;
};

}  // namespace orvane::setup::test
