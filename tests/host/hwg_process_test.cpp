// The accelerated program as a user runs it, in a game directory of its own
// under SDL's dummy drivers: ended by a signal, refusing a FIFO in place of
// a file it reads, and telling what it cannot use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/assembler.h"
#include "tests/support/program_builder.h"

extern char** environ;

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kValidRecord = "RCVVSSP4J2M1KQT8C3";

std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// _hwg started in `dir` with SDL's dummy drivers and no display, its
// standard error kept in a file beside the game directory.
class Hwg {
public:
    explicit Hwg(const fs::path& dir, std::vector<std::string> env = {}) : err_(dir.parent_path() / "stderr.txt") {
        std::vector<std::string> vars;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string v = *e;
            for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "ORVANE_ALERT=", "SDL_VIDEODRIVER=",
                                     "SDL_AUDIODRIVER=", "XDG_RUNTIME_DIR="})
                if (v.starts_with(drop)) goto dropped;
            vars.push_back(v);
        dropped:;
        }
        // The test's own settings first: the first of a name counts.
        for (std::string& v : env) vars.insert(vars.begin(), std::move(v));
        vars.push_back("SDL_VIDEODRIVER=dummy");
        vars.push_back("SDL_AUDIODRIVER=dummy");
        vars.push_back("XDG_RUNTIME_DIR=" + dir.parent_path().string());
        std::vector<char*> envp;
        for (std::string& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string program = ORVANE_HWG;
        char* argv[] = {program.data(), nullptr};
        const std::string where = dir.string(), err = err_.string();
        pid_ = fork();
        if (pid_ == 0) {
            const int in = open("/dev/null", O_RDONLY), out = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (chdir(where.c_str()) != 0 || in < 0 || out < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
    }
    ~Hwg() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The exit status (128 + the signal for one that a signal ended), or
    // -1 while it runs after `limit`.
    int wait(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (status_ < 0) {
            int ws = 0;
            const pid_t r = waitpid(pid_, &ws, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
                break;
            }
            if (std::chrono::steady_clock::now() > until) return -1;
            std::this_thread::sleep_for(5ms);
        }
        return status_;
    }
    void signal(int sig) const { kill(pid_, sig); }
    std::string err() const { return read_all(err_); }

private:
    fs::path err_;
    pid_t pid_ = -1;
    int status_ = -1;
};

class HwgRun : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path();
        game = root / "game";
        fs::create_directories(game / "cd");
    }
    void put(const fs::path& name, const std::string& bytes) const { std::ofstream(game / name, std::ios::binary) << bytes; }
    void main_of(const Asm& a) const {
        dir.write("game/main.io", ProgramImage("main").with_code(a.bytes()).with_vars(0x100).with_handles(8).build());
    }
    // The game configured as the setup program leaves it.
    void configured() const {
        put("_start.stp", kValidRecord);
        put("_start.cdp", "cd");
    }
    std::string log() const { return read_all(game / "_error.txt"); }
    // Waits until the log has `line`; false when the program ended first or
    // five seconds passed.
    bool logged(Hwg& h, const std::string& line) const {
        for (int i = 0; i < 500; ++i) {
            if (log().find(line) != std::string::npos) return true;
            if (h.wait(0ms) >= 0) return false;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Waits until the game runs its frames: the display started, and the
    // kernel's speed calibration (16 ticks) is over.
    bool running(Hwg& h) const {
        if (!logged(h, "dwColorKey")) return false;
        std::this_thread::sleep_for(600ms);
        return h.wait(0ms) < 0;
    }

    GameDir dir;
    fs::path root, game;
};

// A frame period of 3 and a main that yields for ever.
Asm idle_frames() {
    Asm a;
    a.op("vm_op_set_frame_period").e(ex::num(3));
    a.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
    return a;
}

// A main that waits for a key.
Asm key_wait() {
    Asm a;
    a.let(dst::global_int(0x80), ex::code(0x7A));
    a.op("ent_op_die");
    return a;
}

TEST_F(HwgRun, ASignalEndsTheGameWithinASecondThroughItsShutdown) {
    struct Case {
        const char* what;
        std::function<Asm()> game;
        int sig;
    } cases[] = {
        {"SIGINT between frames", idle_frames, SIGINT},
        {"SIGTERM between frames", idle_frames, SIGTERM},
        {"SIGINT while the script waits for a key", key_wait, SIGINT},
        {"SIGTERM while the script waits for a key", key_wait, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        configured();
        main_of(c.game());
        Hwg h(game);
        ASSERT_TRUE(running(h)) << h.err() << log();
        h.signal(c.sig);
        EXPECT_EQ(h.wait(1000ms), 128 + c.sig) << h.err();
        // The shutdown ran: the kernel's last line is the log's last, whole.
        const std::string l = log();
        EXPECT_NE(l.find("kernel left after frames: "), std::string::npos) << l;
        EXPECT_TRUE(l.ends_with("\n\r")) << l;
    }
}

// A frame that never ends (a loop without a yield) is not waited for by a
// second signal.
TEST_F(HwgRun, ASecondSignalEndsAGameThatCannotStop) {
    configured();
    Asm a;
    a.label("loop").op("vm_op_jump_rel8").rel8("loop");
    main_of(a);
    Hwg h(game);
    ASSERT_TRUE(running(h)) << h.err() << log();
    h.signal(SIGINT);
    EXPECT_EQ(h.wait(300ms), -1) << "the frame cannot end";
    h.signal(SIGINT);
    EXPECT_EQ(h.wait(1000ms), 128 + SIGINT);
}

// Each file the program reads at its start, as a FIFO, is refused at once
// with its alert or its log line; the game then runs as without the file.
TEST_F(HwgRun, AFifoInPlaceOfAFileIsRefusedAtOnce) {
    struct Case {
        const char* what;
        fs::path fifo;
        bool record;  // a valid _start.stp (no speed test)
        std::string logged, alerted;
    } cases[] = {
        {"_start.stp", "_start.stp", false, "_start.stp is not a regular file", ""},
        {"_start.cdp", "_start.cdp", true, "_start.cdp is not a regular file", "Game directory not found!"},
        {"main.io", "main.io", true, "main.io is not a regular file", ""},
        {"s.tst in the game directory", "s.tst", false, "s.tst is not a regular file", ""},
        {"s.tst on the CD", "cd/s.tst", false, "s.tst is not a regular file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* f : {"_start.stp", "_start.cdp", "main.io", "s.tst", "cd/s.tst"}) fs::remove(game / f);
        put("_start.cdp", "cd");
        if (c.record) put("_start.stp", kValidRecord);
        Asm a;
        a.yield().op("ent_op_die");
        main_of(a);
        fs::remove(game / c.fifo);
        ASSERT_EQ(mkfifo((game / c.fifo).c_str(), 0644), 0);
        Hwg h(game);
        EXPECT_TRUE(logged(h, c.logged + "\n\r")) << log();
        if (c.fifo == "main.io") {
            // Without main the kernel's report waits for its key.
            h.signal(SIGTERM);
            EXPECT_EQ(h.wait(1000ms), 128 + SIGTERM) << h.err();
        } else {
            EXPECT_EQ(h.wait(10s), 0) << h.err();
        }
        EXPECT_NE(log().find("kernel left after frames: "), std::string::npos) << log();
        if (!c.alerted.empty()) {
            EXPECT_NE(h.err().find("ORVANE MESSAGE: " + c.alerted), std::string::npos) << h.err();
        }
    }
}

// No video driver that works: the screen's start fails, which is fatal.
TEST_F(HwgRun, NoDisplayIsTheScreensFatalAlert) {
    configured();
    Asm a;
    a.yield().op("ent_op_die");
    main_of(a);
    Hwg h(game, {"SDL_VIDEODRIVER=no-such-driver"});
    EXPECT_EQ(h.wait(10s), 1) << h.err();
    EXPECT_NE(h.err().find("ORVANE MESSAGE: Screen initialisation (with DirectX) has failed! Check your configuration."),
              std::string::npos)
        << h.err();
    EXPECT_EQ(log().find("kernel left"), std::string::npos);
}

// A log that cannot be written (a directory in its place, which no user
// can write to or delete) is said once on standard error.
TEST_F(HwgRun, ALogThatCannotBeWrittenIsSaidOnce) {
    configured();
    Asm a;
    a.yield().op("ent_op_die");
    main_of(a);
    fs::create_directories(game / "_error.txt" / "old");
    Hwg h(game);
    EXPECT_EQ(h.wait(10s), 0) << h.err();
    EXPECT_EQ(count_of(h.err(), "_error.txt cannot be written"), 1u) << h.err();
}

}  // namespace
}  // namespace orvane::test
