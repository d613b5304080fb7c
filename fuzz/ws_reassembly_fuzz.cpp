// The WebSocket client's reading of a server's bytes, without a socket:
// byte 0 picks the message bound, byte 1 how the stream is cut into reads,
// the rest is the stream. Also the URL reader and the close frame's writer
// on the same bytes.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "engine/ws/WsProtocol.h"

namespace {

// A second reading of UTF-8, by code points, to check the reader's own.
bool utf8ByCodePoints(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t b = static_cast<uint8_t>(s[i]);
        // n counts the continuation bytes the lead byte calls for; -1 marks a byte that can't
        // start a character, such as a stray 0x80.
        const int n = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        // The last byte needed is at i + n, so a character cut off by the end is refused: E2 82
        // alone has n = 2, and 0 + 2 >= 2.
        if (n < 0 || i + static_cast<size_t>(n) >= s.size()) return false;
        // Keeps the lead byte's payload bits; each continuation byte then adds six. E2 82 AC goes
        // 0x2, 0x82, 0x20AC.
        uint32_t cp = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k <= n; ++k) {
            const uint8_t c = static_cast<uint8_t>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The smallest code point that needs n continuation bytes. Anything lower is an overlong
        // form: C0 80 decodes to 0, below 0x80.
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<size_t>(n) + 1;
    }
    return true;
}

// Flattens the events into one string, so two runs can be compared and a mismatch printed.
std::string describe(const std::vector<eng::WsEvent>& events) {
    std::string d;
    for (const eng::WsEvent& e : events)
        d += std::to_string(e.kind) + ":" + std::to_string(e.data.size()) + ":" + std::to_string(e.code) + ":" +
             e.reason + ";";
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::quietLog();
    if (size < 2) return 0;
    // Sizes on both sides of 125/126 and 65535/65536, where a WebSocket frame changes how it
    // encodes its length. The mask below relies on there being eight entries.
    static const size_t bounds[] = {1, 16, 125, 126, 1000, 65535, 65536, 1 << 20};
    const size_t max = bounds[data[0] & 7];
    const uint8_t cut = data[1];
    const char* stream = reinterpret_cast<const char*>(data + 2);
    const size_t n = size - 2;

    // In one read.
    eng::WsReader whole(max);
    std::vector<eng::WsEvent> all;
    const size_t took = whole.feed(stream, n, all);
    FUZZ_CHECK(took <= n, "took more than it was given");
    FUZZ_CHECK(took == n || whole.done(), "stopped short without an end");

    // In reads of 1..16 bytes, as the seed says: the same events.
    eng::WsReader pieces(max);
    std::vector<eng::WsEvent> split;
    size_t at = 0, tookSplit = 0;
    // The generator is seeded only from the input, so a failing input replays with the same cuts.
    // For cut 0, x starts at 256 and the first read is 15 bytes, or all of a shorter stream.
    uint32_t x = cut | 0x100u;
    while (at < n) {
        x = x * 1103515245u + 12345u;
        // The length is at least 1, so the loop always advances.
        const size_t len = std::min<size_t>(n - at, 1 + ((x >> 16) & 15));
        const size_t t = pieces.feed(stream + at, len, split);
        tookSplit += t;
        if (pieces.done()) {
            // A finished reader must take nothing more; any event it still added would show in the
            // comparison below.
            FUZZ_CHECK(pieces.feed(stream, n, split) == 0, "read on after its end");
            break;
        }
        FUZZ_CHECK(t == len, "a read was not taken whole before the end");
        at += len;
    }
    FUZZ_CHECK(describe(all) == describe(split), describe(all) + " vs " + describe(split));
    FUZZ_CHECK(took == tookSplit, "the end came at another byte");

    for (size_t i = 0; i < all.size(); ++i) {
        const eng::WsEvent& e = all[i];
        const bool last = i + 1 == all.size();
        switch (e.kind) {
            case eng::WsEvent::Message:
                FUZZ_CHECK(e.data.size() <= max, "a message past the bound");
                FUZZ_CHECK(e.binary || utf8ByCodePoints(e.data), "a text message that is not UTF-8");
                break;
            case eng::WsEvent::Ping:
            case eng::WsEvent::Pong:
                FUZZ_CHECK(e.data.size() <= 125, "a control payload past 125 bytes");
                break;
            case eng::WsEvent::Close:
                FUZZ_CHECK(last && whole.done(), "a close that is not the end");
                // 1005 stands for a close frame that carried no code. It may not be sent itself,
                // so it is exempt from the sendable test but must come without a reason.
                FUZZ_CHECK(e.code == 1005 ? e.reason.empty() : eng::isSendableCloseCode(e.code), "a bad close code");
                // 123 is the 125-byte control payload less the two bytes of the code.
                FUZZ_CHECK(e.reason.size() <= 123 && utf8ByCodePoints(e.reason), "a bad close reason");
                break;
            case eng::WsEvent::Fail:
                FUZZ_CHECK(last && whole.done(), "a failure that is not the end");
                FUZZ_CHECK(e.code == 1002 || e.code == 1007 || e.code == 1009, "a failure code");
                FUZZ_CHECK(eng::wsClosePayload(e.code, e.reason).size() <= 125, "a failure's close frame");
                break;
        }
    }

    // The same bytes as text: a reason to cut, a URL to read.
    const std::string text(stream, n);
    // Nothing, a cut that can fall inside a multi-byte character, the room in a close frame, and
    // the whole text.
    for (size_t limit : {size_t(0), size_t(1), size_t(123), n}) {
        const std::string p = eng::utf8Prefix(text, limit);
        FUZZ_CHECK(p.size() <= limit && text.compare(0, p.size(), p) == 0 && utf8ByCodePoints(p), "a cut reason");
    }
    const std::string payload = eng::wsClosePayload(1000, text);
    // substr(2) steps over the two-byte code and throws if the payload is shorter than that.
    FUZZ_CHECK(payload.size() <= 125 && utf8ByCodePoints(payload.substr(2)), "a close payload");
    eng::WsUrl url;
    std::string error;
    if (eng::parseWsUrl(text, url, error)) {
        FUZZ_CHECK(!url.host.empty() && url.port >= 1 && url.port <= 65535 && !url.path.empty() && url.path[0] == '/',
                   text);
        // Visible ASCII only: a space or line break would corrupt an HTTP request line or header
        // built from these.
        for (char c : url.path + url.hostHeader)
            FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F, text);
    } else {
        FUZZ_CHECK(!error.empty(), "a refusal without a reason");
    }
    return 0;
}
