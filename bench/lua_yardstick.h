// Lua 5.4 in this process: the yardstick the byte-code loops are timed
// against, side by side in one run.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include <lua5.4/lua.hpp>

namespace orvane::bench {

// The timed call of a chunk, out of line so that its instructions can be
// counted alone (callgrind --toggle-collect='*lua_timed_call*').
[[gnu::noinline]] inline int lua_timed_call(lua_State* L) { return lua_pcall(L, 0, 1, 0); }

// Runs `setup` (untimed) and then `chunk` in one fresh state; returns the
// seconds that `chunk` took, and `result` gets its first return value as
// Lua's tostring gives it (empty when it returns none).
inline double lua_seconds(const std::string& setup, const std::string& chunk, std::string* result) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    const auto fail = [&](const char* what) {
        const std::string why = lua_isstring(L, -1) ? lua_tostring(L, -1) : what;
        lua_close(L);
        throw std::runtime_error("lua: " + why);
    };
    if (!setup.empty() && (luaL_loadstring(L, setup.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK))
        fail("the set-up failed");
    if (luaL_loadstring(L, chunk.c_str()) != LUA_OK) fail("the chunk does not load");
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = lua_timed_call(L);
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != LUA_OK) fail("the chunk failed");
    if (result != nullptr) *result = lua_isnil(L, -1) ? "" : luaL_tolstring(L, -1, nullptr);
    lua_close(L);
    return std::chrono::duration<double>(t1 - t0).count();
}

inline double lua_seconds(const std::string& chunk, std::string* result = nullptr) {
    return lua_seconds({}, chunk, result);
}

// The seconds that `run` takes: the kernel's side of a comparison, out of
// line so that its instructions can be counted alone
// (callgrind --toggle-collect='*kernel_seconds*').
template <class F>
[[gnu::noinline]] double kernel_seconds(F&& run) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace orvane::bench
