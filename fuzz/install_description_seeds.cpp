// The install-description target's starting corpus: a whole "start.ins" in
// CR LF lines, one with LF lines and long values, lists without a closing
// line, zero bytes, and files that end inside a tag or a line.
#include <string>
#include <vector>

#include "fuzz/harness.h"

namespace {

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

int main(int argc, char** argv) {
    orvane::fuzz::Seeds seeds(argc, argv);
    if (!seeds) return 2;
    seeds.put(bytes("[NAME]\r\nMini Game\r\n[VERSION]\r\n1.0\r\n[EXE]\r\ngame.exe\r\n[DIR]\r\nC:\\GAMES\\MINI\r\n"
                    "[UNINSTALL]\r\n_setup /u /d\r\n[MINI]\r\ngame.exe\r\n*.dat\r\nsave.sav?\r\n[NORM]\r\n*.*\r\n"
                    "[MAXI]\r\n*.*\r\nmovie.fli\r\n[END]\r\n"));
    seeds.put(bytes("[NAME]\n" + std::string(100, 'n') + "\n[VERSION]\n" + std::string(30, 'v') + "\n[EXE]\n" +
                    std::string(250, 'e') + "\n[DIR]\n" + std::string(90, 'd') + "\n[MINI]\na\nb"));
    seeds.put(bytes(std::string("[NAME]\r\n\0zero\r\n[MINI]\r\nx\0y\r\n\0\r\n", 31)));
    seeds.put(bytes("[MAXI]\r\n*.*\r\n[NAM"));
    seeds.put(bytes("[NAMES]\r\n..\r\n[EXE]\r\n..\\x.exe\r\n[VERSION]\r"));
    seeds.put(bytes(""));
    return 0;
}
