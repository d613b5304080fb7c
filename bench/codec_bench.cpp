// Request encoding and reply decoding costs.
//
// BM_Encode: one request of each built kind from "{}".
// BM_DecodeBundle: bundles of N server-time packets through NetData::initData
// (offset reader), beside BM_DecodeBundleEraseFront, a reader of the same
// bytes that erases every field from the front of the vector. The first
// grows linearly with N, the second quadratically.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Classes/NetUtils/CJsonParse.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "Classes/NetUtils/codec/WireCodec.h"
#include "engine/core/Log.h"

namespace {

// The lambda runs once, when the first caller initialises the static; later calls cost only a
// guard check and leave the log setting alone, so repeated benchmark runs can all call this.
void silence() {
    static bool done = [] {
        eng::setLogEnabled(false);
        return true;
    }();
    (void)done;
}

// Appends the low four bytes, lowest first: 22 becomes 16 00 00 00 in hex.
void put32(std::string& s, long long v) {
    for (int k = 0; k < 4; ++k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Builds 22 bytes: two code bytes, three 4-byte header values and the 8-byte time, low byte first.
std::string serverTimePacket(long long t) {
    std::string s("\x02\x15", 2);
    put32(s, 7);
    put32(s, 42);
    put32(s, 5);
    for (int k = 0; k < 8; ++k) s += static_cast<char>((t >> (8 * k)) & 0xFF);
    return s;
}

// The result is 22 + 26n bytes: an 18-byte front (code, header, count), then a 4-byte length and a
// 22-byte packet n times, then a closing zero length.
std::vector<char> bundleOf(int n) {
    std::string s("\x14\x01", 2);
    put32(s, 7);
    put32(s, 42);
    put32(s, 5);
    put32(s, n);
    for (int i = 0; i < n; ++i) {
        std::string p = serverTimePacket(1700000000000LL + i);
        // The length counts the packet's code bytes and header but not its own four bytes.
        put32(s, static_cast<long long>(p.size()));
        s += p;
    }
    // The erasing reader stops on this zero length; it never uses the count written in front.
    put32(s, 0);
    return std::vector<char>(s.begin(), s.end());
}

void BM_Encode(benchmark::State& state) {
    silence();
    // The argument is a position in the table, not the kind's number, which is why kind->kind is
    // passed on below.
    const RequestKind* kind = allRequestKinds().at(static_cast<size_t>(state.range(0)));
    state.SetLabel(kind->name);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string packet;
        codec::encodeRequest(kind->kind, "{}", WireSession(), packet);
        bytes += packet.size();
        benchmark::DoNotOptimize(packet.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
// DenseRange includes both ends, hence the - 1. The table is asked for during static
// initialisation, before main runs.
BENCHMARK(BM_Encode)->DenseRange(0, static_cast<int>(allRequestKinds().size()) - 1);

void BM_DecodeSingle(benchmark::State& state) {
    silence();
    std::string p = serverTimePacket(1);
    std::vector<char> body(p.begin(), p.end());
    for (auto _ : state) {
        codec::TextSink packets;
        // The copy is made inside the timed loop, so its allocation is part of the result.
        std::vector<char> copy = body;
        NetData::getInstance()->initData(&copy, packets);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeSingle);

void BM_DecodeBundle(benchmark::State& state) {
    silence();
    const int n = static_cast<int>(state.range(0));
    std::vector<char> body = bundleOf(n);
    for (auto _ : state) {
        codec::TextSink packets;
        // The same vector goes in on every pass, so this measures full decodes only as long as
        // initData leaves the bytes in place.
        NetData::getInstance()->initData(&body, packets);
    }
    state.SetItemsProcessed(state.iterations() * n);  // items/s = packets per second
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    // The inverted rate is time divided by n times the iterations, in seconds: 1000 packets in 250
    // microseconds give 2.5e-7, shown as 250n.
    state.counters["ns_per_packet"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecodeBundle)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

// The reference: every field is taken off the front of the vector.
template <int W>
long long eraseFront(std::vector<char>& v) {
    long long x = 0;
    // The unsigned char cast keeps a byte such as 0xFF from sign-extending over the higher bits. A
    // short vector yields just the bytes it has.
    for (int k = 0; k < W && k < static_cast<int>(v.size()); ++k)
        x |= static_cast<long long>(static_cast<unsigned char>(v[static_cast<size_t>(k)])) << (8 * k);
    // Each erase moves all remaining bytes down, and a packet with its length takes seven of them.
    v.erase(v.begin(), v.begin() + std::min<size_t>(W, v.size()));
    return x;
}

void BM_DecodeBundleEraseFront(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<char> body = bundleOf(n);
    for (auto _ : state) {
        // Reading consumes the vector, so every pass needs a fresh copy, which is timed too.
        std::vector<char> v = body;
        long long sum = 0;
        eraseFront<1>(v);
        eraseFront<1>(v);
        sum += eraseFront<4>(v) + eraseFront<4>(v) + eraseFront<4>(v) + eraseFront<4>(v);
        long long len = eraseFront<4>(v);
        // With n = 1 the 48 bytes go as 18 + 4 before the loop and 22 + 4 inside it; the last
        // length read is 0 and ends it.
        while (len > 0 && !v.empty()) {
            sum += eraseFront<1>(v) + eraseFront<1>(v);
            // The operands may be evaluated in any order, so sum is no decoded value; it only
            // keeps the reads in use, and 20 bytes go either way.
            sum += eraseFront<4>(v) + eraseFront<4>(v) + eraseFront<4>(v) + eraseFront<8>(v);
            len = eraseFront<4>(v);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.counters["ns_per_packet"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecodeBundleEraseFront)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

// Realistic login requests (kinds 0 and 1) beside jsoncpp parsing the same
// text alone with a reader made once: what the parse itself costs.
const char* loginText(int kind) {
    // Any kind but 0 gets the second text. Both are literals, so the pointer stays valid.
    if (kind == 0)
        return R"({"queryhistory":0,"tokenlogin":0,"force_login":1,"reserva3":0,"ip_type":0,"fclientver":300,)"
               R"("szAccount":"player0001","dwTradeID":0,"tokencheck":0,"checkParam1":"",)"
               R"("szPassMd5Str":"0123456789abcdef0123456789abcdef","checkParam2":""})";
    return R"({"svridtype":1,"tokencheck":[1,2,3,4],"idtype":255,"clinetver":300,)"
           R"("logintoken":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24],)"
           R"("gamesvridtype":2,"loginnewlytype":0,"account":"player0001","playername":"勇者无敌",)"
           R"("dwOnlyID":123456,"subline":1})";
}

void BM_EncodeLogin(benchmark::State& state) {
    silence();
    const int kind = static_cast<int>(state.range(0));
    std::string packet;
    // A trial encode outside the timing makes a refused text show as an error instead of a fast
    // result.
    if (!codec::encodeRequest(kind, loginText(kind), WireSession(), packet).isOk()) {
        state.SkipWithError("the login text gives no packet");
        // SkipWithError does not leave the function by itself.
        return;
    }
    for (auto _ : state) {
        codec::encodeRequest(kind, loginText(kind), WireSession(), packet);
        benchmark::DoNotOptimize(packet.data());
    }
}
BENCHMARK(BM_EncodeLogin)->Arg(0)->Arg(1);

void BM_ParseLoginReference(benchmark::State& state) {
    const char* text = loginText(static_cast<int>(state.range(0)));
    const size_t n = std::strlen(text);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (auto _ : state) {
        // A new value per pass puts building and destroying the parsed tree inside the timing.
        Json::Value v;
        std::string errors;
        reader->parse(text, text + n, &v, &errors);
        benchmark::DoNotOptimize(&v);
    }
}
BENCHMARK(BM_ParseLoginReference)->Arg(0)->Arg(1);
