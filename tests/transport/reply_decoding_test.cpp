#include <gtest/gtest.h>

#include <cstdlib>

#include "Classes/AppShell/session/LuaCppGlobal.h"
#include "Classes/AppShell/wire/TextConvert.h"
#include "Classes/AppShell/wire/Utils.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine_test_util.h"
#include "record_fixtures.h"

namespace {

// 12 bytes in wire order. Offsets and sizes worked out in the tests below count on this length.
std::string head(int onlyId, int hashKey, int serverId) { return le32(onlyId) + le32(hashKey) + le32(serverId); }

// Builds one 94-byte character: 48 name + 4 level + 4 id + 2 bytes, 15 bytes of Feature (3 single
// bytes and 3 int32), then 4 + 1 + 12 + 4. Pieces that contain a NUL are built with an explicit
// length or count, because a plain literal would end at the NUL and shift what follows.
std::string playerInfo(const std::string& gbkName, int level) {
    return padded(gbkName, 48) + le32(level) + le32(1001) + "\x01\x02" +
           std::string("\x01\x02\x03", 3) + le32(77) + le32(261) + le32(3) +  // feature
           le32(555) + std::string(1, '\0') + le32(1) + le32(2) + le32(3) + std::string("\x7f\x00\x00\x01", 4);
}

// `count` is written as given, apart from how many players follow, so a test can announce more
// characters than the body holds, or a negative number. The fixed part is 30 bytes including the
// count.
std::string userAuth(const std::vector<std::string>& players, int count) {
    std::string s = "\x01\x04" + le32(0) + le32(5) + le32(6) + le16(1) + le16(2) + le16(3) + le16(-1) + le32(0);
    s += le32(count);
    for (const auto& p : players) s += p;
    return s;
}

// 38 bytes: 2 code + 8 + 8 + 4, then 16 key bytes with the values 0 to 15, so element i of the
// decoded key must equal i. The 0xFFFF shows whether a 16-bit field is read as signed.
std::string loginNewly() {
    std::string s = "\x01\x06" + le32(0) + le32(12) + le16(0xFFFF) + le16(2) + le16(3) + le16(4) + le32(1);
    for (int i = 0; i < 16; ++i) s += static_cast<char>(i);
    return s;
}

// 22 bytes: 2 code + 12 header + 8 time. The tests on cuts and length fields rely on this size.
std::string serverTime(int hashKey, long long t) { return "\x02\x15" + head(7, hashKey, 5) + le64(t); }

struct Decoded {
    bool ok;
    std::vector<std::pair<int, std::string>> packets;
};

Decoded decodeAll(const std::string& body) {
    std::vector<char> bytes = bytesOf(body);
    codec::TextSink packets;
    Decoded d;
    d.ok = NetData::getInstance()->initData(&bytes, packets).isOk();
    for (const codec::ReplyText& p : packets.packets) d.packets.emplace_back(p.code, p.text);
    return d;
}

// `bundleLength` is independent of the number of packets: tests pass 1 with many packets and
// expect success, while 0 makes the reply fail. With `trailingZero` false the body stops right
// after the last packet.
std::string bundle(const std::string& hdr, int bundleLength, const std::vector<std::string>& packets,
                   bool trailingZero = true) {
    std::string s = "\x14\x01" + hdr + le32(bundleLength);
    for (const auto& p : packets) s += le32(static_cast<int>(p.size())) + p;
    if (trailingZero) s += le32(0);
    return s;
}

}  // namespace

TEST(ReplyDecoding, TableCodesMatchTheRecords) {
    for (const ResponseCode* c : allResponseCodes()) EXPECT_EQ(c->make()->code(), c->code) << c->name;
}

// The body is 38 + 2 bytes, so after one initStruct call the reader must stand on the two extra
// bytes, ready for a next packet.
TEST(ReplyDecoding, SinglePacketKeepsWhatFollows) {
    std::vector<char> v = bytesOf(loginNewly() + "\xAA\xBB");
    ByteReader r(v);
    char out[NetData::kTextSize];
    int code = 0;
    ASSERT_TRUE(NetData::getInstance()->initStruct(&r, out, &code));
    EXPECT_EQ(code, 262);
    EXPECT_EQ(r.remaining(), 2u);
    Json::Value j = parse(out);
    EXPECT_EQ(j["svrzoneid"].asInt(), -1);  // 16-bit signed rendering
    EXPECT_EQ(j["svrver"].asInt(), 12);
    ASSERT_EQ(j["mkey"].size(), 16u);
    EXPECT_EQ(j["mkey"][15].asInt(), 15);
}

TEST(ReplyDecoding, UnknownCodesConsumeOnlyTheirCode) {
    // The code is read as a signed 16-bit big-endian number: 12 34 gives 4660 and FF FE gives -2.
    // 0x0103 is the code that request kind 0 sends, and it is no reply code. The output buffer has
    // room for "old" and its NUL, and must keep that text on failure.
    struct Case {
        std::string bytes;
        int code;
    } cases[] = {{std::string("\x12\x34\x01\x02", 4), 4660}, {std::string("\xFF\xFE", 2), -2}, {std::string("\x01\x03", 2), 0x0103}};
    for (const auto& c : cases) {
        std::vector<char> v = bytesOf(c.bytes);
        ByteReader r(v);
        char out[4] = "old";
        int code = 0;
        EXPECT_FALSE(NetData::getInstance()->initStruct(&r, out, &code));
        EXPECT_EQ(code, c.code);
        EXPECT_STREQ(out, "old");
        EXPECT_EQ(r.offset(), 2u);
    }
}

TEST(ReplyDecoding, NullOutputStillConsumesThePacket) {
    // Two packets of 22 bytes make 44, so half must be left after the first call. Its header still
    // sets the hash key although no output was asked for, and the second call proves that the
    // reader stopped at a packet boundary.
    std::vector<char> v = bytesOf(serverTime(42, 1) + serverTime(43, 2));
    ByteReader r(v);
    ASSERT_TRUE(NetData::getInstance()->initStruct(&r, nullptr, nullptr));
    EXPECT_EQ(r.remaining(), v.size() / 2);
    EXPECT_EQ(LuaCppGlobal::getInstance()->getHashKey(), 42);
    char out[NetData::kTextSize];
    ASSERT_TRUE(NetData::getInstance()->initStruct(&r, out, nullptr));
    EXPECT_EQ(parse(out)["i64Time"].asString(), "2");
}

TEST(ReplyDecoding, UserAuthWithCharacters) {
    std::string gbkName = u2a("\xE5\xBC\xA0\xE4\xB8\x89\xE4\xB8\xB0");  // 张三丰
    eng::LogCapture log;
    Decoded d = decodeAll(userAuth({playerInfo(gbkName, 30), playerInfo("second", 2)}, 2));
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.packets.size(), 1u);
    EXPECT_EQ(d.packets[0].first, 0x0104);
    EXPECT_TRUE(log.contains(" iCount = 2"));
    Json::Value j = parse(d.packets[0].second);  // texts arrive in UTF-8
    ASSERT_EQ(j["stPlayerInfo"].size(), 2u);
    EXPECT_EQ(j["stPlayerInfo"][0]["szName"].asString(), "\xE5\xBC\xA0\xE4\xB8\x89\xE4\xB8\xB0");
    EXPECT_EQ(j["stPlayerInfo"][0]["nlevel"].asInt(), 30);
    EXPECT_EQ(j["stPlayerInfo"][0]["Feature"]["weapon"].asInt(), 5);  // 261: the lowest byte
    EXPECT_EQ(j["stPlayerInfo"][0]["Feature"]["dwFaceId"].asInt(), 77);
    EXPECT_EQ(jsonText(j["stPlayerInfo"][1]["lastloginip"]), "[127,0,0,1]\n");
    EXPECT_EQ(j["stPlayerInfo"][1]["szName"].asString(), "second");
    EXPECT_EQ(j["nCountry"].asInt(), -1);

    Decoded none = decodeAll(userAuth({}, 0));
    ASSERT_TRUE(none.ok);
    EXPECT_TRUE(parse(none.packets[0].second)["stPlayerInfo"].isNull());
    EXPECT_TRUE(decodeAll(userAuth({}, -4)).ok);  // a negative count reads no element
}

TEST(ReplyDecoding, RecordsOfTheLoginExchange) {
    struct Case {
        std::string body;
        int code;
        const char* key;
        const char* expected;  // the key's value written as JSON
    } cases[] = {
        {"\x01\x2d" + std::string("\x03", 1) + padded("nm", 48) + padded("acc", 100) + padded("k", 48) + le32(99),
         0x012d, "dwUserOnlyId", "99"},
        {serverTime(1, 1700000000123LL), 0x0215, "i64Time", "\"1700000000123\""},
        {"\x02\x49" + head(1, 2, 3) + "\x02" + le32(-5) + le32(100), 0x0249, "gold", "{\"btID\":2,\"nValue\":-5}"},
        {"\x02\x55" + head(1, 2, 3) + le32(1) + le32(2) + le32(3) + le64(-9), 0x0255, "i64NextTime", "\"-9\""},
        {"\x02\x56" + head(1, 2, 3) + padded("1.0.3", 48), 0x0256, "szVer", "\"1.0.3\""},
        {"\x02\x64" + head(1, 2, 3) + padded("abc", 17) + le32(4), 0x0264, "nErrorCode", "4"},
        {"\x02\xa3" + head(1, 2, 3) + le32(8) + "\x09", 0x02a3, "dwFirstFaceId", "9"},
        {"\x02\xa4" + head(1, 2, 3) + le32(50) + le32(2), 0x02a4, "nTimesChange", "2"},
        {"\x02\xa8" + head(1, 2, 3) + le32(-1), 0x02a8, "dwOpenSvrTime", "4294967295"},
        {"\x03\xfe" + head(1, 2, 3) + le32(17), 0x03fe, "nErrorCode_tip", "17"},
        {"\x09\x24" + head(1, 2, 3) + le32(0), 0x0924, "nErrorCode", "0"},
        {"\x02\x38" + head(1, 2, 3) + le32(7) + le64(1) + le64(2) + le64(3) + le32(10) + le32(4) + le32(5), 0x0238,
         "i64MaxExp", "\"3\""},
        {"\x03\xfd" + head(1, 2, 3) + padded("key", 32) + le32(2) + padded("1.2", 20) + padded("ch", 20) +
             padded("dev", 64) + padded("t", 32) + padded("h", 32) + padded("wifi", 32) + padded("s", 32) + le32(720) +
             le32(1280),
         0x03fd, "ScreenHight", "1280"},
        {"\x19\x06" + head(1, 2, 3) + le32(1) + le32(5) + "abcde", 0x1906, "state", "\"abcde\""},
    };
    for (const auto& c : cases) {
        Decoded d = decodeAll(c.body);
        ASSERT_TRUE(d.ok) << std::hex << c.code;
        ASSERT_EQ(d.packets.size(), 1u);
        EXPECT_EQ(d.packets[0].first, c.code);
        Json::Value j = parse(d.packets[0].second);
        EXPECT_EQ(jsonText(j[c.key]), std::string(c.expected) + "\n") << std::hex << c.code;
        // One byte less is a truncated packet.
        EXPECT_FALSE(decodeAll(c.body.substr(0, c.body.size() - 1)).ok) << std::hex << c.code;
    }
}

TEST(ReplyDecoding, RecordLogLines) {
    eng::LogCapture log;
    decodeAll("\x03\xfe" + head(1, 2, 3) + le32(-8));
    EXPECT_TRUE(log.contains(" nErrorCode_tip = -8"));
    EXPECT_TRUE(log.contains("NetData::initStruct----> parse single packet = 03fe, 3, 254, cmd_value:1022"));
    // The 197 zero bytes stand for the fields before the id: 1 + 48 + 100 + 48, as in the 0x012d
    // row above.
    decodeAll("\x01\x2d" + std::string(197, '\0') + le32(12));
    EXPECT_TRUE(log.contains(" 唯一ID = 12"));
}

TEST(ReplyDecoding, NoticeTextLongerThanItsField) {
    // 4100 announced bytes are all present, so decoding succeeds, but the text is cut to 4000
    // characters.
    std::string text(4100, 'n');
    Decoded d = decodeAll("\x19\x06" + head(1, 2, 3) + le32(1) + le32(4100) + text);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(parse(d.packets[0].second)["state"].asString().size(), 4000u);
    // A length past the bytes left fails instead of reading on.
    EXPECT_FALSE(decodeAll("\x19\x06" + head(1, 2, 3) + le32(1) + le32(50) + "short").ok);
}

TEST(ReplyDecoding, CountsLargerThanTheBytesLeftFail) {
    // The first body announces two characters and carries one. The second announces 2147483647 and
    // carries none, so the count can't be used as a size before it is held against the bytes left.
    EXPECT_FALSE(decodeAll(userAuth({playerInfo("a", 1)}, 2)).ok);
    EXPECT_FALSE(decodeAll(userAuth({}, 0x7FFFFFFF)).ok);
}

TEST(ReplyEnvelope, BundleAppliesItsHeaderLast) {
    auto* g = LuaCppGlobal::getInstance();
    // The inner packet's header says hash key 99 and server 77, the bundle's says 42 and 5.
    // Reading 42 and 5 afterwards shows that the bundle's values are applied after those of its
    // packets. The log line shows the server id but not the hash key.
    std::string exp = "\x02\x38" + head(1, 99, 77) + le32(7) + le64(1) + le64(2) + le64(3) + le32(10) + le32(4) + le32(5);
    eng::LogCapture log;
    Decoded d = decodeAll(bundle(head(7, 42, 5), 1, {exp}));
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.packets.size(), 1u);
    EXPECT_EQ(d.packets[0].first, 0x0238);
    EXPECT_EQ(g->getHashKey(), 42);
    EXPECT_EQ(g->getServerId(), 5);
    EXPECT_TRUE(log.contains("-----1401 packet DW_HASH_KEY:[redacted], head.dwHashKey:[redacted], SERVER_ID:5"));
}

// Every header read goes to the session as it is read (its lines, and the
// complaint about a server id out of range), then the bundle's own header
// is in force again: server id, then hash key.
TEST(ReplyEnvelope, EveryHeaderReachesTheSessionAndTheBundlesStaysInForce) {
    auto* g = LuaCppGlobal::getInstance();
    const std::string inner = "\x02\x15" + head(7, 99, 2000) + le64(1);
    eng::LogCapture log;
    ASSERT_TRUE(decodeAll(bundle(head(7, 42, 5), 1, {inner})).ok);
    EXPECT_EQ(g->getHashKey(), 42);
    EXPECT_EQ(g->getServerId(), 5);
    std::vector<std::string> session;
    for (const std::string& line : log.lines())
        if (line.find("setHashKey") != std::string::npos || line.find("setServerId") != std::string::npos ||
            line.find("serverId >") != std::string::npos)
            session.push_back(line);
    const std::vector<std::string> expected = {
        "setHashKey: [redacted]", "setServerId: 5",  "setHashKey: [redacted]", "setServerId: 2000",
        "serverId > 1000 || serverId < 0", "setServerId: 5", "setHashKey: [redacted]"};
    EXPECT_EQ(session, expected);

    // A single packet's header is given once; an empty bundle gives its own once.
    const struct {
        const char* name;
        std::string body;
        size_t serverLines;
    } cases[] = {
        {"single packet", inner, 1},
        {"empty bundle", bundle(head(7, 42, 5), 0, {inner}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        eng::LogCapture again;
        decodeAll(c.body);
        EXPECT_EQ(again.count("setServerId: "), c.serverLines);
    }
}

TEST(ReplyEnvelope, BundleKeepsWireOrderAndDuplicates) {
    // Code 0x0215 occurs twice. A map holds one text per code, so the packets must arrive in
    // separate maps, otherwise the time 10 or 30 would be lost.
    Decoded d = decodeAll(bundle(head(7, 42, 5), 3, {serverTime(1, 10), loginNewly(), serverTime(1, 30)}));
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.packets.size(), 3u);
    EXPECT_EQ(d.packets[0].first, 0x0215);
    EXPECT_EQ(d.packets[1].first, 0x0106);
    EXPECT_EQ(parse(d.packets[2].second)["i64Time"].asString(), "30");
    // Ending right after the last packet, without a closing length, is fine.
    Decoded tight = decodeAll(bundle(head(7, 42, 5), 1, {serverTime(1, 10)}, false));
    EXPECT_TRUE(tight.ok);
    EXPECT_EQ(tight.packets.size(), 1u);
}

TEST(ReplyEnvelope, EmptyAndPacketlessBundles) {
    eng::LogCapture log;
    // A bundle length of 0 fails the reply even though a packet follows it. A non-zero length
    // followed directly by the closing zero succeeds with an empty list.
    Decoded empty = decodeAll(bundle(head(7, 42, 5), 0, {serverTime(1, 1)}));
    EXPECT_FALSE(empty.ok);
    EXPECT_TRUE(empty.packets.empty());
    EXPECT_TRUE(log.contains("联合包长度等于0"));
    EXPECT_EQ(LuaCppGlobal::getInstance()->getHashKey(), 42);  // the header was applied

    Decoded none = decodeAll(bundle(head(7, 43, 5), 1, {}));
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.packets.empty());
}

TEST(ReplyEnvelope, UnknownCodeInsideABundleFailsTheReply) {
    eng::LogCapture log;
    // The first packet decodes, yet the unknown code 0x1234 (4660) after it makes the whole reply
    // fail.
    Decoded d = decodeAll(bundle(head(7, 42, 5), 2, {serverTime(1, 1), std::string("\x12\x34", 2)}));
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(log.contains("NetData::initData -- 4660 -- initStruct failed"));
}

// One reply holds at most the stored number of packets: past it the reply
// fails with one log line instead of costing unbounded memory and time.
TEST(ReplyEnvelope, BundlesPastThePacketLimitFail) {
    testutil::TempDir dir;
    eng::Files::get().setWritableFolder(dir.path());
    eng::Settings::get().reload();
    const struct {
        const char* stored;
        int packets;
        bool ok;
    } cases[] = {
        {"3", 3, true}, {"3", 4, false}, {"1", 1, true}, {"1", 2, false},
        // Values that are no usable limit keep the default.
        {"0", 40, true}, {"-2", 40, true}, {"lots", 40, true}, {"", 40, true},
    };
    for (const auto& c : cases) {
        eng::Settings::get().setString(codec::kMaxReplyPacketsKey, c.stored);
        eng::LogCapture log;
        Decoded d = decodeAll(bundle(head(7, 42, 5), 1, std::vector<std::string>(c.packets, serverTime(1, 1))));
        EXPECT_EQ(d.ok, c.ok) << c.stored << ", " << c.packets << " packets";
        EXPECT_EQ(log.count("more packets than the limit of"), c.ok ? 0u : 1u) << c.stored;
        if (!c.ok) {
            EXPECT_LE(d.packets.size(), static_cast<size_t>(std::atoi(c.stored)));
        }
    }
}

TEST(ReplyEnvelope, TruncatedBodiesFail) {
    std::string good = bundle(head(7, 42, 5), 2, {serverTime(1, 1), loginNewly()});
    ASSERT_TRUE(decodeAll(good).ok);
    // Every cut inside the header, a length field or a packet fails; a cut
    // right after a packet (no closing length) is a complete bundle.
    std::set<size_t> complete = {2 + 12 + 4 + 4 + 22, good.size() - 4};
    // The full bundle is 90 bytes: 18 up to the bundle length, 4 + 22, 4 + 38 and the closing 4.
    // Success is expected at 44 and 86. A cut at 18 fails too, so a bundle without packets needs
    // its closing zero.
    for (size_t n = 0; n < good.size(); ++n) {
        Decoded d = decodeAll(good.substr(0, n));
        EXPECT_EQ(d.ok, complete.count(n) == 1) << "cut at " << n;
    }
    EXPECT_FALSE(decodeAll("").ok);
    EXPECT_FALSE(decodeAll("\x01").ok);
    EXPECT_FALSE(decodeAll(loginNewly().substr(0, 20)).ok);
}

TEST(ReplyDecoding, FramingThatDisagreesWithTheRecordIsLoggedNotChanged) {
    eng::LogCapture log;
    const std::string time = serverTime(9, 2);  // 22 bytes
    // The first length field says 20: the packet still ends where its record ends.
    std::string body = "\x14\x01" + head(7, 9, 5) + le32(1) + le32(20) + time + le32(22) + time + le32(0);
    // If decoding trusted the length 20, the next length would be read two bytes early, inside the
    // time value. Two decoded packets show that the record's own size decides where to go on.
    Decoded d = decodeAll(body);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.packets.size(), 2u);
    EXPECT_EQ(log.count("NetData::initData -- packet 0215 (RGetSeverTime) read 22 bytes, its length field says 20"),
              1u);
    EXPECT_FALSE(log.contains("its length field says 22"));

    Decoded single = decodeAll(time + "\xAA\xBB\xCC");
    ASSERT_TRUE(single.ok);
    EXPECT_EQ(log.count("NetData::initData -- packet 0215 (RGetSeverTime) leaves 3 bytes unread"), 1u);
    // A reply with nothing left over must add no line, so the count stays at the 1 from the body
    // before it.
    decodeAll(time);
    EXPECT_EQ(log.count("NetData::initData -- packet 0215 (RGetSeverTime) leaves 3 bytes unread"), 1u);
}
