// Lua 5.4 in this process: the yardstick the byte-code loops are timed
// against, side by side in one run.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include <lua5.4/lua.hpp>

namespace orvane::bench {

// Runs `chunk` once in a fresh state; returns the seconds it took, without
// the state's creation.
inline double lua_seconds(const std::string& chunk) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_loadstring(L, chunk.c_str()) != LUA_OK) {
        const std::string why = lua_tostring(L, -1);
        lua_close(L);
        throw std::runtime_error("lua: " + why);
    }
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = lua_pcall(L, 0, 0, 0);
    const auto t1 = std::chrono::steady_clock::now();
    lua_close(L);
    if (rc != LUA_OK) throw std::runtime_error("lua: the chunk failed");
    return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace orvane::bench
