// The codec without the session: requests carry the WireSession passed in,
// replies report what their header said, and the session globals stay as
// they were until an entry point applies the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes/AppShell/session/LuaCppGlobal.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/NetUtils/codec/WireCodec.h"
#include "hex.h"

namespace {

using Code = WireStatus::Code;

// The high byte goes first, so 0x1401 becomes 14 01. The braces make a string of exactly two
// chars, so a zero byte would still count.
std::string code2(int code) { return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }
// Twelve bytes in the order of WireSession's values: head(7, 42, 5) is what a reply reports as {7,
// 42, 5}.
std::string head(uint32_t onlyId, uint32_t key, int32_t server) { return le32(onlyId) + le32(key) + le32(server); }

// Neither the codec nor a failed decode moves these.
void expectFreshSession() {
    // -1 and 0 are the values expected while no reply header has been applied to the singleton.
    LuaCppGlobal* g = LuaCppGlobal::getInstance();
    EXPECT_EQ(g->headerHashKey(), -1);
    EXPECT_EQ(g->headerServerId(), 0);
}

}  // namespace

// Each case decodes one body into its own sink and checks status, header and packet count apart
// from each other, because a reply can fail and still have a header to report.
TEST(Codec, RepliesReportTheHeaderInForceAndLeaveTheSession) {
    // 0x02a5 (prestigePointRet): header, then one int32.
    const std::string single = code2(0x02a5) + head(7, 42, 5) + le32(9);
    // `header` is compared only when `hasHeader` is true, so the cases without one leave it empty.
    // `packets` counts what reached the sink, also when the decode failed.
    struct Case {
        const char* what;
        std::string body;
        Code code;
        bool hasHeader;
        WireSession header;
        size_t packets;
    } cases[] = {
        {"one packet", single, Code::Ok, true, {7, 42, 5}, 1},
        {"cut after its header: the header still counts", code2(0x02a5) + head(7, 42, 5) + "\x01", Code::CutShort,
         true, {7, 42, 5}, 0},
        {"cut inside its header", code2(0x02a5) + le32(7) + le32(42), Code::CutShort, false, {}, 0},
        {"unknown code", code2(0x7f7f) + head(7, 42, 5), Code::UnknownCode, false, {}, 0},
        {"one byte", "\x02", Code::CutShort, false, {}, 0},
        {"a bundle's own header stays over its packets'",
         code2(0x1401) + head(1, 99, 2) + le32(1) + le32(static_cast<long long>(single.size())) + single + le32(0),
         Code::Ok, true, {1, 99, 2}, 1},
        {"empty bundle: its header was read", code2(0x1401) + head(1, 99, 2) + le32(0), Code::Empty, true,
         {1, 99, 2}, 0},
        {"bundle cut inside its header", code2(0x1401) + le32(1), Code::CutShort, false, {}, 0},
        {"bundle with an unknown packet", code2(0x1401) + head(1, 99, 2) + le32(1) + le32(4) + code2(0x7f7f),
         Code::UnknownCode, true, {1, 99, 2}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        codec::TextSink sink;
        // The length is passed along because the bodies hold zero bytes: le32(7) alone has three.
        codec::ReplyResult r = codec::decodeReply(c.body.data(), c.body.size(), sink);
        const size_t packets = sink.packets.size();
        EXPECT_EQ(r.status.code(), c.code) << r.status.message();
        // A message is present exactly when the status is not Ok.
        EXPECT_EQ(r.status.isOk(), r.status.message().empty());
        // This has to be an ASSERT: the comparison below dereferences the optional, which must not
        // happen when it is empty.
        ASSERT_EQ(r.header.has_value(), c.hasHeader);
        if (c.hasHeader) {
            EXPECT_EQ(*r.header, c.header);
        }
        EXPECT_EQ(packets, c.packets);
        expectFreshSession();
    }
}

// The same kind of bundle as above, now through NetData, which does write to the session.
TEST(Codec, TheEntryPointAppliesWhatTheReplySaid) {
    const std::string single = code2(0x02a5) + head(7, 42, 5) + le32(9);
    // The inner packet is 18 bytes: 2 of code, 12 of header and 4 for its int32. Its header (7,
    // 42, 5) differs from the bundle's (1, 99, 2) in every value, so the checks below can tell
    // which one was applied.
    std::vector<char> bundle =
        bytesOf(code2(0x1401) + head(1, 99, 2) + le32(1) + le32(static_cast<long long>(single.size())) + single);
    // 11 matches neither the bundle's only id (1) nor the packet's (7), so finding it again
    // afterwards shows that neither replaced it.
    LuaCppGlobal::getInstance()->setOnlyId(11);
    codec::TextSink packets;
    ASSERT_TRUE(NetData::getInstance()->initData(&bundle, packets).isOk());
    ASSERT_EQ(packets.packets.size(), 1u);
    LuaCppGlobal* g = LuaCppGlobal::getInstance();
    EXPECT_EQ(g->headerHashKey(), 99);
    EXPECT_EQ(g->headerServerId(), 2);
    EXPECT_EQ(g->headerOnlyId(), 11u) << "the only id stays the session's";
}

// One request that succeeds, for its first bytes, then the refusals with their exact texts. A
// changed message breaks this test as much as a changed code does.
TEST(Codec, RequestsCarryTheSessionPassedInAndSayWhyTheyFail) {
    std::string packet;
    ASSERT_TRUE(codec::encodeRequest(62, R"({"nItemID":5})", WireSession{1, 2, 3}, packet).isOk());
    // Fourteen bytes are the two of the code and three fields of four, each low byte first: 1 is
    // written 01000000.
    EXPECT_EQ(toHex(packet.substr(0, 14)), "0404" "01000000" "02000000" "03000000");
    expectFreshSession();

    // 30000000000 is more than 32 bits hold, and it is refused, not cut to fit. Wrong types are
    // named by field, also inside the nested head.
    struct Case {
        int kind;
        const char* json;
        Code code;
        const char* message;
    } cases[] = {
        {62, "", Code::Empty, "empty JSON text"},
        {9999, "{}", Code::UnknownKind, "request kind 9999 has no record"},
        {62, "{", Code::BadJson, "the text is not JSON"},
        {62, "[1]", Code::BadJson, "the JSON root is not an object"},
        {62, R"({"nItemID":"5"})", Code::BadJson, "field \"nItemID\" expects a number, got a string"},
        {62, R"({"nItemID":30000000000})", Code::BadJson, "field \"nItemID\" is out of range: 30000000000"},
        {62, R"({"head":5})", Code::BadJson, "field \"head\" expects an object, got a number"},
        {62, R"({"head":{"serverID":"x"}})", Code::BadJson, "field \"serverID\" expects a number, got a string"},
        {0, "{\"szAccount\":\"\xFF\xFE\"}", Code::TextRefused,
         "field \"szAccount\" holds a character GBK cannot represent (or is not UTF-8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.json);
        // `packet` is shared by the cases, and the first one starts with the bytes of the
        // successful request. It is empty afterwards only because a failed encode clears it.
        WireStatus st = codec::encodeRequest(c.kind, c.json, WireSession(), packet);
        EXPECT_EQ(st.code(), c.code);
        EXPECT_EQ(st.message(), c.message);
        EXPECT_TRUE(packet.empty());
    }
}

TEST(Codec, KeysAreReportedAndStrictlyRefused) {
    std::string packet;
    // Without `strict` the check only reports: the request is still encoded although one key is
    // unknown and four are missing.
    codec::KeyCheck lenient;
    ASSERT_TRUE(codec::encodeRequest(62, R"({"itemId":5,"nCount":1,"head":{}})", WireSession(), packet, &lenient)
                    .isOk());
    EXPECT_EQ(lenient.unknown, std::vector<std::string>{"itemId"});
    // Of the five keys beside the header the JSON gives only nCount, which leaves these four.
    EXPECT_EQ(lenient.missing, (std::vector<std::string>{"nBigType", "nErrorCode_tip", "nItemID", "nType"}))
        << "in key order, the header aside";

    // Every key the record declares and one more: the extra is still named.
    codec::KeyCheck full;
    ASSERT_TRUE(codec::encodeRequest(62,
                    R"({"head":{},"nBigType":1,"nCount":1,"nErrorCode_tip":0,"nItemID":5,"nType":1,"itemId":5})",
                    WireSession(), packet, &full)
                    .isOk());
    EXPECT_EQ(full.unknown, std::vector<std::string>{"itemId"});
    EXPECT_TRUE(full.missing.empty());

    // This JSON has an unknown key and also lacks the declared ones. The refusal names the unknown
    // key.
    codec::KeyCheck strict;
    strict.strict = true;
    WireStatus st = codec::encodeRequest(62, R"({"itemId":5})", WireSession(), packet, &strict);
    EXPECT_EQ(st.code(), Code::KeyRefused);
    EXPECT_EQ(st.message(), "unknown key \"itemId\"");
    // The request before this one succeeded into the same string, so the refusal must have emptied
    // it.
    EXPECT_TRUE(packet.empty());
}

