// Fight, chapter, player-skill and offline-income records: sizes of the
// empty requests, the JSON of all-zero replies, and hex fixtures for the rows
// that are easy to get wrong.
#include <gtest/gtest.h>

#include "record_fixtures.h"

namespace {

// A Value as a reply of zero bytes shows it. Its id is 0 here because it was read from the wire;
// the id 1 of kValueDefault appears when a request's JSON has no such key.
const char* const kValue0 = R"({"btID":0,"nValue":0})";
const std::string kValueDefault = "0100000000";  // a Value the JSON leaves out

// Repeats s n times with commas between the copies and none at the ends, to fill a JSON array; n =
// 0 gives an empty string.
std::string joined(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + s;
    return out;
}

class FightRecords : public ::testing::Test {};

}  // namespace

// Sizes count the 2-byte code and the 12-byte header, so 14 means a request with no fields of its
// own. An empty list still sends its 4-byte count: kind 28 is 14 + 4 = 18. Kind 27 adds a Value
// (5), a byte, an int, a byte and a count, 14 + 15 = 29. Kind 113 adds eleven Values and 39 ints,
// 14 + 55 + 156 = 225.
TEST_F(FightRecords, EmptyRequestsHaveTheirTableSize) {
    struct Case {
        int kind;
        size_t bytes;
    } cases[] = {
        {26, 14},  {27, 29},  {28, 18},  {53, 14},  {54, 18},  {57, 26},  {58, 33},
        {60, 26},  {68, 22},  {69, 26},  {70, 22},  {71, 35},  {108, 26}, {109, 26},
        {113, 225}, {114, 18}, {122, 22}, {123, 22}, {126, 15}, {127, 19}, {129, 14},
    };
    for (const auto& c : cases) {
        std::string hex = encodeHex(c.kind, "{}");
        // "none" is the answer for a refused request, and its four characters would otherwise pass
        // for two bytes.
        ASSERT_NE(hex, "none") << "kind " << c.kind;
        EXPECT_EQ(hex.size() / 2, c.bytes) << "kind " << c.kind;
    }
}

TEST_F(FightRecords, ZeroRepliesDecodeToTheirDefaults) {
    // A std::string copy, since a string literal and kValue0, a plain pointer, cannot be joined
    // with +.
    const std::string v0 = kValue0;
    // Keys are in byte order, which puts the capitals before the lower-case n, so this is not the
    // order of the wire. Eleven Values and 39 ints make 55 + 156 bytes, and with the 12-byte
    // header the 223 given for 0x0710.
    const std::string leading =
        "{\"Agile\":" + v0 + ",\"Endurance\":" + v0 + ",\"Intelligence\":" + v0 + ",\"MaxAttack\":" + v0 +
        ",\"MaxDefense\":" + v0 + ",\"MaxHp\":" + v0 + ",\"MinAttack\":" + v0 + ",\"MinAttackLuck\":" + v0 +
        ",\"MinDefense\":" + v0 + ",\"MinDefenseLuck\":" + v0 + ",\"Power\":" + v0 +
        R"(,"nAbsorptivity":0,"nAgilePer":0,"nAttackPer":0,"nAttackSpeed":0,"nAttackSpeedPer":0,"nCrit":0,)"
        R"("nCritExempt":0,"nCritExemptPer":0,"nCritHurm":0,"nCritHurmPer":0,"nCritPer":0,"nDefensePer":0,)"
        R"("nDodge":0,"nDodgePer":0,"nDropGoldPer":0,"nEndurancePer":0,"nExact":0,"nExactPer":0,"nExpPer":0,)"
        R"("nFightScore":0,"nHpPer":0,"nHurmPer":0,"nIgnoreDefence":0,"nIntelligencePer":0,"nLuck":0,)"
        R"("nLuckPer":0,"nMaxAttackPer":0,"nMaxDeductHpPer":0,"nMaxDefensePer":0,"nMinAttackPer":0,)"
        R"("nMinDeductHpPer":0,"nMinDefensePer":0,"nPowerPer":0,"nReduceSkillCD":0,"nReduceSkillCDPer":0,)"
        R"("nSkillHurmMul":0,"nSkillHurmMulPer":0,"nTenacity":0,"nTenacityPer":0})";
    // Five Values and sixteen ints, 25 + 64 bytes, which with the header give the 101 of 0x0701.
    const std::string attributes =
        "{\"MaxAttack\":" + v0 + ",\"MaxDefense\":" + v0 + ",\"MaxHp\":" + v0 + ",\"MinAttack\":" + v0 +
        ",\"MinDefense\":" + v0 +
        R"(,"nAbsorptivity":0,"nAttackSpeed":0,"nCrit":0,"nCritExempt":0,"nCritHurm":0,"nDodge":0,)"
        R"("nDropGoldPer":0,"nExact":0,"nExpPer":0,"nHurmPer":0,"nIgnoreDefence":0,"nMaxDeductHpPer":0,)"
        R"("nMinDeductHpPer":0,"nReduceSkillCD":0,"nSkillHurmMul":0,"nTenacity":0})";
    // The body sizes include the 12-byte header. A counted list of length zero shows as null, but
    // the ten skills and ten golds of 0x0717 have no count and always appear: 12 + 40 + 50 and 4
    // for the count of ShowList make 106. A 64-bit id is a JSON string, "0", while the other
    // integers are numbers.
    struct Case {
        int code;
        size_t body;       // bytes after the code
        std::string json;  // '@' stands for the zero header
    } cases[] = {
        {0x0701, 101, attributes},  // a header was read, but there is no "head"
        {0x0702, 16, R"({"HeroAttackList":null,@})"},
        {0x0703, 20, R"({@,"maxChapterVO":null,"nNextDropTime":0})"},
        {0x0704, 20, R"({@,"nReviveEndTime":0,"nUserDieLevel":0})"},
        {0x0705, 27, R"({"btDropAngel":0,"btLossBoss":0,"gold":)" + v0 + R"(,@,"nDropSecond":0,"stFightVerifiy":null})"},
        {0x0706, 16, R"({@,"nErrorCode_tip":0})"},
        {0x0707, 24, R"({@,"nChapterID":0,"nErrorCode_tip":0,"nLayerID":0})"},
        {0x0708, 31, R"({"btDropItemType":0,"btWin":0,"gold":)" + v0 +
                         R"(,@,"nErrorCode_tip":0,"nFightChapter":0,"nGoldSkillCount":0})"},
        {0x0709, 49, R"({"Gold":)" + v0 + R"(,"ItemList":null,@,"nChapteID":0,"nExp":0,"nFightNum":0,"nLayer":0,)"
                         R"("nNewLevel":0,"nOffLineTime":0,"nOldLevel":0})"},
        {0x070a, 13, R"({"btFightBoss":0,@})"},
        {0x070b, 24, R"({@,"i64ID":"0","nErrorCode":0})"},
        {0x070c, 24, R"({@,"i64ID":"0","nErrorCode":0})"},
        {0x070d, 24, R"({@,"nChapterID":0,"nErrorCode_tip":0,"nLayer":0})"},
        {0x070e, 16, R"({"ChapterCount":null,@})"},
        {0x070f, 16, R"({@,"nErrorCode":0})"},
        {0x0710, 223, leading},  // no "head" either
        {0x0711, 20, R"({@,"nErrorCode":0,"nType":0})"},
        {0x0712, 20, R"({@,"nChapterID":0,"nErrorCode":0})"},
        {0x0713, 17, R"({"btJumpBoss":0,@,"nErrorCode":0})"},
        {0x0714, 17, R"({"ShowList":null,"btType":0,@})"},
        {0x0715, 20, R"({@,"nKillBossCount":0,"tPreDropTime":0})"},
        {0x0717, 106, "{\"GetGold\":[" + joined(v0, 10) + "],\"GetSkill\":[" + joined(R"({"nValue":0})", 10) +
                          R"(],"ShowList":null,@})"},
        {0x1f01, 16, R"({"PeopleSkill":null,@})"},
        {0x1f02, 20, R"({@,"nErrorCode_tip":0,"nSkillID":0})"},
        {0x1f03, 24, R"({@,"nErrorCode_tip":0,"nNewLevel":0,"nSkillID":0})"},
        {0x1f04, 20, R"({@,"nErrorCode_tip":0,"nSkillID":0})"},
        {0x1f05, 33, R"({"GotGold":)" + v0 + R"(,@,"nErrorCode_tip":0,"nGoldSkillCount":0,"nSkillID":0,"nType":0})"},
    };
    for (const auto& c : cases) {
        const std::string expected = withHead(c.json);
        // One byte beyond the reply, so that a record reading too far is seen in consumed rather
        // than by a failed decode.
        Reply d = decode(code2(c.code) + std::string(c.body, '\0') + "\x7f");
        ASSERT_TRUE(d.ok) << std::hex << c.code;
        EXPECT_EQ(d.consumed, 2 + c.body) << std::hex << c.code;
        EXPECT_EQ(d.json, expected) << std::hex << c.code;
    }
}

// The bodies show how JSON becomes bytes. A byte field keeps the low 8 bits, so 300 goes out as 2c
// and 257 as 01. An absent Value keeps id 1, but one given as {} or without btID sends id 0.
// Defaults of plain fields, such as the drop type's 255, are replaced by 0 when the key is
// missing.
TEST_F(FightRecords, RequestFixtures) {
    // The 64-bit ids are given as strings and must arrive exactly. "4294967297" is 2^32 + 1 and
    // fills both halves, 01000000 01000000; "9007199254740993" is 2^53 + 1, which a double cannot
    // hold, so a detour through floating point would change its last digit.
    struct Case {
        const char* what;
        int kind;
        std::string json;
        std::string body;  // hex after the code and the header
    } cases[] = {
        {"a missing gold keeps the Value's id 1", 27, "{}", kValueDefault + "00" "00000000" "00" "00000000"},
        {"a given gold without its id sends 0 there; bytes cut; layers in order", 27,
         R"({"gold":{"nValue":7},"btLossBoss":1,"nDropSecond":-1,"btDropAngel":300,
             "stFightVerifiy":[{"nLayer":1,"nDropItemCount":2},{"nLayer":3},{"nDropItemCount":-4}]})",
         "0007000000" "01" "ffffffff" "2c" "03000000" "01000000" "02000000" "03000000" "00000000" "00000000"
         "fcffffff"},
        {"an empty hero: its attack keeps id 1, the attack speed's 1 does not survive", 28,
         R"({"HeroAttackList":[{}]})", "01000000" + zeros(8) + kValueDefault + "00000000"},
        {"heroes with a 64-bit id and an attack given as {}", 28,
         R"({"HeroAttackList":[{"i64HeroID":"4294967297","Attack":{"btID":2,"nValue":-5},"nAttackSpeed":3},
                               {"i64HeroID":"-1","Attack":{}}]})",
         "02000000" "0100000001000000" "02fbffffff" "03000000" "ffffffffffffffff" "0000000000" "00000000"},
        {"the drop type's 255 does not survive a missing key", 58, "{}",
         "00000000" + kValueDefault + "00" "00" "00000000" "00000000"},
        {"two byte flags in a row, a Value in the middle", 58,
         R"({"nErrorCode_tip":1,"gold":{"btID":4,"nValue":256},"btDropItemType":255,"btWin":257,"nFightChapter":2,
             "nGoldSkillCount":3})",
         "01000000" "0400010000" "ff" "01" "02000000" "03000000"},
        {"the boss byte keeps the low byte", 126, R"({"btFightBoss":511})", "ff"},
        {"error code then the jump flag", 127, R"({"nErrorCode":-2,"btJumpBoss":1})", "feffffff" "01"},
        {"a hero's 64-bit id", 108, R"({"nErrorCode":1,"i64ID":"-2"})", "01000000" "feffffffffffffff"},
        {"a revived hero", 109, R"({"i64ID":"9007199254740993"})", "00000000" "0100000000002000"},
        {"the offline result sends the header alone", 53,
         R"({"nOffLineTime":5,"nChapteID":1,"Gold":{"btID":3,"nValue":9},"nNewLevel":2,"ItemList":[{"nSumClass":1}]})",
         ""},
        {"so does the fight attribute request, whatever it holds", 26,
         R"({"head":{"dwOnlyID":9},"MinAttack":{"btID":2},"nExact":5,"nExpPer":6})", ""},
        {"the angel drop", 129, R"({"head":{"serverID":3}})", ""},
        {"skills in order", 54,
         R"({"PeopleSkill":[{"nSkillID":1,"nLevel":2,"nStartTime":3,"nCDEndTime":4},{"nSkillID":5}]})",
         "02000000" "01000000" "02000000" "03000000" "04000000" "05000000" + zeros(12)},
        {"the gold of a skill's end between ints", 71,
         R"({"nErrorCode_tip":-1,"nSkillID":2,"GotGold":{"btID":9},"nType":3,"nGoldSkillCount":4})",
         "ffffffff" "02000000" "0900000000" "03000000" "04000000"},
        {"a skill level-up", 69, R"({"nSkillID":7,"nNewLevel":8})", "00000000" "07000000" "08000000"},
        {"leading attributes: missing Values keep id 1, a given one without its id sends 0", 113,
         R"({"nFightScore":9,"Agile":{"nValue":2},"MinDefenseLuck":{"btID":5,"nValue":6},"nLuck":-1,"nExact":1,
             "nExpPer":7})",
         "09000000" + kValueDefault + "0002000000" + repeat(kValueDefault, 6) + "0506000000" + kValueDefault +
             "ffffffff" + kValueDefault + "01000000" + zeros(4 * 35) + "07000000"},
    };
    for (const auto& c : cases) {
        std::string hex = encodeHex(c.kind, c.json);
        ASSERT_NE(hex, "none") << c.what;
        EXPECT_EQ(hex.substr(4, kWireHead.size()), kWireHead) << c.what;
        // For the requests that send the header alone the expected body is empty, so a single byte
        // written from their JSON fields makes the row fail.
        EXPECT_EQ(hex.substr(4 + kWireHead.size()), c.body) << c.what;
    }
}

// Finds the limit from both sides, with the longest list that fits and the next one up. Kind 28
// fits at 18 + 17 * 59 = 1021 bytes and is refused at 1038; kind 54 fits at 1010 and is refused at
// 1026. Adding a field to one of these elements or requests moves its limit, and the counts here
// must then follow.
TEST_F(FightRecords, ListRequestsStopAtThePacketBuffer) {
    // Builds {"key":[elem,elem,...]} with n copies of the same element text.
    auto many = [](const char* key, const char* elem, int n) {
        std::string json = std::string("{\"") + key + "\":[";
        for (int i = 0; i < n; ++i) json += (i ? "," : "") + std::string(elem);
        return json + "]}";
    };
    struct Case {
        int kind;
        const char* key;
        int elements;
        size_t bytes;  // 0: refused
    } cases[] = {
        {28, "HeroAttackList", 59, 18 + 17 * 59},  {28, "HeroAttackList", 60, 0},
        {27, "stFightVerifiy", 124, 29 + 8 * 124}, {27, "stFightVerifiy", 125, 0},
        {54, "PeopleSkill", 62, 18 + 16 * 62},     {54, "PeopleSkill", 63, 0},
    };
    for (const auto& c : cases) {
        // One element text serves all three kinds. Each takes the keys it knows, and the missing
        // ones still go out as defaults, so the element sizes stay fixed at 17, 8 and 16 bytes.
        std::string hex = encodeHex(c.kind, many(c.key, R"({"nLayer":1,"nSkillID":1,"nAttackSpeed":1})", c.elements));
        if (c.bytes) {
            ASSERT_NE(hex, "none") << c.key << " " << c.elements;
            EXPECT_EQ(hex.size() / 2, c.bytes) << c.key << " " << c.elements;
        } else {
            // A list that is too long must be refused as a whole, not sent with its tail cut off.
            EXPECT_EQ(hex, "none") << c.key << " " << c.elements;
        }
    }
}

TEST_F(FightRecords, ReplyFixtures) {
    // One reward of 22 bytes with its Value between the ints. The numbers all differ, so two
    // fields read in the wrong order change the JSON. The row for 0x0714 sends it twice, which
    // also shows that the second starts where the first ended.
    const std::string reward = byte(2) + le32(30) + le32(4) + le32(1) + value(6, 700) + le32(8);
    const std::string rewardJson =
        R"({"SellGetGold":{"btID":6,"nValue":700},"btType":2,"nCountLevel":4,"nID":30,"nIsSell":1,"nSellGetMoneyCount":8})";
    // Rows worth keeping when records change: a count of -1 reads no elements and shows as null,
    // the same as a count of 0; byte fields come back unsigned, 255 and 200; and 64-bit ids come
    // back as strings with their sign.
    struct Case {
        const char* what;
        int code;
        std::string body;  // after the code and the header
        std::string json;  // the whole reply, head included
    } cases[] = {
        {"hero attacks", 0x0702, le32(2) + le64(-3) + value(1, 50) + le32(2) + le64(4294967297LL) + value(0, -1) + le32(0),
         R"({"HeroAttackList":[{"Attack":{"btID":1,"nValue":50},"i64HeroID":"-3","nAttackSpeed":2},)"
         R"({"Attack":{"btID":0,"nValue":-1},"i64HeroID":"4294967297","nAttackSpeed":0}],)" + std::string(kHead) + "}"},
        {"the scene's chapters", 0x0703,
         le32(99) + le32(2) + le32(1) + le32(2) + le32(3) + le32(4) + le32(5) + le32(6) + le32(7) + std::string(28, '\0'),
         withHead(R"({@,"maxChapterVO":[{"nBuyCount":7,"nChapter":2,"nFightCountDropUse":5,"nLeftCount":6,)"
                  R"("nNowFightLayer":4,"nPassLayer":3,"nType":1},{"nBuyCount":0,"nChapter":0,"nFightCountDropUse":0,)"
                  R"("nLeftCount":0,"nNowFightLayer":0,"nPassLayer":0,"nType":0}],"nNextDropTime":99})")},
        {"a verification with its layers", 0x0705,
         value(3, 12) + byte(1) + le32(60) + byte(255) + le32(2) + le32(1) + le32(5) + le32(2) + le32(-6),
         R"({"btDropAngel":255,"btLossBoss":1,"gold":{"btID":3,"nValue":12},)" + std::string(kHead) +
             R"(,"nDropSecond":60,"stFightVerifiy":[{"nDropItemCount":5,"nLayer":1},{"nDropItemCount":-6,"nLayer":2}]})"},
        {"byte flags in a row after the gold", 0x0708, le32(0) + value(2, 3) + byte(255) + byte(1) + le32(4) + le32(5),
         R"({"btDropItemType":255,"btWin":1,"gold":{"btID":2,"nValue":3},)" + std::string(kHead) +
             R"(,"nErrorCode_tip":0,"nFightChapter":4,"nGoldSkillCount":5})"},
        {"offline income with its items", 0x0709,
         le32(3600) + le32(2) + le32(7) + le32(40) + value(5, 1000) + le32(80) + le32(9) + le32(10) + le32(2) +
             le32(1) + le32(2) + le32(3) + le32(4) + le32(5) + le32(6) + le32(7) + le32(8),
         R"({"Gold":{"btID":5,"nValue":1000},"ItemList":[{"nGetCount":3,"nQuality":2,"nSellCount":4,"nSumClass":1},)"
         R"({"nGetCount":7,"nQuality":6,"nSellCount":8,"nSumClass":5}],)" + std::string(kHead) +
             R"(,"nChapteID":2,"nExp":80,"nFightNum":40,"nLayer":7,"nNewLevel":10,"nOffLineTime":3600,"nOldLevel":9})"},
        {"a negative count reads nothing", 0x070e, le32(-1), R"({"ChapterCount":null,)" + std::string(kHead) + "}"},
        {"chapter counts", 0x070e, le32(1) + le32(3) + le32(2) + le32(1700000000),
         R"({"ChapterCount":[{"nChapter":3,"nEndTime":1700000000,"nLeaveCount":2}],)" + std::string(kHead) + "}"},
        {"a reward with the Value in its middle", 0x0714, byte(1) + le32(2) + reward + reward,
         R"({"ShowList":[)" + rewardJson + "," + rewardJson + R"(],"btType":1,)" + std::string(kHead) + "}"},
        {"a dead hero's id", 0x070b, le32(0) + le64(-2), withHead(R"({@,"i64ID":"-2","nErrorCode":0})")},
        {"the boss byte", 0x070a, byte(200), R"({"btFightBoss":200,)" + std::string(kHead) + "}"},
    };
    for (const auto& c : cases) {
        std::string bytes = code2(c.code) + head12() + c.body;
        Reply d = decode(bytes);
        ASSERT_TRUE(d.ok) << c.what;
        // No extra byte follows the packet here, so reading too far already fails the decode, and
        // this check finds a record that stops too early.
        EXPECT_EQ(d.consumed, bytes.size()) << c.what;
        EXPECT_EQ(d.json, c.json) << c.what;
    }
}

// These two replies read the header into the session but leave "head" out of their JSON. The
// bodies are filled with counting numbers, so a value tells the position it was read from.
TEST_F(FightRecords, AttributeRepliesReadTheHeaderWithoutShowingIt) {
    const std::string header = le32(7) + le32(42) + le32(5);
    std::string fight = header;
    // Ids 1 to 5 with values 10 to 50: MinAttack comes first as 1 and 10, MaxHp last as 5 and 50.
    for (int i = 0; i < 5; ++i) fight += value(i + 1, 10 * (i + 1));
    // Ints 100 to 115, where the last two digits are the position: nExact is 100, nHurmPer the
    // fourteenth with 113 and nExpPer the last with 115.
    for (int i = 0; i < 16; ++i) fight += le32(100 + i);
    std::string leading = header + le32(321);
    // Ten Values with id i and value i - 5, so both signs occur: Power, the first, holds -5 and
    // MaxDefense, the tenth, holds 4.
    for (int i = 0; i < 10; ++i) leading += value(i, i - 5);
    // The luck int stands between the tenth Value and the eleventh, MaxHp, so the Values cannot be
    // read as one unbroken run.
    leading += le32(-8) + value(11, 5000);
    // Ints 200 to 236. A field left out or added in the middle shifts those after it, and nExpPer
    // at the end would no longer be 236.
    for (int i = 0; i < 37; ++i) leading += le32(200 + i);
    struct Case {
        int code;
        std::string body;
        std::vector<std::pair<const char*, std::string>> expect;  // key -> compact JSON
    } cases[] = {
        {0x0701, fight,
         {{"MinAttack", R"({"btID":1,"nValue":10})"}, {"MaxHp", R"({"btID":5,"nValue":50})"},
          {"nExact", "100"}, {"nHurmPer", "113"}, {"nExpPer", "115"}}},
        {0x0710, leading,
         {{"nFightScore", "321"}, {"Power", R"({"btID":0,"nValue":-5})"}, {"MaxDefense", R"({"btID":9,"nValue":4})"},
          {"nLuck", "-8"}, {"MaxHp", R"({"btID":11,"nValue":5000})"}, {"nExact", "200"}, {"nPowerPer", "213"},
          {"nExpPer", "236"}}},
    };
    for (const auto& c : cases) {
        SetUp();
        Reply d = decode(code2(c.code) + c.body);
        ASSERT_TRUE(d.ok) << std::hex << c.code;
        EXPECT_EQ(d.consumed, 2 + c.body.size()) << std::hex << c.code;
        Json::Value j = parse(d.json);
        EXPECT_FALSE(j.isMember("head")) << std::hex << c.code;
        // Selected keys are enough, as the counting values fix their positions. jsonText ends its
        // text with a line break, hence the "\n" added to the expected side.
        for (const auto& kv : c.expect)
            EXPECT_EQ(jsonText(j[kv.first]), kv.second + "\n") << std::hex << c.code << " " << kv.first;
        // The header's second and third ints, 42 and 5, reach the session although the JSON does
        // not show them.
        EXPECT_EQ(LuaCppGlobal::getInstance()->getHashKey(), 42) << std::hex << c.code;
        EXPECT_EQ(LuaCppGlobal::getInstance()->getServerId(), 5) << std::hex << c.code;
    }
}

// The ten skills and the ten golds are fixed arrays without counts, sent as all the skills first
// and then all the golds, not in pairs. ShowList after them is an ordinary counted list.
TEST_F(FightRecords, AngelShowAlwaysHasItsTenSkillsAndGolds) {
    std::string body = head12();
    // Skill i holds 1000 + i and gold i holds the id i and the value -i, so the first and last
    // entries show that each array starts and ends in the right place.
    for (int i = 0; i < 10; ++i) body += le32(1000 + i);
    for (int i = 0; i < 10; ++i) body += value(i, -i);
    // A count of one, then a reward: type 3, id 4, count level 5, not sold, a Value of 1 and 2,
    // and the money count 6.
    body += le32(1) + byte(3) + le32(4) + le32(5) + le32(0) + value(1, 2) + le32(6);
    Reply d = decode(code2(0x0717) + body);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.consumed, 2 + body.size());
    Json::Value j = parse(d.json);
    // Asserted before the indexing below, so a wrong length stops the test instead of leading to
    // lookups of entries that are not there.
    ASSERT_EQ(j["GetSkill"].size(), 10u);
    ASSERT_EQ(j["GetGold"].size(), 10u);
    EXPECT_EQ(j["GetSkill"][0]["nValue"].asInt(), 1000);
    EXPECT_EQ(j["GetSkill"][9]["nValue"].asInt(), 1009);
    EXPECT_EQ(jsonText(j["GetGold"][9]), "{\"btID\":9,\"nValue\":-9}\n");
    ASSERT_EQ(j["ShowList"].size(), 1u);
    EXPECT_EQ(jsonText(j["ShowList"][0]),
              "{\"SellGetGold\":{\"btID\":1,\"nValue\":2},\"btType\":3,\"nCountLevel\":5,\"nID\":4,\"nIsSell\":0,"
              "\"nSellGetMoneyCount\":6}\n");
}

// A list may not claim more than the packet holds. Unlike a negative count, which reads as an
// empty list, a positive one that cannot be filled makes the whole reply fail.
TEST_F(FightRecords, CountsPastTheBytesLeftFail) {
    // The zero bytes are measured to the element sizes. For 0x0702, 17 bytes are one hero where
    // two are promised, and 16 cut a single hero by its last byte. For 0x0717, 90 bytes fill the
    // fixed arrays, 10 * 4 + 10 * 5, and 22 are one reward of two. The 0x7fffffff of 0x0705 has
    // one 8-byte layer behind it, so the count has to be checked against the bytes left.
    struct Case {
        int code;
        std::string body;  // after the header
    } cases[] = {
        {0x0702, le32(2) + std::string(17, '\0')},
        {0x0702, le32(1) + std::string(16, '\0')},  // the last hero cut short
        {0x0703, le32(0) + le32(1) + std::string(27, '\0')},
        {0x0705, std::string(11, '\0') + le32(0x7fffffff) + le32(1) + le32(2)},
        {0x0709, std::string(33, '\0') + le32(1) + std::string(15, '\0')},
        {0x070e, le32(3) + std::string(24, '\0')},
        {0x0714, byte(0) + le32(1) + std::string(21, '\0')},
        {0x0717, std::string(90, '\0') + le32(2) + std::string(22, '\0')},
        {0x1f01, le32(1) + std::string(12, '\0')},
    };
    for (const auto& c : cases) {
        Reply d = decode(code2(c.code) + head12() + c.body);
        // The body's size is printed with the code because 0x0702 has two rows; it appears in hex,
        // as std::hex stays in force.
        EXPECT_FALSE(d.ok) << std::hex << c.code << " " << c.body.size();
    }
}
