// The whole reply path: reply bytes -> the UTF-8 JSON texts that the scripts'
// handler receives (NetData::initData, each text value converted to UTF-8 as
// it is written), for bundles of
// 1, 10, 100 and 1000 packets of four kinds (server time, experience, rename
// with a GBK name, account check with one character).
//
// BM_ReplyPath                 the path itself.
// BM_ReplyPathJsoncppReference the same documents built by hand as Json::Value
//                              and written with the same writer: what jsoncpp
//                              alone costs. The difference is the cost of
//                              decoding, the record registry and the
//                              per-value text conversion.
// BM_ReplyPathSingles          the packets of the same bundle, each decoded
//                              as a reply of its own: a bundle's cost per
//                              packet should not grow with its size.
// BM_Reply0106, BM_Reply0104   one login reply (0104 with three characters)
//                              beside the same document built and written
//                              by jsoncpp (...Reference).
// BM_ReplyLogShown/N          the login reply 0x0106 decoded with the log on
//                              and a sink that drops every line: N = 2 at
//                              level info (the decode's lines are debug, so
//                              they are not formatted), N = 3 at debug (they
//                              are), beside BM_ReplyLogOff, the log off.
// BM_ReplyPathPeakMemory       peak heap bytes (operator new, counted by this
//                              binary) while a bundle is decoded and converted,
//                              above what was allocated before; reported as
//                              counters, with the bundle's size beside it.
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <lua.hpp>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <chrono>
#include <new>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_log.h"
#include "Classes/AppShell/wire/TextConvert.h"
#include "bench_packets.h"
#include "Classes/NetUtils/LuaNetWork.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/NetUtils/NormalRequest.h"
#include "Classes/Protocol/CJsonSerialize.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/net/Http.h"
#include "engine/script/Script.h"

// ---------------------------------------------------------------- heap count
// Global operator new/delete of this binary, counting live bytes and their
// peak only while a measurement asks for it (a branch otherwise).

namespace heapcount {

std::atomic<bool> enabled{false};
std::atomic<long long> live{0};
std::atomic<long long> peak{0};

inline void added(void* p) {
    if (!p || !enabled.load(std::memory_order_relaxed)) return;
    long long now = live.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                    static_cast<long long>(malloc_usable_size(p));
    long long old = peak.load(std::memory_order_relaxed);
    while (now > old && !peak.compare_exchange_weak(old, now, std::memory_order_relaxed)) {
    }
}

inline void removed(void* p) {
    if (!p || !enabled.load(std::memory_order_relaxed)) return;
    live.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}

inline void* allocate(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    added(p);
    return p;
}

inline void release(void* p) {
    removed(p);
    std::free(p);
}

// Starts counting from zero; returns the peak seen since, in bytes.
void start() {
    live.store(0);
    peak.store(0);
    enabled.store(true);
}
long long stop() {
    enabled.store(false);
    return peak.load();
}

}  // namespace heapcount

void* operator new(size_t n) { return heapcount::allocate(n); }
void* operator new[](size_t n) { return heapcount::allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    void* p = std::malloc(n ? n : 1);
    heapcount::added(p);
    return p;
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return operator new(n, std::nothrow); }
void operator delete(void* p) noexcept { heapcount::release(p); }
void operator delete[](void* p) noexcept { heapcount::release(p); }
void operator delete(void* p, size_t) noexcept { heapcount::release(p); }
void operator delete[](void* p, size_t) noexcept { heapcount::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heapcount::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heapcount::release(p); }

namespace {

// jsoncpp's own compact writer (bytes above 0x7F as they are, a final
// newline): what jsoncpp alone costs.
std::string jsoncppText(const Json::Value& value) {
    thread_local std::unique_ptr<Json::StreamWriter> writer = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["emitUTF8"] = true;
        b["commentStyle"] = "None";
        return std::unique_ptr<Json::StreamWriter>(b.newStreamWriter());
    }();
    std::ostringstream out;
    writer->write(value, &out);
    out << '\n';
    return out.str();
}


using namespace benchpackets;

void quiet() {
    static bool done = [] {
        eng::setLogEnabled(false);
        return true;
    }();
    (void)done;
}

// ---------------------------------------------------------------- the bundle

// The documents of the same packets, built by hand.
Json::Value headJson() {
    Json::Value h;
    h["dwOnlyID"] = Json::UInt(7);
    h["dwHashKey"] = Json::UInt(42);
    h["serverID"] = 5;
    return h;
}

Json::Value documentOf(int kind, int i) {
    Json::Value v;
    switch (kind % 4) {
        case 0:
            v["head"] = headJson();
            v["i64Time"] = std::to_string(1700000000000LL + i);
            return v;
        case 1:
            v["head"] = headJson();
            v["dwOnlyId"] = Json::UInt(7);
            v["i64AddExp"] = std::to_string(100 + i);
            v["i64NowExp"] = std::to_string(5000000000LL + i);
            v["i64MaxExp"] = "9000000000";
            v["dwLevel"] = Json::UInt(30);
            v["nPreSp"] = 10;
            v["nSp"] = 12;
            return v;
        case 2:
            v["head"] = headJson();
            v["szName"] = std::string("勇者无敌");
            v["nErrorCode"] = i;
            return v;
        default: {
            v["nErrorCode"] = 0;
            v["loginsvr_id_type"] = Json::UInt(5);
            v["fsvrver"] = 6;
            v["nSvrZoneid"] = 1;
            v["nSvrIndex"] = 2;
            v["nFaction"] = 3;
            v["nCountry"] = -1;
            v["nCurrSelPlayer"] = 0;
            Json::Value feature;
            feature["sex"] = Json::UInt(1);
            feature["job"] = Json::UInt(2);
            feature["hair"] = Json::UInt(3);
            feature["dwFaceId"] = 77;
            feature["weapon"] = Json::UInt(261 & 0xFF);  // byte properties: first byte only
            feature["dress"] = Json::UInt(3);
            Json::Value p;
            p["szName"] = std::string("勇者无敌");
            p["nlevel"] = 10 + i;
            p["mapid"] = Json::UInt(1001);
            p["countryId"] = Json::UInt(1);
            p["ngmlvl"] = Json::UInt(2);
            p["Feature"] = feature;
            p["dwUserOnlyId"] = Json::UInt(555);
            p["btisdel"] = Json::UInt(0);
            p["posdeltime"] = Json::UInt(1);
            p["lastlogintime"] = Json::UInt(2);
            p["remaindeltime"] = Json::UInt(3);
            Json::Value ip(Json::arrayValue);
            for (unsigned b : {127u, 0u, 0u, 1u}) ip.append(Json::UInt(b));
            p["lastloginip"] = ip;
            v["stPlayerInfo"].append(p);
            return v;
        }
    }
}

// Decodes a bundle into UTF-8 texts, the way the reply delivery does.
std::vector<std::string> replyPath(std::vector<char>& body) {
    codec::TextSink packets;
    NetData::getInstance()->initData(&body, packets);
    std::vector<std::string> texts;
    texts.reserve(packets.packets.size());
    for (codec::ReplyText& p : packets.packets) texts.push_back(std::move(p.text));
    return texts;
}

void setCounters(benchmark::State& state, int n, size_t bytes) {
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["ns_per_packet"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The reference must write exactly what the path delivers.
bool sameDocuments(int n, std::vector<char>& body) {
    codec::TextSink packets;
    bool ok = NetData::getInstance()->initData(&body, packets).isOk() && static_cast<int>(packets.packets.size()) == n;
    for (int i = 0; ok && i < static_cast<int>(packets.packets.size()); ++i)
        ok = jsoncppText(documentOf(i, i)) == packets.packets[static_cast<size_t>(i)].text;
    return ok;
}

void BM_ReplyPath(benchmark::State& state) {
    quiet();
    const int n = static_cast<int>(state.range(0));
    std::vector<char> body = bundleOf(n);
    for (auto _ : state) {
        std::vector<std::string> texts = replyPath(body);
        benchmark::DoNotOptimize(texts.data());
    }
    setCounters(state, n, body.size());
}
BENCHMARK(BM_ReplyPath)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

void BM_ReplyPathJsoncppReference(benchmark::State& state) {
    quiet();
    const int n = static_cast<int>(state.range(0));
    std::vector<char> body = bundleOf(n);
    if (!sameDocuments(n, body)) {
        state.SkipWithError("the hand-built documents differ from the decoded ones");
        return;
    }
    for (auto _ : state) {
        std::vector<std::string> texts;
        texts.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) texts.push_back(jsoncppText(documentOf(i, i)));
        benchmark::DoNotOptimize(texts.data());
    }
    setCounters(state, n, body.size());
}
BENCHMARK(BM_ReplyPathJsoncppReference)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);


void BM_ReplyPathSingles(benchmark::State& state) {
    quiet();
    const int n = static_cast<int>(state.range(0));
    std::vector<std::vector<char>> bodies;
    for (int i = 0; i < n; ++i) {
        std::string p = packetOf(i, i);
        bodies.emplace_back(p.begin(), p.end());
    }
    size_t bytes = 0;
    for (const auto& b : bodies) bytes += b.size();
    for (auto _ : state) {
        for (auto& b : bodies) {
            std::vector<std::string> texts = replyPath(b);
            benchmark::DoNotOptimize(texts.data());
        }
    }
    setCounters(state, n, bytes);
}
BENCHMARK(BM_ReplyPathSingles)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

// 0x0106: error code, versions, zone, index, faction, country, encoding, key.
std::string loginNewlyPacket() {
    std::string s = std::string("\x01\x06", 2) + le(0, 4) + le(12, 4) + le(-1, 2) + le(2, 2) + le(3, 2) + le(4, 2) +
                    le(1, 4);
    for (int i = 0; i < 16; ++i) s += static_cast<char>(i * 13);
    return s;
}

Json::Value loginNewlyDocument() {
    Json::Value v;
    v["nErrorCode"] = 0;
    v["svrver"] = 12;
    v["svrzoneid"] = -1;
    v["svrindex"] = 2;
    v["nfaction"] = 3;
    v["ncountry"] = 4;
    v["encodetype"] = 1;
    Json::Value key(Json::arrayValue);
    for (int i = 0; i < 16; ++i) key.append(Json::UInt((i * 13) & 0xFF));
    v["mkey"] = key;
    return v;
}

// 0x0104 with three characters.
std::string userAuthPacket() {
    std::string s = std::string("\x01\x04", 2) + le(0, 4) + le(5, 4) + le(6, 4) + le(1, 2) + le(2, 2) + le(3, 2) +
                    le(-1, 2) + le(0, 4) + le(3, 4);
    for (int i = 0; i < 3; ++i)
        s += fixed(gbkName(), 48) + le(10 + i, 4) + le(1001, 4) + std::string("\x01\x02", 2) +
             std::string("\x01\x02\x03", 3) + le(77, 4) + le(261, 4) + le(3, 4) + le(555, 4) + std::string(1, '\0') +
             le(1, 4) + le(2, 4) + le(3, 4) + std::string("\x7f\x00\x00\x01", 4);
    return s;
}

Json::Value userAuthDocument() {
    Json::Value v = documentOf(3, 0);
    Json::Value players(Json::arrayValue);
    for (int i = 0; i < 3; ++i) players.append(documentOf(3, i)["stPlayerInfo"][0]);
    v["stPlayerInfo"] = players;
    return v;
}

template <std::string (*Packet)(), Json::Value (*Document)()>
void replyOne(benchmark::State& state, bool reference) {
    quiet();
    const std::string p = Packet();
    std::vector<char> body(p.begin(), p.end());
    std::vector<std::string> texts = replyPath(body);
    if (texts.size() != 1 || texts[0] != jsoncppText(Document())) {
        state.SkipWithError("the hand-built document differs from the decoded one");
        return;
    }
    for (auto _ : state) {
        if (reference) {
            std::string t = jsoncppText(Document());
            benchmark::DoNotOptimize(t.data());
        } else {
            std::vector<std::string> out = replyPath(body);
            benchmark::DoNotOptimize(out.data());
        }
    }
    setCounters(state, 1, body.size());
}

void BM_Reply0106(benchmark::State& state) { replyOne<loginNewlyPacket, loginNewlyDocument>(state, false); }
void BM_Reply0106Reference(benchmark::State& state) { replyOne<loginNewlyPacket, loginNewlyDocument>(state, true); }
void BM_Reply0104(benchmark::State& state) { replyOne<userAuthPacket, userAuthDocument>(state, false); }
void BM_Reply0104Reference(benchmark::State& state) { replyOne<userAuthPacket, userAuthDocument>(state, true); }
BENCHMARK(BM_Reply0106);
BENCHMARK(BM_Reply0106Reference);
BENCHMARK(BM_Reply0104);
BENCHMARK(BM_Reply0104Reference);

using benchlog::LogOnAt;

void decodeLoginReply(benchmark::State& state) {
    const std::string p = loginNewlyPacket();
    std::vector<char> body(p.begin(), p.end());
    for (auto _ : state) {
        std::vector<std::string> out = replyPath(body);
        benchmark::DoNotOptimize(out.data());
    }
    setCounters(state, 1, body.size());
}

void BM_ReplyLogShown(benchmark::State& state) {
    quiet();
    LogOnAt on(static_cast<eng::LogLevel>(state.range(0)));
    decodeLoginReply(state);
}
void BM_ReplyLogOff(benchmark::State& state) {
    quiet();
    decodeLoginReply(state);
}
BENCHMARK(BM_ReplyLogShown)->Arg(static_cast<int>(eng::LogLevel::Info))->Arg(static_cast<int>(eng::LogLevel::Debug));
BENCHMARK(BM_ReplyLogOff);

void BM_ReplyPathPeakMemory(benchmark::State& state) {
    quiet();
    const int n = static_cast<int>(state.range(0));
    std::vector<char> body = bundleOf(n);
    replyPath(body);  // first-use singletons and tables are not part of the peak
    long long peak = 0;
    size_t textBytes = 0;
    for (auto _ : state) {
        heapcount::start();
        std::vector<std::string> texts = replyPath(body);
        textBytes = 0;
        for (const auto& t : texts) textBytes += t.size();
        texts.clear();
        texts.shrink_to_fit();
        long long p = heapcount::stop();
        if (p > peak) peak = p;
    }
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["peak_bytes_per_packet"] = static_cast<double>(peak) / n;
    state.counters["bundle_bytes"] = static_cast<double>(body.size());
    state.counters["utf8_text_bytes"] = static_cast<double>(textBytes);
    state.counters["peak_per_bundle_byte"] = static_cast<double>(peak) / static_cast<double>(body.size());
}
BENCHMARK(BM_ReplyPathPeakMemory)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Iterations(20);

// ------------------------------------------------- one reply's bounded work
// A reply at the packet limit (codec::kDefaultMaxReplyPackets), and one
// just under the 64 MiB body limit made of the smallest packets there are
// (refused once it passes the limit): the whole main-thread work of a reply,
// decoding, UTF-8 conversion and the script's result table on the Lua stack,
// must stay under 1 GiB and 10 s. Peak memory is the process's resident
// high-water mark above where it stood (it counts Lua's memory too).

long long residentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, std::strlen(field), field) == 0) return std::atoll(line.c_str() + std::strlen(field));
    return -1;
}

// Resets the high-water mark to the current resident size (Linux >= 4.0).
void resetResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// ChatReturnError (code, header, one byte): the smallest packet of the table.
std::vector<char> smallestPacketsBundle(size_t bodyBytes) {
    const std::string packet = std::string("\x02\x3f", 2) + std::string(13, '\0');
    std::string s = std::string("\x14\x01", 2) + head() + le(1, 4);
    const std::string entry = le(static_cast<long long>(packet.size()), 4) + packet;
    while (s.size() + entry.size() + 4 <= bodyBytes) s += entry;
    s += le(0, 4);
    return std::vector<char>(s.begin(), s.end());
}

// The reply's whole road before and into the handler: a request queued,
// the reply handed to the queue as the HTTP client hands it over, decoded
// into the handler's table on the Lua stack, and a handler that counts the
// packets. Returns what it counted (0: the failure handler ran).
size_t deliver(std::vector<char>& body) {
    eng::ScriptEngine* engine = eng::ScriptEngine::mainEngine();
    lua_State* L = engine->state();
    if (luaL_dostring(L, "boundedCount = 0; return function(r) boundedCount = #r.data end") != 0) return 0;
    const int ok = engine->luaStack().handlers().add(-1);
    lua_pop(L, 1);
    std::string json = "{}", url = "http://127.0.0.1:1/";
    LuaNetWork::sendGameData(52, json, url, ok, 0);
    eng::HttpResponse response(std::make_shared<eng::HttpRequest>());
    response.setOk(true);
    response.setStatus(200);
    response.body()->swap(body);
    NormalRequest::getInstance()->httpPostResponse(nullptr, &response);
    response.body()->swap(body);
    lua_getglobal(L, "boundedCount");
    const size_t n = static_cast<size_t>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    eng::MainQueue::get().drain();  // the post's own failed transfer, stale now
    return n;
}

void BM_ReplyBoundedWork(benchmark::State& state) {
    quiet();
    const bool atLimit = state.range(0) == 0;
    std::vector<char> body = atLimit ? bundleOf(codec::kDefaultMaxReplyPackets)
                                     : smallestPacketsBundle(64u * 1024 * 1024 - 1);
    const long long before = residentKiB("VmRSS:");
    resetResidentPeak();
    double seconds = 0;
    size_t delivered = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        delivered = deliver(body);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double peakBytes = 1024.0 * static_cast<double>(residentKiB("VmHWM:") - before);
    state.counters["body_bytes"] = static_cast<double>(body.size());
    state.counters["packets_delivered"] = static_cast<double>(delivered);
    state.counters["peak_bytes"] = peakBytes;
    state.counters["seconds"] = seconds;
    if (peakBytes > 1024.0 * 1024 * 1024 || seconds > 10)
        state.SkipWithError("one reply took more than 1 GiB or 10 s");
}
BENCHMARK(BM_ReplyBoundedWork)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
