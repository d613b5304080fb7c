// Shared pieces of the record tests: encoding a request to hex, decoding one
// reply packet, and building packets and their expected JSON by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes/AppShell/session/LuaCppGlobal.h"  // the tests look at what replies leave in it
#include "Classes/AppShell/wire/Utils.h"
#include "Classes/NetUtils/CJsonParse.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/Protocol/CJsonSerialize.h"
#include "hex.h"
#include "json_value.h"

// The all-zero header as a reply's JSON shows it.
const std::string kHead = R"("head":{"dwHashKey":0,"dwOnlyID":0,"serverID":0})";
// The header a request carries in a fresh session (each test has its own
// engine context, so its own session globals).
const std::string kWireHead = "00000000" "ffffffff" "00000000";

// The packet the scripts' entry point makes, as hex, or "none" when it makes
// none (its status says so, and the packet is empty).
inline std::string encodeHex(int kind, const std::string& json) {
    std::string packet;
    const bool ok = CJsonParse::newBuffByJson(kind, json.c_str(), packet).isOk();
    EXPECT_EQ(ok, !packet.empty()) << "kind " << kind;
    return ok ? toHex(packet.data(), packet.size()) : "none";
}

// One reply packet (code + body) decoded the way replies are.
struct Reply {
    bool ok = false;
    int code = 0;          // the code read, whether it is known or not
    std::string text;      // the text as written, on success only
    std::string json;      // the text without its final newline
    size_t consumed = 0;   // bytes read
    size_t left = 0;       // bytes after them
};

// Text is kept only on success, so a test that compares it cannot pass on a
// failed decode that happened to write part of a text.
inline Reply decode(const std::string& bytes) {
    ByteReader r(bytes.data(), bytes.size());
    std::vector<char> out(NetData::kTextSize, '\0');
    Reply d;
    d.ok = NetData::getInstance()->initStruct(&r, out.data(), &d.code);
    if (d.ok) d.text = out.data();
    d.json = d.text;
    if (!d.json.empty() && d.json.back() == '\n') d.json.pop_back();
    d.consumed = r.offset();
    d.left = r.remaining();
    return d;
}

inline Json::Value parse(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(parseJsonValue(text.data(), text.data() + text.size(), v)) << text;
    return v;
}

// Wire pieces: a big-endian packet code, one byte, an all-zero header, a
// Value (id byte + int32).
inline std::string code2(int code) { return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }
inline std::string byte(int v) { return std::string(1, static_cast<char>(v)); }
inline std::string head12() { return std::string(12, '\0'); }
inline std::string value(int id, int v) { return byte(id) + le32(v); }

// Hex pieces: n zero bytes, a text padded to its field.
inline std::string zeros(size_t n) { return std::string(2 * n, '0'); }
inline std::string hexText(const std::string& s, size_t width) { return toHex(padded(s, width)); }

inline std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// `json` with every '@' replaced by kHead; a reply without a header has none.
inline std::string withHead(std::string json) {
    for (size_t at = json.find('@'); at != std::string::npos; at = json.find('@', at + kHead.size()))
        json.replace(at, 1, kHead);
    return json;
}
