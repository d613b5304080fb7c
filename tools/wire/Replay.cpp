// wire replay: a capture's replies decoded again with today's records and
// compared with what the capture says the script got.
#include "Replay.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Classes/NetUtils/codec/WireCodec.h"
#include "Classes/NetUtils/traffic/TrafficCapture.h"
#include "Classes/Protocol/Records/RecordTables.h"

// Digits are taken in pairs: `hi` holds the first digit of a pair and is -1 while none waits, so
// white space may fall even inside a pair. On failure the bytes already completed stay in `out`.
bool parseHex(const std::string& text, std::vector<char>& out, std::string& error) {
    int hi = -1;
    for (char c : text) {
        // The cast keeps bytes above 0x7f from reaching isspace as negative values, for which its
        // behaviour is undefined.
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else {
            error = std::string("not a hex digit: '") + c + "'";
            return false;
        }
        if (hi < 0) {
            hi = v;
        } else {
            // For "4a": `hi` is 4 and v is 10, so (4 << 4) | 10 gives 0x4a, one byte.
            out.push_back(static_cast<char>((hi << 4) | v));
            hi = -1;
        }
    }
    if (hi >= 0) {
        error = "odd number of hex digits";
        return false;
    }
    return true;
}

// The packets the sink received are handed over whatever the status is, so a caller has to look at
// `status` before trusting that the list is complete.
Decoded decodeBody(const std::vector<char>& body) {
    Decoded d;
    codec::TextSink sink;
    d.status = codec::decodeReply(body.data(), body.size(), sink).status;
    for (codec::ReplyText& p : sink.packets) d.packets.emplace_back(p.code, std::move(p.text));
    return d;
}

namespace {

// False for text that is not JSON, nested past the reader's limit included
// (the reader throws there).
bool parseJsonText(const std::string& text, Json::Value& out) {
    try {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (...) {
        return false;
    }
}

// Keeps a value short enough for one report line: a text of 61 bytes or more becomes its first 57
// bytes plus "...", 60 in all.
std::string shortJson(const Json::Value& v) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    w["emitUTF8"] = true;
    std::string text = Json::writeString(w, v);
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    return text;
}

// The path of the first place where the two values differ ("" when equal),
// keys in byte order; `was` and `now` receive the two values there.
std::string firstDifference(const Json::Value& a, const Json::Value& b, const std::string& path, std::string& was,
                            std::string& now) {
    if (a.isObject() && b.isObject()) {
        std::vector<std::string> keys = a.getMemberNames();
        // `keys` starts with the names in `a`, so adding just those that `a` lacks gives the union
        // without duplicates.
        for (const std::string& k : b.getMemberNames())
            if (!a.isMember(k)) keys.push_back(k);
        std::sort(keys.begin(), keys.end());
        for (const std::string& k : keys) {
            // Paths grow by ".key" here and by "[i]" for arrays, with no leading dot at the top:
            // "list[2].id".
            std::string sub = path.empty() ? k : path + "." + k;
            if (!a.isMember(k) || !b.isMember(k)) {
                was = a.isMember(k) ? shortJson(a[k]) : "(absent)";
                now = b.isMember(k) ? shortJson(b[k]) : "(absent)";
                return sub;
            }
            std::string d = firstDifference(a[k], b[k], sub, was, now);
            if (!d.empty()) return d;
        }
        return std::string();
    }
    if (a.isArray() && b.isArray()) {
        Json::ArrayIndex n = std::max(a.size(), b.size());
        for (Json::ArrayIndex i = 0; i < n; ++i) {
            std::string sub = path + "[" + std::to_string(i) + "]";
            // Past the end of the shorter array, one side is "(absent)". A missing element is thus
            // reported after the shared ones have compared equal.
            if (i >= a.size() || i >= b.size()) {
                was = i < a.size() ? shortJson(a[i]) : "(absent)";
                now = i < b.size() ? shortJson(b[i]) : "(absent)";
                return sub;
            }
            std::string d = firstDifference(a[i], b[i], sub, was, now);
            if (!d.empty()) return d;
        }
        return std::string();
    }
    // Scalars end up here, and so do values of different types, such as an object against an
    // array. jsoncpp compares types first, so 1 and 1.0 differ.
    if (a == b) return std::string();
    was = shortJson(a);
    now = shortJson(b);
    // An empty path would read as "equal" to the caller, so a difference at the root gets a name
    // of its own.
    return path.empty() ? "(the whole text)" : path;
}

std::string recordOf(int code) {
    // The lookup is made with a signed 16-bit code: 0x8001 is cut to 16 bits and becomes -32767.
    const ResponseCode* c = findResponseCode(static_cast<int16_t>(static_cast<uint16_t>(code)));
    return c ? c->name : "no record";
}

}  // namespace

int replayCapture(const std::string& text, const std::string& name, std::string& out, std::string& error) {
    std::istringstream in(text);
    std::string line;
    Json::Value first;
    // The order of the tests matters: jsoncpp's operator[] with a key throws on a value that is
    // neither an object nor null, so isObject has to come first. An empty text already fails at
    // getline.
    if (!std::getline(in, line) || !parseJsonText(line, first) || !first.isObject() ||
        !first["secretsMasked"].isBool()) {
        error = name + " is not a traffic capture (its first line says nothing of its secrets)";
        return 2;
    }
    const bool masked = first["secretsMasked"].asBool();
    // Starts at 1 because the header line has been read, so reported numbers match those of the
    // capture file.
    int lineNo = 1, exchanges = 0, packetsSeen = 0, differing = 0, unreadable = 0;
    auto report = [&](const std::string& what) {
        out += "line " + std::to_string(lineNo) + ": " + what + "\n";
    };
    while (std::getline(in, line)) {
        ++lineNo;
        // Blank lines are passed over but still counted in `lineNo`.
        if (line.empty()) continue;
        Json::Value x;
        std::vector<char> body;
        // Hides the parameter of the same name: bad hex in one line makes that line unreadable and
        // leaves the caller's `error` alone, since the replay goes on.
        std::string error;
        if (!parseJsonText(line, x) || !x.isObject() || !x["kind"].isInt() || !x["reply"].isString() ||
            !x["decoded"].isBool() || !x["texts"].isArray() || !parseHex(x["reply"].asString(), body, error)) {
            report("not an exchange line");
            ++unreadable;
            continue;
        }
        const int kind = x["kind"].asInt();
        if (kind == -1) continue;  // raw JSON: the script got the body itself
        ++exchanges;
        const std::string who = "kind " + std::to_string(kind);
        Decoded decoded = decodeBody(body);
        // An empty body counts as a failed reply whatever status the decoder gives for it.
        bool ok = !body.empty() && decoded.status.isOk();
        std::vector<std::pair<int, std::string>> now;
        // Today's texts are masked when the capture's are; otherwise each masked secret would show
        // up as a difference.
        for (auto& [code, text] : decoded.packets) now.emplace_back(code, masked ? traffic::maskSecrets(text) : text);
        const bool wasOk = x["decoded"].asBool();
        // When the outcome itself flipped, that is the one difference reported; there are no two
        // packet lists worth comparing.
        if (wasOk != ok) {
            ++differing;
            report(who + ": the reply " + (wasOk ? "decoded in the capture, now it fails: " +
                                                       decoded.status.message()
                                                 : std::string("failed in the capture, now it decodes")));
            continue;
        }
        // Failed then and failed now is the same result, so the exchange counts as unchanged.
        if (!ok) continue;
        const Json::Value& texts = x["texts"];
        bool lineDiffers = false;
        // A differing count is reported, yet the packets both sides have are still compared below.
        if (texts.size() != now.size()) {
            report(who + ": " + std::to_string(texts.size()) + " packets in the capture, " +
                   std::to_string(now.size()) + " now");
            lineDiffers = true;
        }
        for (Json::ArrayIndex i = 0; i < texts.size() && i < now.size(); ++i) {
            ++packetsSeen;
            char code[8];
            // The mask keeps a negative code to four digits: -32767 prints as "8001", not
            // "ffff8001". The result is also the key looked up in the capture's entry.
            std::snprintf(code, sizeof code, "%04x", static_cast<unsigned>(now[i].first) & 0xffffu);
            const std::string where = who + ", packet " + std::to_string(i + 1) + " (" + code + " " +
                                      recordOf(now[i].first) + ")";
            const Json::Value& entry = texts[i];
            // An entry is an object whose key is the packet's code in hex. Without today's code as
            // a key there is no text to compare, so the key found there is reported instead.
            if (!entry.isObject() || !entry.isMember(code) || !entry[code].isString()) {
                std::string captured = entry.isObject() && !entry.getMemberNames().empty()
                                           ? entry.getMemberNames()[0]
                                           : "?";
                report(where + ": the capture has code " + captured + " here");
                lineDiffers = true;
                continue;
            }
            // Masked again: a capture made when fewer keys counted as secret
            // compares with today's masking.
            const std::string was = masked ? traffic::maskSecrets(entry[code].asString()) : entry[code].asString();
            // Equal texts need no parsing; JSON is read just to locate a difference.
            if (was == now[i].second) continue;
            lineDiffers = true;
            Json::Value a, b;
            std::string before, after;
            std::string key = parseJsonText(was, a) && parseJsonText(now[i].second, b)
                                  ? firstDifference(a, b, "", before, after)
                                  : "(the whole text)";
            // Both texts hold equal JSON but differ as text, for example in spacing or key order.
            // This still counts as a difference.
            if (key.empty()) key = "(formatting only)";
            report(where + ": \"" + key + "\" differs: captured " + before + ", now " + after);
        }
        // Counts exchanges, not packets: two differing packets in one exchange add two report
        // lines but 1 here.
        if (lineDiffers) ++differing;
    }
    char summary[128];
    // The verb takes its "s" in the singular, unlike the nouns: "1 exchange, 2 packets, 1
    // differs".
    std::snprintf(summary, sizeof summary, "replay: %d exchange%s, %d packet%s, %d differ%s\n", exchanges,
                  exchanges == 1 ? "" : "s", packetsSeen, packetsSeen == 1 ? "" : "s", differing,
                  differing == 1 ? "s" : "");
    out += summary;
    // A difference outranks unreadable lines: with both present the result is 1, and 2 is left for
    // a replay whose readable exchanges all matched.
    if (differing) return 1;
    return unreadable ? 2 : 0;
}
