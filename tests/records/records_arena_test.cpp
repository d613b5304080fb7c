// Arena records: sizes of the empty requests, the JSON of all-zero replies,
// and hex fixtures for the rows that are easy to get wrong.
#include <gtest/gtest.h>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/Protocol/Records/ArenaRecords.h"
#include "record_fixtures.h"

namespace {

// Builds the bytes of one opponent: two single bytes, two ints, a 48-byte name and four more ints,
// 74 bytes in all. The second int is id + 1, so a reader that swaps the two gives other JSON. The
// fixed 3, 40 and 6 come back as nMonsterId, nLevel and nWinCount in opponentJson, so the two
// helpers must change together.
std::string opponent(int interval, int npc, int id, const std::string& name, int power) {
    return byte(interval) + byte(npc) + le32(id) + le32(id + 1) + padded(name, 48) + le32(3) + le32(40) + le32(power) +
           le32(6);
}

// Gives the JSON expected for opponent() called with the same arguments. Replies are compared as
// whole strings, so the keys stand in alphabetical order, not in wire order. The name goes in
// unescaped and must hold no quote, backslash or control character.
std::string opponentJson(int interval, int npc, int id, const std::string& name, int power) {
    return R"({"btIntervalType":)" + std::to_string(interval) + R"(,"btIsNpc":)" + std::to_string(npc) +
           R"(,"nFightPower":)" + std::to_string(power) + R"(,"nLevel":40,"nMonsterId":3,"nOnlyID":)" +
           std::to_string(id) + R"(,"nRankNum":)" + std::to_string(id + 1) + R"(,"nWinCount":6,"szName":")" + name +
           R"("})";
}

class ArenaRecords : public ::testing::Test {};

}  // namespace

// Each size is the 2-byte code, the 12-byte header and the fields. Kind 105 adds three ints and a
// 48-byte name, 14 + 12 + 48 = 74; kinds 117 and 147 add one int, which makes 18.
TEST_F(ArenaRecords, EmptyRequestsHaveTheirTableSize) {
    struct Case {
        int kind;
        size_t bytes;
    } cases[] = {{103, 14}, {104, 14}, {105, 74}, {115, 14}, {116, 14}, {117, 18}, {121, 14}, {147, 18}};
    for (const auto& c : cases) {
        std::string hex = encodeHex(c.kind, "{}");
        // A refused request comes back as the text "none", which must not be measured as if it
        // were a packet.
        ASSERT_NE(hex, "none") << "kind " << c.kind;
        EXPECT_EQ(hex.size() / 2, c.bytes) << "kind " << c.kind;
    }
}

// The body sizes include the 12-byte header. For 0x1602 that is 12, then 35 bytes of counters,
// three awards of 13 and a 4-byte opponent count, 90 in all. The awards carry no count, so three
// of them appear even when everything is zero, while a counted list of length zero shows as null.
TEST_F(ArenaRecords, ZeroRepliesDecodeToTheirDefaults) {
    const std::string award = R"({"btType":0,"nCountLevel":0,"nID":0,"nRuleSkill":0})";
    const std::string value = R"({"btID":0,"nValue":0})";
    struct Case {
        int code;
        size_t body;       // bytes after the code
        std::string json;  // '@' stands for the header
    } cases[] = {
        {0x0217, 24, R"({@,"nChallengeNum":0,"nCoolTime":0,"nRedPointType":0})"},
        {0x02a5, 16, R"({@,"nPrestige":0})"},
        {0x02a6, 16, R"({@,"nArmPoint":0})"},
        {0x1602, 90,
         R"({"areanAward":[)" + award + "," + award + "," + award +
             R"(],"btBuyNum":0,"btCleanNum":0,"btFirstOpen":0,"challengeList":null,@,"nAccumulateAward":0,)"
             R"("nBuyTimeCost":0,"nChallengeNum":0,"nCleanCDCost":0,"nCoolTime":0,"nErrorCode":0,"nHighestRank":0,)"
             R"("nNewRanking":0})"},
        {0x1604, 16, R"({"challengeListRecord":null,@})"},
        {0x1606, 20, R"({@,"nChallengeNum":0,"nErrorCode":0})"},
        {0x160a, 32, R"({@,"nAwardGold":0,"nChallengeResult":0,"nErrorCode":0,"nNowRank":0,"nOldRank":0})"},
        {0x1610, 16, R"({"RankList":null,@})"},
        {0x1612, 16, R"({@,"nErrorCode":0})"},
        {0x161b, 16, R"({"challengeList":null,@})"},
        {0x161e, 89,
         R"({"nAbsorptivity":0,"nAttackSpeed":0,"nCrit":0,"nCritExempt":0,"nCritHurm":0,"nDodge":0,"nErrorCode":0,)"
         R"("nExact":0,"nHurmPer":0,"nIgnoreDefence":0,"nMaxDeductHpPer":0,"nMinDeductHpPer":0,"nTenacity":0,)"
         R"("szMaxAttack":)" + value + R"(,"szMaxDefense":)" + value + R"(,"szMaxHp":)" + value +
             R"(,"szMinAttack":)" + value + R"(,"szMinDefense":)" + value + "}"},
    };
    for (const auto& c : cases) {
        // The 0x7f lies past the end of the reply. A record that reads one byte too many still
        // decodes, but consumed then becomes 2 + body + 1 and the check below fails.
        Reply d = decode(code2(c.code) + std::string(c.body, '\0') + "\x7f");
        ASSERT_TRUE(d.ok) << std::hex << c.code;
        EXPECT_EQ(d.consumed, 2 + c.body) << std::hex << c.code;
        EXPECT_EQ(d.json, withHead(c.json)) << std::hex << c.code;
    }
}

// The expected bodies are in wire order, whatever the order of the JSON keys. In the challenge row
// the rank 300 comes first as 2c010000, then the id -2 as feffffff, then the NPC flag.
TEST_F(ArenaRecords, RequestFixtures) {
    // Fifty characters for a 48-byte field: the 47 x's and the y go out, the z and w are dropped,
    // and no zero byte ends the name.
    const std::string name50 = std::string(47, 'x') + "yzw";
    struct Case {
        const char* what;
        int kind;
        std::string json;
        std::string body;  // hex after the code and the header
    } cases[] = {
        {"extra challenges", 117, R"({"nAddNum":3})", "03000000"},
        {"the constructor's one does not survive a missing key", 117, "{}", "00000000"},
        {"an unsigned count takes the whole 32 bits", 117, R"({"nAddNum":4294967295})", "ffffffff"},
        {"a challenge: three ints, then a 50-byte name cut to 48", 105,
         R"({"szToName":")" + name50 + R"(","nIsNPC":1,"nOnlyID":-2,"nRankNum":300})",
         "2c010000" "feffffff" "01000000" + toHex(name50.substr(0, 48))},
        {"a short opponent name is zero-padded", 105, R"({"szToName":"ab"})",
         "00000000" "00000000" "00000000" + hexText("ab", 48)},
        {"arena points", 147, R"({"nArmPoint":-1})", "ffffffff"},
        {"the header-only requests ignore what the JSON holds", 103, R"({"nErrorCode":5})", ""},
    };
    for (const auto& c : cases) {
        std::string hex = encodeHex(c.kind, c.json);
        ASSERT_NE(hex, "none") << c.what;
        EXPECT_EQ(hex.substr(4, kWireHead.size()), kWireHead) << c.what;
        // The rest of the packet is compared to its end, so surplus bytes fail here as well as
        // wrong ones.
        EXPECT_EQ(hex.substr(4 + kWireHead.size()), c.body) << c.what;
    }
}

TEST_F(ArenaRecords, ReplyFixtures) {
    // Fills the name field with no zero byte to end it, so the reader has to stop at the field's
    // width. In the panel row it would otherwise run on into the opponent's next int.
    const std::string full48(48, 'C');
    // The ints are id, id + 1 and id + 2, read as nID, nCountLevel and nRuleSkill, so fields read
    // in the wrong order show up in awardJson's text.
    auto award = [](int type, int id) { return byte(type) + le32(id) + le32(id + 1) + le32(id + 2); };
    auto awardJson = [](int type, int id) {
        return R"({"btType":)" + std::to_string(type) + R"(,"nCountLevel":)" + std::to_string(id + 1) + R"(,"nID":)" +
               std::to_string(id) + R"(,"nRuleSkill":)" + std::to_string(id + 2) + "}";
    };
    // Five bytes, an unsigned id and a signed int: the fight data row sends 255 and -50 and
    // expects both back unchanged.
    auto value = [](int id, int v) { return byte(id) + le32(v); };
    struct Case {
        const char* what;
        std::string packet;
        std::string json;  // '@' stands for the header
    } cases[] = {
        {"the panel: byte counters between ints, three rewards, then the opponents after them",
         code2(0x1602) + head12() + le32(0) + le32(5) + le32(60) + le32(120) + byte(2) + byte(255) + le32(10) +
             le32(20) + byte(1) + le32(7) + le32(900) + award(1, 100) + award(2, 200) + award(3, 300) + le32(2) +
             opponent(1, 0, 1000, full48, 5000) + opponent(2, 1, 2000, "npc", 1),
         R"({"areanAward":[)" + awardJson(1, 100) + "," + awardJson(2, 200) + "," + awardJson(3, 300) +
             R"(],"btBuyNum":2,"btCleanNum":255,"btFirstOpen":1,"challengeList":[)" +
             opponentJson(1, 0, 1000, full48, 5000) + "," + opponentJson(2, 1, 2000, "npc", 1) +
             R"(],@,"nAccumulateAward":900,"nBuyTimeCost":20,"nChallengeNum":5,"nCleanCDCost":10,"nCoolTime":60,)"
             R"("nErrorCode":0,"nHighestRank":7,"nNewRanking":120})"},
        {"the log: three bytes in a row, seven ints, then a full-width name",
         code2(0x1604) + head12() + le32(1) + byte(1) + byte(2) + byte(3) + le32(11) + le32(12) + le32(13) + le32(14) +
             le32(15) + le32(16) + le32(17) + full48,
         R"({"challengeListRecord":[{"btMessageType":1,"btResult":3,"btType":2,"nAttackID":11,"nFightNum":15,)"
         R"("nNewRank":13,"nOldRank":12,"nOtherFaceID":17,"nOtherLvl":16,"nTime":14,"szChallenger":")" + full48 +
             R"("}],@})"},
        {"the rank list", code2(0x1610) + head12() + le32(1) + opponent(0, 0, 3, "r", 9),
         R"({"RankList":[)" + opponentJson(0, 0, 3, "r", 9) + R"(],@})"},
        {"a challenge's result", code2(0x160a) + head12() + le32(0) + le32(1) + le32(4) + le32(9) + le32(-7),
         R"({@,"nAwardGold":-7,"nChallengeResult":1,"nErrorCode":0,"nNowRank":4,"nOldRank":9})"},
        {"fight data: big values in the middle, no head key",
         code2(0x161e) + head12() + le32(-1) + value(1, 10) + value(2, 20) + value(3, 30) + value(4, 40) +
             value(255, -50) + le32(1) + le32(2) + le32(3) + le32(4) + le32(5) + le32(6) + le32(7) + le32(8) + le32(9) +
             le32(10) + le32(11) + le32(12),
         R"({"nAbsorptivity":8,"nAttackSpeed":7,"nCrit":3,"nCritExempt":6,"nCritHurm":5,"nDodge":2,"nErrorCode":-1,)"
         R"("nExact":1,"nHurmPer":12,"nIgnoreDefence":9,"nMaxDeductHpPer":11,"nMinDeductHpPer":10,"nTenacity":4,)"
         R"("szMaxAttack":{"btID":2,"nValue":20},"szMaxDefense":{"btID":4,"nValue":40},)"
         R"("szMaxHp":{"btID":255,"nValue":-50},"szMinAttack":{"btID":1,"nValue":10},)"
         R"("szMinDefense":{"btID":3,"nValue":30}})"},
        {"the reminder's three counters in order", code2(0x0217) + head12() + le32(1) + le32(2) + le32(3),
         R"({@,"nChallengeNum":1,"nCoolTime":2,"nRedPointType":3})"},
    };
    for (const auto& c : cases) {
        Reply d = decode(c.packet + "\x7f");
        ASSERT_TRUE(d.ok) << c.what;
        EXPECT_EQ(d.consumed, c.packet.size()) << c.what;
        EXPECT_EQ(d.json, withHead(c.json)) << c.what;
    }
}

// The JSON of 0x161e has no head, yet its header must still be read: the second int becomes the
// session's hash key and the third its server id. The 77 zero bytes are the error code, five
// 5-byte Values and twelve ints.
TEST_F(ArenaRecords, FightDataHeaderStillReachesTheSession) {
    std::string packet = code2(0x161e) + le32(7) + le32(42) + le32(5) + std::string(77, '\0');
    Reply d = decode(packet);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.json.find("head"), std::string::npos);
    EXPECT_EQ(LuaCppGlobal::getInstance()->getHashKey(), 42);
    EXPECT_EQ(LuaCppGlobal::getInstance()->getServerId(), 5);
}

TEST_F(ArenaRecords, NestedValuesKeepTheirDefaultOnlyWhenTheirKeyIsMissing) {
    // A present object with a missing member stores that member's default
    // (btID 0); an absent object keeps the constructor's btID 1.
    LoadPVPData rec;
    // Both cases meet in one text: szMinAttack lacks its btID and is written as 00 with the value
    // 5, while the three Values not named at all are written with id 01 and value 0.
    ASSERT_TRUE(rec.DeSerialize(R"({"nErrorCode":2,"szMinAttack":{"nValue":5},"szMaxHp":{"btID":9,"nValue":-1}})"));
    ByteBuffer buf;
    rec.writeWire(&buf);
    std::string hex = toHex(buf.getBuffer(), static_cast<size_t>(buf.getLength()));
    // writeWire puts out the header first with no code before it, so the offsets here start at 0
    // and not at 4 as in the encodeHex tests.
    EXPECT_EQ(hex.substr(0, kWireHead.size()), kWireHead);
    // Covers the 4-byte error code and the five Values of 5 bytes, in the order min attack, max
    // attack, min defense, max defense, max hp. The ints after them are not compared.
    EXPECT_EQ(hex.substr(kWireHead.size(), 2 * (4 + 25)),
              "02000000" "0005000000" "0100000000" "0100000000" "0100000000" "09ffffffff");
}

TEST_F(ArenaRecords, CountsPastThePacketFailWithoutReadingOn) {
    // Each packet is sound up to its list and then promises more than it holds: one opponent of
    // two, 73 bytes of a 74-byte opponent, 79 bytes (one log entry) for a count of 0x7fffffff, and
    // 10 bytes of an opponent behind the panel's 86 fixed bytes.
    const std::string cases[] = {
        code2(0x1610) + head12() + le32(2) + opponent(0, 0, 1, "a", 1),          // one opponent of two
        code2(0x161b) + head12() + le32(1) + opponent(0, 0, 1, "a", 1).substr(0, 73),
        code2(0x1604) + head12() + le32(0x7fffffff) + std::string(79, '\0'),   // a huge count
        code2(0x1602) + std::string(86, '\0') + le32(1) + std::string(10, '\0'),
    };
    for (const auto& packet : cases) {
        Reply d = decode(packet);
        EXPECT_FALSE(d.ok) << toHex(packet.substr(0, 2));
        // Even a failed decode may not report more bytes than it was given.
        EXPECT_LE(d.consumed, packet.size());
    }
}
