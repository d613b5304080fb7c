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
#include "Classes/NetUtils/traffic/PacketAnnotator.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "Classes/NetUtils/traffic/TrafficCapture.h"
#include "Classes/NetUtils/codec/WireCodec.h"
#include "Classes/NetUtils/traffic/RecordLayout.h"
#include "Replay.h"
#include "Templates.h"
#include "engine/core/Files.h"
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
                 "       wire sample KIND|CODE     (the record's JSON with every key at its default, in wire order;\n"
                 "                                  a key left out of a request sends its type's zero instead)\n"
                 "       wire annotations          (---@class lines of every request and reply record, for editors)\n"
                 "options: --verbose  show the library's log on standard error\n");
    return 64;
}

// A decimal integer in [lo, hi]: an optional '-', then digits only (no
// spaces, no '+', no base prefix: "052" is 52). Anything else is refused.
bool parseNumber(const char* text, long long lo, long long hi, long long& out) {
    if (!text) return false;
    // The sign is stepped over for the digit check alone; strtoll below still reads from text, so
    // "-5" gives -5. A lone "-" leaves no digits and is refused on the next line.
    const char* digits = text[0] == '-' ? text + 1 : text;
    if (!*digits) return false;
    for (const char* p = digits; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so a value left by
    // an earlier call would refuse a good number.
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    // Written on success alone, so a refused number leaves the caller's default as it was.
    out = v;
    return true;
}

// Options may stand before, between or after KIND and JSON. An argument that is not a known option
// counts as positional, so a misspelt option spoils the count or the KIND check and ends in the
// usage text, while a negative KIND such as "-5" still works.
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
        // Points at the variable the option fills, or is null for a positional argument. The
        // comparisons with &onlyId below pick the range from the same pointer.
        long long* target = a == "--only-id" ? &onlyId : a == "--hash-key" ? &hashKey : a == "--server-id" ? &serverId : nullptr;
        if (target) {
            // The only id is a dword; the others are ints.
            const long long lo = target == &onlyId ? 0 : INT_MIN;
            const long long hi = target == &onlyId ? UINT_MAX : INT_MAX;
            if (i + 1 >= args.size() || !parseNumber(args[i + 1].c_str(), lo, hi, *target)) {
                std::fprintf(stderr, "wire: %s needs a number\n", a.c_str());
                return 64;
            }
            // Steps over the option's value, which would otherwise be taken for KIND or JSON on
            // the next round.
            ++i;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2 || !parseNumber(positional[0].c_str(), INT_MIN, INT_MAX, kind)) return usage();
    // The range checks above make these casts lossless, except that the hash key goes through
    // int32_t on purpose to keep its bit pattern: the default -1 becomes 0xFFFFFFFF.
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
        // The annotation is printed even when the walk did not get through the packet; the exit
        // status 1 is what tells a calling script.
        return a.complete ? 0 : 1;
    }
    std::printf("%s\n", traffic::toHex(packet.data(), packet.size()).c_str());
    return 0;
}

// Takes its arguments by value because it erases the flag. Unlike in encode, --annotate is
// recognised in first place only; after the hex it makes two arguments and brings up the usage
// text.
int decode(std::vector<std::string> args) {
    bool annotated = false;
    if (!args.empty() && args[0] == "--annotate") {
        annotated = true;
        args.erase(args.begin());
    }
    if (args.size() > 1) return usage();
    std::string text;
    if (args.empty()) {
        // Reads to the end of the input. Line breaks need no treatment here, since parseHex skips
        // white space and so accepts a dump wrapped over many lines.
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
        // Zero needs both walks to succeed: the annotator must have covered the body and the
        // decoder must accept it.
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
        // The mask keeps the code at four digits: a negative int such as -32253 would print as
        // ffff8203 instead of 8203.
        std::printf("%04x\t%s\n", code & 0xFFFF, text.c_str());
    }
    // A body that decodes but holds no packet ends with 2, so a script can tell it from a failed
    // decode, which ends with 1.
    return d.packets.empty() ? 2 : 0;
}

int replay(const std::vector<std::string>& args) {
    if (args.size() != 1) return usage();
    // A regular file only, read without blocking: a FIFO does not hold the tool.
    std::string text;
    eng::InputFile in;
    constexpr size_t kMaxCaptureBytes = size_t(1) << 30;
    eng::Status st = in.open(args[0]);
    if (st.isOk() && in.size() <= kMaxCaptureBytes) st = in.read(kMaxCaptureBytes, text);
    if (!st.isOk() || in.size() > kMaxCaptureBytes) {
        std::fprintf(stderr, "wire: cannot read %s: %s\n", args[0].c_str(),
                     st.isOk() ? "larger than 1 GiB" : st.message().c_str());
        return 2;
    }
    std::string report, error;
    const int status = replayCapture(text, args[0], report, error);
    std::fputs(report.c_str(), stdout);
    if (!error.empty()) std::fprintf(stderr, "wire: %s\n", error.c_str());
    return status;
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
        // On standard error, so the JSON on standard output stays whole.
        std::fputs("wire: a key left out of a request sends its type's zero (0, false, \"\"), not the value shown here\n",
                   stderr);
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
