// One request's whole road through the queue, as a script sees it: the
// request queued from Lua (LuaNetWork.sendGameData, or sendGameTable), its
// reply handed to the queue as the HTTP client hands it over
// (httpPostResponse), decoded and delivered to the Lua handler.
//
// BM_Delivery/<path>/<n>   path 0: the JSON texts; 1: the tables. n: the
//                          packets of the reply's bundle (the four kinds of
//                          reply_path_bench: server time, experience, a
//                          GBK rename, a character list).
//
// The request is posted to a closed local port, so the transfer fails at
// once on the client's worker; those late replies are drained between
// iterations (outside the timing, keeping at most 16 in flight) and reach
// no handler.
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Classes/LuaCustom/lua_Custom.h"
#include "Classes/NetUtils/NormalRequest.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/net/Http.h"
#include "engine/script/Script.h"
#include "bench_packets.h"

namespace {

using benchpackets::bundleOf;

const char* const kScript = R"lua(
  local path, url = ...
  delivered = 0
  local function ok(result) delivered = delivered + #result.data end
  local function fail(result) failed = result.data end
  if path == 0 then
    return function() LuaNetWork:sendGameData(52, "{}", url, ok, fail) end
  end
  return function() LuaNetWork:sendGameTable(52, {}, url, ok, fail) end
)lua";

void BM_Delivery(benchmark::State& state) {
    eng::setLogEnabled(false);
    eng::ScriptEngine* engine = eng::ScriptEngine::mainEngine();
    lua_State* L = engine->state();
    lua_getglobal(L, "LuaNetWork");
    const bool open = lua_istable(L, -1);
    lua_pop(L, 1);
    if (!open) tolua_Custom_open(L);
    const int path = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    if (luaL_loadstring(L, kScript) != 0) {
        state.SkipWithError("the bench script does not load");
        return;
    }
    lua_pushinteger(L, path);
    lua_pushstring(L, "http://127.0.0.1:1/");
    if (lua_pcall(L, 2, 1, 0) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_pop(L, 1);
        return;
    }
    const int send = luaL_ref(L, LUA_REGISTRYINDEX);
    const std::vector<char> body = bundleOf(n);
    auto request = std::make_shared<eng::HttpRequest>();
    request->setTag("POST httpPostRequest");
    NormalRequest* queue = NormalRequest::getInstance();
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, send);
        lua_call(L, 0, 0);
        eng::HttpResponse response(request);
        response.setOk(true);
        response.setStatus(200);
        response.body()->assign(body.begin(), body.end());
        queue->httpPostResponse(nullptr, &response);
        state.PauseTiming();
        // The failed transfers hold a socket each until the worker is done
        // with them: a few in flight at most, or the bench runs out of
        // descriptors.
        do {
            eng::MainQueue::get().drain();
            if (eng::HttpClient::shared()->inFlight() > 16) std::this_thread::sleep_for(std::chrono::microseconds(50));
        } while (eng::HttpClient::shared()->inFlight() > 16);
        state.ResumeTiming();
    }
    lua_getglobal(L, "delivered");
    const long long delivered = static_cast<long long>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    luaL_unref(L, LUA_REGISTRYINDEX, send);
    if (delivered != static_cast<long long>(state.iterations()) * n)
        state.SkipWithError("the handler did not receive every packet");
    state.SetItemsProcessed(state.iterations() * n);
    lua_gc(L, LUA_GCCOLLECT, 0);
}
BENCHMARK(BM_Delivery)->ArgsProduct({{0, 1}, {1, 10, 100, 1000}});

}  // namespace
