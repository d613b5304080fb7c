// wire: a protocol debugging tool.
//
//   wire encode [--annotate] KIND JSON [--only-id N] [--hash-key N] [--server-id N]
//   wire decode [--annotate] [HEX]   (hex from the argument or standard input)
//   wire replay FILE           (decode a capture's replies again and compare)
//   wire kinds | wire codes
//   wire layout KIND|CODE | wire layout --all
//   wire sample KIND|CODE      (the record's JSON, every key at its default)
//   wire annotations           (Lua language-server classes of every record)
//
// The library's own log is silent unless --verbose is given, so standard
// output carries only the result.
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Classes/AppShell/wire/TextConvert.h"
#include "Classes/NetUtils/inspect/PacketAnnotator.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "Classes/NetUtils/inspect/TrafficCapture.h"
#include "Classes/NetUtils/codec/WireCodec.h"
#include "Classes/NetUtils/inspect/RecordLayout.h"
#include "Templates.h"
#include "engine/core/Log.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: wire encode [--annotate] KIND JSON [--only-id N] [--hash-key N] [--server-id N]\n"
                 "       wire decode [--annotate] [HEX]\n"
                 "       wire replay FILE          (a capture: decode its replies again and compare)\n"
                 "       wire kinds | wire codes\n"
                 "       wire layout KIND|CODE     (KIND decimal, CODE as 0x0303 or 0303)\n"
                 "       wire layout --all\n"
                 "       wire sample KIND|CODE     (the record's JSON with every key at its default, in wire order)\n"
                 "       wire annotations          (---@class lines of every request and reply record, for editors)\n"
                 "options: --verbose  show the library's log on standard error\n");
    return 64;
}

// A decimal integer in [lo, hi]: an optional '-', then digits only (no
// spaces, no '+', no base prefix: "052" is 52). Anything else is refused.
bool parseNumber(const char* text, long long lo, long long hi, long long& out) {
    if (!text) return false;
    const char* digits = text[0] == '-' ? text + 1 : text;
    if (!*digits) return false;
    for (const char* p = digits; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool parseHex(const std::string& text, std::vector<char>& out, std::string& error) {
    int hi = -1;
    for (char c : text) {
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

// A reply decoded as the transport decodes it; no session is involved.
struct Decoded {
    WireStatus status;
    std::vector<std::pair<int, std::string>> packets;
};

Decoded decodeBody(const std::vector<char>& body) {
    Decoded d;
    d.status = codec::decodeReplyTexts(body.data(), body.size(), [&d](int code, std::string& text) {
                   d.packets.emplace_back(code, std::move(text));
               }).status;
    return d;
}

int encode(const std::vector<std::string>& args) {
    long long onlyId = 0, hashKey = -1, serverId = 0, kind = 0;
    bool annotated = false;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--annotate") {
            annotated = true;
            continue;
        }
        long long* target = a == "--only-id" ? &onlyId : a == "--hash-key" ? &hashKey : a == "--server-id" ? &serverId : nullptr;
        if (target) {
            // The only id is a dword; the others are ints.
            const long long lo = target == &onlyId ? 0 : INT_MIN;
            const long long hi = target == &onlyId ? UINT_MAX : INT_MAX;
            if (i + 1 >= args.size() || !parseNumber(args[i + 1].c_str(), lo, hi, *target)) {
                std::fprintf(stderr, "wire: %s needs a number\n", a.c_str());
                return 64;
            }
            ++i;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2 || !parseNumber(positional[0].c_str(), INT_MIN, INT_MAX, kind)) return usage();
    const WireSession session{static_cast<uint32_t>(onlyId), static_cast<uint32_t>(static_cast<int32_t>(hashKey)),
                              static_cast<int32_t>(serverId)};
    std::string packet;
    WireStatus st = codec::encodeRequest(static_cast<int>(kind), positional[1].c_str(), session, packet);
    if (!st.isOk()) {
        std::fprintf(stderr, "wire: no packet: %s\n", st.message().c_str());
        return 1;
    }
    if (annotated) {
        annotate::Result a = annotate::request(static_cast<int>(kind), packet);
        std::fputs(a.text.c_str(), stdout);
        return a.complete ? 0 : 1;
    }
    std::printf("%s\n", traffic::toHex(packet.data(), packet.size()).c_str());
    return 0;
}

int decode(std::vector<std::string> args) {
    bool annotated = false;
    if (!args.empty() && args[0] == "--annotate") {
        annotated = true;
        args.erase(args.begin());
    }
    if (args.size() > 1) return usage();
    std::string text;
    if (args.empty()) {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        text = args[0];
    }
    std::vector<char> body;
    std::string error;
    if (!parseHex(text, body, error)) {
        std::fprintf(stderr, "wire: %s\n", error.c_str());
        return 1;
    }
    if (annotated) {
        annotate::Result a = annotate::reply(body);
        std::fputs(a.text.c_str(), stdout);
        // The decoder's own verdict, so a walk that disagrees with it shows.
        Decoded d = decodeBody(body);
        if (d.status.isOk())
            std::printf("decoder: %zu packet%s\n", d.packets.size(), d.packets.size() == 1 ? "" : "s");
        else
            std::printf("decoder: fails: %s\n", d.status.message().c_str());
        return a.complete && d.status.isOk() ? 0 : 1;
    }
    Decoded d = decodeBody(body);
    if (!d.status.isOk()) {
        std::fprintf(stderr, "wire: reply not decoded: %s\n", d.status.message().c_str());
        return 1;
    }
    for (auto& [code, text] : d.packets) {
        // Exactly what a script's handler receives: the text in UTF-8.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::printf("%04x\t%s\n", code & 0xFFFF, text.c_str());
    }
    return d.packets.empty() ? 2 : 0;
}

// ---- replay: a capture's replies decoded again with today's records ----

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
        for (const std::string& k : b.getMemberNames())
            if (!a.isMember(k)) keys.push_back(k);
        std::sort(keys.begin(), keys.end());
        for (const std::string& k : keys) {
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
    if (a == b) return std::string();
    was = shortJson(a);
    now = shortJson(b);
    return path.empty() ? "(the whole text)" : path;
}

std::string recordOf(int code) {
    const ResponseCode* c = findResponseCode(static_cast<int16_t>(static_cast<uint16_t>(code)));
    return c ? c->name : "no record";
}

int replay(const std::vector<std::string>& args) {
    if (args.size() != 1) return usage();
    std::ifstream in(args[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "wire: cannot read %s\n", args[0].c_str());
        return 2;
    }
    std::string line;
    Json::Value first;
    if (!std::getline(in, line) || !parseJsonText(line, first) || !first.isObject() ||
        !first["secretsMasked"].isBool()) {
        std::fprintf(stderr, "wire: %s is not a traffic capture (its first line says nothing of its secrets)\n",
                     args[0].c_str());
        return 2;
    }
    const bool masked = first["secretsMasked"].asBool();
    int lineNo = 1, exchanges = 0, packetsSeen = 0, differing = 0, unreadable = 0;
    auto report = [&](const std::string& text) {
        std::printf("line %d: %s\n", lineNo, text.c_str());
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty()) continue;
        Json::Value x;
        std::vector<char> body;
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
        bool ok = !body.empty() && decoded.status.isOk();
        std::vector<std::pair<int, std::string>> now;
        for (auto& [code, text] : decoded.packets) now.emplace_back(code, masked ? traffic::maskSecrets(text) : text);
        const bool wasOk = x["decoded"].asBool();
        if (wasOk != ok) {
            ++differing;
            report(who + ": the reply " + (wasOk ? "decoded in the capture, now it fails: " +
                                                       decoded.status.message()
                                                 : std::string("failed in the capture, now it decodes")));
            continue;
        }
        if (!ok) continue;
        const Json::Value& texts = x["texts"];
        bool lineDiffers = false;
        if (texts.size() != now.size()) {
            report(who + ": " + std::to_string(texts.size()) + " packets in the capture, " +
                   std::to_string(now.size()) + " now");
            lineDiffers = true;
        }
        for (Json::ArrayIndex i = 0; i < texts.size() && i < now.size(); ++i) {
            ++packetsSeen;
            char code[8];
            std::snprintf(code, sizeof code, "%04x", static_cast<unsigned>(now[i].first) & 0xffffu);
            const std::string where = who + ", packet " + std::to_string(i + 1) + " (" + code + " " +
                                      recordOf(now[i].first) + ")";
            const Json::Value& entry = texts[i];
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
            if (was == now[i].second) continue;
            lineDiffers = true;
            Json::Value a, b;
            std::string before, after;
            std::string key = parseJsonText(was, a) && parseJsonText(now[i].second, b)
                                  ? firstDifference(a, b, "", before, after)
                                  : "(the whole text)";
            if (key.empty()) key = "(formatting only)";
            report(where + ": \"" + key + "\" differs: captured " + before + ", now " + after);
        }
        if (lineDiffers) ++differing;
    }
    std::printf("replay: %d exchange%s, %d packet%s, %d differ%s\n", exchanges, exchanges == 1 ? "" : "s",
                packetsSeen, packetsSeen == 1 ? "" : "s", differing, differing == 1 ? "s" : "");
    if (differing) return 1;
    return unreadable ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else
            args.push_back(argv[i]);
    }
    if (!verbose) eng::setLogEnabled(false);
    if (args.empty()) return usage();
    std::string command = args[0];
    args.erase(args.begin());
    if (command == "encode") return encode(args);
    if (command == "decode") return decode(args);
    if (command == "replay") return replay(args);
    if (command == "kinds" && args.empty()) {
        for (const RequestKind* k : allRequestKinds()) std::printf("%d\t%s\t%04x\n", k->kind, k->name, k->code);
        return 0;
    }
    if (command == "codes" && args.empty()) {
        for (const ResponseCode* c : allResponseCodes()) std::printf("%d\t%s\t%04x\n", c->code, c->name, c->code);
        return 0;
    }
    // A kind or code written as no table names it (spaced, signed, past the
    // range, a second prefix) is a usage error, as in `wire encode`.
    layout::RecordName name;
    if ((command == "sample" || (command == "layout" && !args.empty() && args[0] != "--all")) && args.size() == 1 &&
        !layout::parseRecordName(args[0], name)) {
        std::fprintf(stderr,
                     "wire: \"%s\" is not a request kind (decimal, within an int) or a reply code (0x and 1 to 4 "
                     "hex digits, or 4 hex digits)\n",
                     args[0].c_str());
        return 64;
    }
    if (command == "sample" && args.size() == 1) {
        std::string text = sampleJson(args[0]);
        if (text.empty()) {
            std::fprintf(stderr, "wire: no built record for kind or code %s\n", args[0].c_str());
            return 1;
        }
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    if (command == "annotations" && args.empty()) {
        std::fputs(luaAnnotations().c_str(), stdout);
        return 0;
    }
    if (command == "layout" && args.size() == 1) {
        if (args[0] == "--all") {
            std::fputs(layout::describeAll().c_str(), stdout);
            return 0;
        }
        std::string text = layout::describeOne(args[0]);
        if (text.empty()) {
            std::fprintf(stderr, "wire: no built record for kind or code %s\n", args[0].c_str());
            return 1;
        }
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    return usage();
}
