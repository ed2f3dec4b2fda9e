// The round trip of one step of the frame-synchronised duel (the kernel's
// send, then its wait for the answer, the other endpoint answering as its
// own frame does) on loopback, beside a plain ENet ping-pong of one
// 16-byte reliable packet in the same run. Each iteration is one round
// trip; the 99th percentile is a counter of its own.
#include <enet/enet.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/dnet.h"
#include "kernel/net.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

// The median and the 99th percentile of the round trips, in microseconds.
void report(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

ENetHost* enet_local(std::uint16_t port, std::size_t peers) {
    ENetAddress a{};
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = port;
    return enet_host_create(&a, peers, 2, 0, 0);
}

void BM_EnetPingPong(benchmark::State& state) {
    enet_initialize();
    ENetHost* server = enet_local(0, 1);
    ENetHost* client = enet_local(0, 1);
    ENetAddress to = server->address;
    ENetPeer* peer = enet_host_connect(client, &to, 2, 0);
    ENetEvent ev;
    bool up = false;
    for (int i = 0; i < 400 && !up; ++i) {
        enet_host_service(server, &ev, 1);
        up = enet_host_service(client, &ev, 1) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT;
    }
    std::atomic<bool> stop{false};
    // The other endpoint answers every packet at once.
    std::thread echo([&] {
        ENetEvent e;
        while (!stop.load()) {
            if (enet_host_service(server, &e, 1) > 0 && e.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_peer_send(e.peer, 0, enet_packet_create(e.packet->data, 16, ENET_PACKET_FLAG_RELIABLE));
                enet_packet_destroy(e.packet);
                enet_host_flush(server);
            }
        }
    });
    std::vector<double> us;
    const std::uint8_t bytes[16] = {1};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        enet_peer_send(peer, 0, enet_packet_create(bytes, 16, ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(client);
        for (bool back = false; !back;) {
            if (enet_host_service(client, &ev, 1) > 0 && ev.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(ev.packet);
                back = true;
            }
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    stop = true;
    echo.join();
    report(state, us);
    enet_peer_disconnect_now(peer, 0);
    enet_host_destroy(client);
    enet_host_destroy(server);
}
BENCHMARK(BM_EnetPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(4000);

void BM_DuelSyncRoundTrip(benchmark::State& state) {
    // A port nobody holds now.
    host::DuelSettings s;
    {
        platform::NetSettings probe_settings;
        probe_settings.port = 0;
        platform::NetLink probe(probe_settings);
        probe.create("probe", "probe");
        s.net.port = probe.bound_port();
    }
    host::Duel a(s), joiner(s);
    Memory scratch;
    const Addr names = scratch.map(4096, "names");
    // The first connect makes the session, the second joins it.
    for (host::Duel* d : {&a, &joiner}) {
        d->start();
        d->Wnetproviders(scratch, names, 64, 4);
        if (d->Wnetconnect(0, "bench", "player") == 0) {
            state.SkipWithError("no session");
            return;
        }
    }
    test::TestKernel ka, kb;
    ka.k.host.net = &a;
    kb.k.host.net = &joiner;
    ka.k.duel_mode = kb.k.duel_mode = 1;
    // Both enter mode 1 and take each other's first message.
    net_sync_send(ka.k, 1);
    net_sync_send(kb.k, 1);
    net_sync_result(ka.k);
    net_sync_result(kb.k);
    std::atomic<bool> stop{false};
    // The other endpoint: each answer it gets is answered with its own.
    std::thread other([&] {
        while (!stop.load()) {
            net_sync_result(kb.k);
            if (stop.load()) break;
            net_sync_send(kb.k, 1);
        }
    });
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        net_sync_send(ka.k, 1);
        net_sync_result(ka.k);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    stop = true;
    net_sync_send(ka.k, 1);  // frees the other's last wait
    other.join();
    report(state, us);
}
BENCHMARK(BM_DuelSyncRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(4000);

}  // namespace
}  // namespace orvane
