// orvane-headless: plays a game directory on the test host, without a window.
//   orvane-headless GAME_DIR [--cd DIR] [--frames N] [--ticks K] [--globals FILE] [--errors enter|esc]
// Every kernel error report goes to standard error on one line; the run ends
// when the frames run out or the kernel leaves, and standard output ends
// with "frames: N stopped: frames" or "frames: N stopped: left".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/program.h"
#include "kernel/vm.h"
#include "softbuild/soft.h"
#include "tests/support/test_host.h"

namespace {

using namespace orvane;

int g_ticks_per_frame = 1;

void advance_clock(Kernel& k) {
    for (int i = 0; i < g_ticks_per_frame; ++i) vm_timer_tick(k);
}

// The report's first log line, "Error N:message", as one line of standard
// error with the program, the handle and the code position.
class HeadlessHost : public test::TestHost {
public:
    void log(std::string_view line) override {
        test::TestHost::log(line);
        if (kernel_ == nullptr) return;
        if (!line.starts_with("Error ")) {
            std::cerr << line << "\n";
            return;
        }
        const std::size_t colon = line.find(':');
        const int n = std::atoi(std::string(line.substr(6, colon - 6)).c_str());
        char head[32];
        std::snprintf(head, sizeof head, "Error 0x%02X ", static_cast<unsigned>(n));
        std::string out = head;
        out += colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1));
        const Kernel& k = *kernel_;
        if (k.cur_entity != 0) {
            const Addr ctx = mem_object(k, k.cur_entity);
            std::string name;
            for (int i = 0; i < 8; ++i) {
                const std::uint8_t c = k.mem.u8(ctx + Entity::kOwnName + i);
                if (c == 0) break;
                name.push_back(static_cast<char>(c));
            }
            const Addr prog = k.mem.get(ctx, Entity::program);
            char tail[96];
            std::snprintf(tail, sizeof tail, " program=%s handle=%u pos=0x%X", name.c_str(),
                          static_cast<unsigned>(k.cur_entity - k.arena.table), static_cast<unsigned>(k.pc - prog));
            out += tail;
        } else {
            out += " program=????? handle=?????";
        }
        std::cerr << out << "\n";
    }
    void watch(const Kernel& k) { kernel_ = &k; }

private:
    const Kernel* kernel_ = nullptr;
};

int usage() {
    std::cerr << "usage: orvane-headless GAME_DIR [--cd DIR] [--frames N] [--ticks K] [--globals FILE] "
                 "[--errors enter|esc]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string game = argv[1], cd, globals;
    long long frames = 100;
    bool esc = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--cd" && more) cd = argv[++i];
        else if (a == "--frames" && more) frames = std::atoll(argv[++i]);
        else if (a == "--ticks" && more) g_ticks_per_frame = std::atoi(argv[++i]);
        else if (a == "--globals" && more) globals = argv[++i];
        else if (a == "--errors" && more) {
            const std::string v = argv[++i];
            if (v != "enter" && v != "esc") return usage();
            esc = v == "esc";
        } else {
            return usage();
        }
    }
    if (frames < 0 || g_ticks_per_frame < 0) return usage();

    static HeadlessHost host;
    Kernel k(host.services(), soft_variant());
    host.attach(k);
    host.watch(k);
    host.files.set_game_dir(game);
    if (!cd.empty()) host.files.set_cd_dir(cd);
    if (esc)
        for (int i = 0; i < 64; ++i) host.answer(ErrorAnswer::Esc);

    init_n(0, 0, 0, 0);
    const std::uint32_t block_size = 6'600'000;
    const Addr block = k.mem.map(block_size, "game memory block");
    const Addr screen = k.mem.map(640 * 480 * 2, "logical screen");
    k.on_frame_end = advance_clock;
    k.frame_limit = frames;
    run_n(k, block, block_size, screen, 1, 1920);

    if (k.main_ctx == 0) {
        // "main" could not be loaded: the report says why.
        std::string why = "main could not be loaded";
        for (const std::string& l : host.log_)
            if (l.starts_with("Error ")) why = l;
        std::cerr << "orvane-headless: " << why << "\n";
        return 1;
    }
    if (!globals.empty()) {
        const Addr prog = k.mem.get(k.main_ctx, Entity::program);
        const std::uint32_t size = k.mem.get(prog, Program::var_size);
        std::ofstream out(globals, std::ios::binary);
        const auto bytes = k.mem.bytes(k.main_ctx, size);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::cerr << "orvane-headless: cannot write " << globals << "\n";
            return 1;
        }
    }
    const bool ran_out = k.frame_limit == 0 && static_cast<long long>(k.frame_count) == frames;
    std::cout << "frames: " << k.frame_count << " stopped: " << (ran_out ? "frames" : "left") << std::endl;
    return 0;
}
