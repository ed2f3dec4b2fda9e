// The duel's host side: the provider and session tables, the connection
// silently by provider and session name or through the three dialogs, the
// words sent to one player or to all, the DuelRing every received word
// waits in with its sender, the batch, and the frame-synchronised mode in
// which every player sends a synchronisation message each frame and waits
// for another's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/program.h"
#include "platform/net.h"

namespace orvane::host {

struct GameHost;

inline constexpr std::uint32_t kSyncTag = 0xFF800102;
inline constexpr std::int32_t kSyncStart = 123456;  // both minima start here
inline constexpr std::uint32_t kMaxProviders = 32, kMaxSessions = 64, kBatchWords = 1024;

// The settings, from the environment: where sessions are made and looked
// for (ORVANE_DUEL_ADDRESS, default 127.0.0.1; ORVANE_DUEL_PORT), how long a
// synchronisation waits for a silent partner (ORVANE_DUEL_STALL_MS, 5,000)
// and when ENet drops a silent peer (ORVANE_DUEL_TIMEOUT_MS, 5,000). The
// dialogs' answers without a display come from ORVANE_DUEL_PROVIDER,
// ORVANE_DUEL_GAME ("create" or "connect") and ORVANE_DUEL_SESSION.
struct DuelSettings {
    platform::NetSettings net;
    std::uint32_t stall_ms = 5000;
};
DuelSettings duel_settings_from_environment();

// 1,024 entries; at most 1,023 held.
struct DuelRing {
    static constexpr std::uint32_t kSize = 1024;
    std::array<std::uint32_t, kSize> words{}, senders{};
    std::uint32_t write = 0, read = 0;

    bool push(std::uint32_t word, std::uint32_t sender);
    bool pop(std::uint32_t& word, std::uint32_t& sender);
    void clear();
};

class Duel final : public DuelModule {
public:
    // `h` shows the desktop under the dialogs; none in tests.
    explicit Duel(DuelSettings settings, GameHost* h = nullptr);
    ~Duel() override;

    void start() override { Wininet(); }
    void end() override { Wendnet(); }

    std::int32_t Wininet();
    std::int32_t Wendnet();
    std::int32_t Wnetproviders(Memory& m, Addr buf, std::uint32_t entry, std::uint32_t count) override;
    std::int32_t Wnetsessions(Memory& m, std::int32_t provider, Addr buf, std::uint32_t entry,
                              std::uint32_t count) override;
    std::int32_t Wnetplayers(Memory& m, Addr buf, std::uint32_t count) override;
    std::int32_t Wnetconnect(std::int32_t provider, std::string_view session, std::string_view player) override;
    std::int32_t Wnetdisconnect(std::int32_t player) override;
    std::int32_t Wnetsend(std::int32_t from, std::int32_t to, std::uint32_t word) override;
    std::uint32_t Wnetreceive(std::int32_t& sender) override;
    std::int32_t Wnetmode(std::int32_t mode, std::uint32_t value, std::uint32_t partner, std::uint32_t extra) override;
    std::int32_t Wnetsync(std::int32_t& value, std::uint32_t& partner) override;

    // For tests and the benchmark.
    std::uint32_t local_player() const { return local_; }
    std::int32_t mode() const { return mode_; }
    std::uint32_t batch_count() const { return batch_count_; }
    std::uint32_t answer_count() const { return answers_; }
    platform::NetLink* link() { return link_.get(); }

private:
    struct Answer {
        std::int32_t value = 0;
        std::uint32_t partner = 0, sender = 0;
    };

    bool Wnetcreate(std::int32_t provider);
    void release();
    std::uint32_t Wnetopen(std::int32_t provider, std::string_view session, std::string_view player);
    std::uint32_t Wnetdialogs(std::string_view session, std::string_view player);
    void Wnetpoll();
    void Wnetrecv(const platform::NetPacket& p);
    void Wnetsendraw(std::int32_t from, std::int32_t to, std::span<const std::uint32_t> words);
    void enumerate_sessions(std::chrono::milliseconds timeout);
    void reset_minima();
    // The shown page for the dialogs: the desktop and its pointer, and back.
    void show_dialogs(bool shown);

    DuelSettings settings_;
    GameHost* h_ = nullptr;
    std::unique_ptr<platform::NetLink> link_;  // the one object, for provider_
    std::int32_t provider_ = -1;
    std::uint32_t local_ = 0;
    std::vector<std::string> providers_;
    std::vector<platform::NetSessionInfo> sessions_;
    bool providers_enumerated_ = false, sessions_enumerated_ = false;

    DuelRing ring_;
    std::int32_t mode_ = 0;
    std::uint32_t mode_value_ = 0;
    std::array<std::uint32_t, kBatchWords> batch_{};
    std::uint32_t batch_count_ = 0;
    std::int32_t batch_to_ = 0;

    std::uint32_t answers_ = 0;
    std::int32_t min_value_ = kSyncStart;
    std::uint32_t partner_ = 0, partner_sender_ = kSyncStart;
    Answer pending_;
};

std::unique_ptr<DuelModule> duel_module(GameHost& h);

}  // namespace orvane::host
