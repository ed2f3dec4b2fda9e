// The host modules that have no effect in this version. Each says so once
// in the log when the game starts it.
#include "host/placeholders.h"

#include "host/winmain.h"

namespace orvane::host {

namespace {

// Once per kernel, as the kernel says what has no effect in its own code.
void say_once(GameHost& h, std::string_view text) {
    if (h.k.first_time(text)) h.log.log(text);
}

struct Placeholder {
    explicit Placeholder(GameHost& h) : h_(h) {}
    GameHost& h_;
};

class NoDuel final : public DuelModule, Placeholder {
public:
    using Placeholder::Placeholder;
    void start() override { say_once(h_, "the duel has no effect in this version"); }
    void end() override {}
};

}  // namespace

std::unique_ptr<DuelModule> duel_placeholder(GameHost& h) { return std::make_unique<NoDuel>(h); }

}  // namespace orvane::host
