// wire: a protocol debugging tool.
//
//   wire encode KIND JSON [--only-id N] [--hash-key N] [--server-id N]
//   wire decode [HEX]          (hex from the argument or standard input)
//   wire kinds | wire codes
//   wire layout KIND|CODE | wire layout --all
//
// The library's own log is silent unless --verbose is given, so standard
// output carries only the result.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "AppShell/LuaCppGlobal.h"
#include "AppShell/TextConvert.h"
#include "NetUtils/CJsonParse.h"
#include "NetUtils/NetData.h"
#include "NetUtils/RecordTables.h"
#include "Protocol/RecordLayout.h"
#include "engine/Log.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: wire encode KIND JSON [--only-id N] [--hash-key N] [--server-id N]\n"
                 "       wire decode [HEX]\n"
                 "       wire kinds | wire codes\n"
                 "       wire layout KIND|CODE     (KIND decimal, CODE as 0x0303 or 0303)\n"
                 "       wire layout --all\n"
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

int encode(const std::vector<std::string>& args) {
    long long onlyId = 0, hashKey = -1, serverId = 0, kind = 0;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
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
    LuaCppGlobal* g = LuaCppGlobal::getInstance();
    g->setOnlyId(static_cast<unsigned long>(onlyId));
    g->setHashKey(static_cast<long>(hashKey));
    g->setServerId(static_cast<int>(serverId));
    std::string packet;
    std::string why = CJsonParse::encode(static_cast<int>(kind), positional[1].c_str(), packet);
    if (!why.empty()) {
        std::fprintf(stderr, "wire: no packet: %s\n", why.c_str());
        return 1;
    }
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : packet) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    std::printf("%s\n", hex.c_str());
    return 0;
}

int decode(const std::vector<std::string>& args) {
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
    std::vector<std::map<int, char*>> packets;
    bool ok = NetData::getInstance()->initData(&body, packets);
    int rc = 0;
    if (!ok) {
        std::fprintf(stderr, "wire: reply not decoded: %s\n", NetData::getInstance()->lastError().c_str());
        rc = 1;
    } else if (packets.empty()) {
        rc = 2;
    }
    for (auto& m : packets) {
        for (auto& kv : m) {
            if (ok) {
                // Exactly what a script's handler receives: the text in UTF-8.
                std::string utf8 = kv.second;
                if (!utf8.empty() && utf8.back() == '\n') utf8.pop_back();
                std::printf("%04x\t%s\n", kv.first & 0xFFFF, utf8.c_str());
            }
            delete[] kv.second;
        }
    }
    return rc;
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
    if (command == "kinds" && args.empty()) {
        for (const RequestKind* k : builtRequestKinds()) std::printf("%d\t%s\t%04x\n", k->kind, k->name, k->code);
        return 0;
    }
    if (command == "codes" && args.empty()) {
        for (const ResponseCode* c : builtResponseCodes()) std::printf("%d\t%s\t%04x\n", c->code, c->name, c->code);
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
