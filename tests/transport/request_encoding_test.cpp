/*
 * Checks the exact bytes that a request kind and its JSON text become on the wire, and which
 * inputs yield no packet at all. The tests compare the hex text returned by encodeHex, so byte
 * offset n of a packet is character 2n of the string. Header values come from the LuaCppGlobal
 * session, while strict-key checking is switched through CJsonParse and the stored settings, so
 * both act beyond a single call. The last test covers reading a JSON file into compact text.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Classes/Protocol/Records/RecordTables.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "record_fixtures.h"

namespace {

// Two hex digits make one byte. The marker "none" stands for no packet and has to be tested first,
// or its four letters would count as a length of 2.
size_t packetLength(int kind, const char* json) {
    std::string hex = encodeHex(kind, json);
    return hex == "none" ? 0 : hex.size() / 2;
}

class RequestEncoding : public ::testing::Test {};

}  // namespace

TEST_F(RequestEncoding, EveryBuiltRecordHasTheSizeOfItsTable) {
    struct Case {
        int kind;
        size_t bytes;
    } cases[] = {{0, 263}, {1, 197}, {2, 14}, {9, 292}, {14, 35}, {17, 22}, {18, 290}, {52, 14}, {139, 114}};
    // An empty object leaves the fields at their defaults, so these are the sizes without any
    // content. Kind 2 is the smallest: 2 code bytes and a 12-byte header make 14.
    for (const auto& c : cases) EXPECT_EQ(packetLength(c.kind, "{}"), c.bytes) << "kind " << c.kind;
}

TEST_F(RequestEncoding, TableCodesMatchTheRecords) {
    for (const RequestKind* k : allRequestKinds()) {
        auto rec = k->make();
        EXPECT_EQ(rec->code(), k->code) << k->name;
        std::string hex = encodeHex(k->kind, "{}");
        char code[5];
        // The code is the one value written high byte first: 0x03ff gives "03ff", while the
        // numbers after it are little-endian.
        std::snprintf(code, sizeof code, "%04x", k->code);
        EXPECT_EQ(hex.substr(0, 4), code) << k->name;
    }
}

TEST_F(RequestEncoding, HeaderComesFromTheSession) {
    auto* g = LuaCppGlobal::getInstance();
    g->setOnlyId(1);
    g->setHashKey(42);
    g->setServerId(3);
    // The 9s in the JSON head are discarded in favour of the session's values. Hash key 42 is
    // 0x2a, so its four bytes read 2a000000.
    EXPECT_EQ(encodeHex(2, R"({"head":{"dwOnlyID":9,"dwHashKey":9,"serverID":9}})"), "03ff" "01000000" "2a000000" "03000000");
}

TEST_F(RequestEncoding, UserLogin) {
    // 2 code bytes and 261 zeros make the 263 bytes of kind 0. This record has no session header;
    // its own fields start right after the code.
    EXPECT_EQ(encodeHex(0, "{}"), "0103" + zeros(261));
    std::string hex = encodeHex(0, R"({"queryhistory":1,"ip_type":2,"fclientver":300,"szAccount":"ab","tokencheck":7,
                                      "szPassMd5Str":"900150983cd24fb0d6963f7d28e17f72"})");
    EXPECT_EQ(hex.substr(0, 14), "0103" "01000000" "02");
    EXPECT_EQ(hex.substr(14, 8), "2c010000");         // fclientver as int32 at offset 7
    EXPECT_EQ(hex.substr(22, 4), "6162");             // account at offset 11
    EXPECT_EQ(hex.substr(2 * 115, 8), "07000000");    // tokencheck at offset 115
    // The digest travels as its 32 text characters, not as the 16 bytes they spell, hence 64 hex
    // digits.
    EXPECT_EQ(hex.substr(2 * 167, 64), toHex(std::string("900150983cd24fb0d6963f7d28e17f72")));
}

TEST_F(RequestEncoding, LoginNewly) {
    std::string fresh = encodeHex(1, "{}");
    EXPECT_EQ(fresh.substr(20, 2), "00");  // idtype at offset 10: 0, not the constructor's 255
    std::string hex = encodeHex(1, R"({"logintoken":[1,2,3],"tokencheck":[9,8,7,6,5],"idtype":255,"account":"acc",
                                      "playername":"p","dwOnlyID":258,"subline":4})");
    // Only four of the five values are sent. The fifth must not spill over, because idtype sits
    // close behind at offset 10.
    EXPECT_EQ(hex.substr(12, 8), "09080706");
    EXPECT_EQ(hex.substr(20, 2), "ff");
    // The field is 24 bytes wide at offset 15; a shorter array is filled up with zeros.
    EXPECT_EQ(hex.substr(30, 48), "010203" + zeros(21));
    EXPECT_EQ(hex.substr(2 * 44, 6), "616363");       // account at offset 44
    EXPECT_EQ(hex.substr(2 * 144, 2), "70");          // playername at offset 144
    // 258 is 0x0102, so it is sent as 02010000. The single subline byte at offset 196 is the last
    // of the 197.
    EXPECT_EQ(hex.substr(2 * 192, 10), "0201000004");  // dwOnlyID then subline
}

TEST_F(RequestEncoding, CreateCharacterIsAlways292Bytes) {
    EXPECT_EQ(encodeHex(9, "{}"), "012c" + zeros(290));
    std::string hex = encodeHex(9, R"({"szAccount":"a","playerinfo":{"szName":"n","nlevel":2,
        "Feature":{"sex":1,"weapon":261,"dress":3},"lastloginip":[127,0,0,1]}})");
    // Stops the test here on a wrong size, since substr throws when a later offset lies past the
    // end.
    ASSERT_EQ(hex.size(), 584u);
    // playerinfo follows the code and three fields of 48, 100 and 48 bytes, so it starts at byte
    // 198, character 396.
    size_t info = 2 * (2 + 48 + 100 + 48);
    EXPECT_EQ(hex.substr(info, 2), "6e");
    EXPECT_EQ(hex.substr(info + 96, 8), "02000000");
    size_t feature = info + 2 * (48 + 4 + 4 + 1 + 1);
    // After the sex byte come 2 and 4 bytes of members the JSON omits, then weapon (261 is 0x0105)
    // and dress as int32.
    EXPECT_EQ(hex.substr(feature, 30), "01" "0000" "00000000" "05010000" "03000000");
    EXPECT_EQ(hex.substr(hex.size() - 8), "7f000001");
}

TEST_F(RequestEncoding, FixedTextsAreCutToTheirField) {
    std::string hex = encodeHex(14, R"({"szName":"abcdefghijklmnopqrst","nErrorCode":-1})");
    // The field holds 17 bytes from offset 14. A 20-letter name loses its last three letters and
    // fills the field with no terminating zero.
    EXPECT_EQ(hex.substr(28, 34), toHex(std::string("abcdefghijklmnopq")));
    // Taking the rest of the string also proves that nothing follows nErrorCode: 31 + 4 is the
    // full 35 bytes.
    EXPECT_EQ(hex.substr(62), "ffffffff");
}

TEST_F(RequestEncoding, NoticeInfoNeverSendsItsText) {
    std::string without = encodeHex(17, R"({"nState":3})");
    EXPECT_EQ(without, encodeHex(17, R"({"nState":3,"state":"some long notice text"})"));
    EXPECT_EQ(without.substr(28), "03000000" "00000000");
}

TEST_F(RequestEncoding, ChineseTextReachesTheWireInGbk) {
    // An ordinary literal is needed because raw strings do not process \x escapes. Each character
    // shrinks from three UTF-8 bytes to two in GBK, and a zero follows the text.
    std::string hex = encodeHex(139, "{\"szCDKey\":\"\xE4\xB8\xAD\xE6\x96\x87\"}");
    EXPECT_EQ(hex.substr(28, 10), "d6d0cec400");
}

// Kind 200 with an empty text expects the empty-text line, not the one about a kind without a
// record. Text that GBK cannot hold expects two lines, the refusal and the general JSON error.
TEST_F(RequestEncoding, RequestsThatProduceNoPacket) {
    struct Case {
        int kind;
        const char* json;
        const char* logLine;  // nullptr: nothing logged
        const char* alsoLogged = nullptr;
    } cases[] = {
        {4, "{}", "newBuffByJson: kind 4 refused: request kind 4 has no record"},
        {10, "{}", "newBuffByJson: kind 10 refused: request kind 10 has no record"},
        {200, "{}", "newBuffByJson: kind 200 refused: request kind 200 has no record"},
        {-5, "{}", "newBuffByJson: kind -5 refused: request kind -5 has no record"},
        {0, "", "参数错误..."}, {200, "", "参数错误..."},
        {52, "{", "json反序列化错误..."}, {52, "[1]", "json反序列化错误..."},
        {0, R"({"fclientver":"x"})", "json反序列化错误..."},
        {62, R"({"nItemID":"5"})", "newBuffByJson: kind 62 refused: field \"nItemID\" expects a number, got a string"},
        {0, "{\"szAccount\":\"\xFF\xFE\"}",  // not UTF-8
         "newBuffByJson: kind 0 refused: field \"szAccount\" holds a character GBK cannot represent (or is not UTF-8)",
         "json反序列化错误..."},
        {0, "{\"szAccount\":\"A\xF0\x9F\x98\x80\"}",  // a character GBK lacks
         "newBuffByJson: kind 0 refused: field \"szAccount\" holds a character GBK cannot represent (or is not UTF-8)",
         "json反序列化错误..."},
    };
    for (const auto& c : cases) {
        eng::LogCapture log;
        // Filled beforehand to prove that a failed call empties the output instead of leaving old
        // bytes in it.
        std::string out = "left over";
        EXPECT_FALSE(CJsonParse::newBuffByJson(c.kind, c.json, out).isOk()) << c.kind << " " << c.json;
        EXPECT_EQ(out, "") << c.kind << " " << c.json;
        if (c.logLine) {
            EXPECT_EQ(log.count(c.logLine), 1u) << c.json;
            if (c.alsoLogged) {
                EXPECT_EQ(log.count(c.alsoLogged), 1u) << c.json;
            }
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.kind;
        }
    }
}

TEST_F(RequestEncoding, UnknownKeysAreIgnored) {
    EXPECT_EQ(encodeHex(52, R"({"zzz":1,"head":{},"extra":[1,2]})"), encodeHex(52, "{}"));
}

// A misspelt key is sent as the field's default; it is said once per kind
// and key in a run.
TEST_F(RequestEncoding, AnUnknownKeyIsLoggedOncePerKindAndKey) {
    eng::LogCapture log;
    const std::string misspelt = encodeHex(62, R"({"itemId":5})");
    EXPECT_EQ(misspelt, encodeHex(62, "{}"));
    // The repeated itemId must add no second warning for kind 62, while the next call, under kind
    // 52, gets its own.
    encodeHex(62, R"({"itemId":6,"nItemID":1})");
    encodeHex(52, R"({"itemId":5})");
    EXPECT_EQ(log.count("newBuffByJson: kind 62 has no key \"itemId\": it is ignored"), 1u);
    EXPECT_EQ(log.count("newBuffByJson: kind 52 has no key \"itemId\": it is ignored"), 1u);
    EXPECT_FALSE(log.contains("has no key \"head\""));
    EXPECT_FALSE(log.contains("has no key \"nItemID\""));
}

// The pairs warned about are bounded: a script that makes keys from text
// gets its first 1000 warnings and one line saying the rest are not logged.
TEST_F(RequestEncoding, UnknownKeyWarningsAreCapped) {
    eng::LogCapture log;
    for (int i = 0; i < 1200; ++i) encodeHex(62, "{\"key" + std::to_string(i) + "\":1}");
    encodeHex(62, R"({"key5":1,"key1100":1})");  // already warned, and past the cap
    // The pattern stops before the number, so it counts all the generated keys. Numbering starts
    // at 0, so the warned ones are key0 to key999 and key1000 is the first left out.
    EXPECT_EQ(log.count("has no key \"key"), 1000u);
    EXPECT_EQ(log.count("newBuffByJson: unknown-key warnings are capped at 1000 kind and key pairs"), 1u);
    EXPECT_FALSE(log.contains("has no key \"key1000\""));
}

// Strictly (the stored setting, or the run's switch), an unknown or a
// missing key refuses the request with the refusal line.
TEST_F(RequestEncoding, StrictKeysRefuseUnknownAndMissingKeys) {
    // Holds the five keys that kind 62 requires under strict checking. The misspelt case below
    // also lacks nItemID, yet its refusal names the unknown key, so that is what gets reported.
    const char* whole = R"({"nBigType":1,"nErrorCode_tip":0,"nItemID":5,"nType":2,"nCount":3})";
    struct Case {
        const char* json;
        const char* refusal;  // nullptr: a packet
    } cases[] = {
        {whole, nullptr},
        {R"({"nBigType":1,"nErrorCode_tip":0,"nItemID":5,"nType":2,"nCount":3,"head":{}})", nullptr},
        {R"({"nBigType":1,"nErrorCode_tip":0,"itemId":5,"nType":2,"nCount":3})",
         "newBuffByJson: kind 62 refused: unknown key \"itemId\""},
        {R"({"nBigType":1,"nErrorCode_tip":0,"nItemID":5,"nType":2})",
         "newBuffByJson: kind 62 refused: missing key \"nCount\""},
    };
    // Refusals are warnings (shown with --log-level warning), and strictly
    // the key's own "it is ignored" warning is not logged before them.
    const eng::LogLevel level = eng::logLevel();
    eng::setLogLevel(eng::LogLevel::Warning);
    // Each way of turning strictness on is tried alone: the second pass clears the stored setting
    // before it sets the switch.
    for (bool bySetting : {true, false}) {
        SCOPED_TRACE(bySetting ? "stored setting" : "switch for the run");
        if (bySetting)
            eng::Settings::get().setBool(CJsonParse::kStrictKey, true);
        else
            eng::Settings::get().setBool(CJsonParse::kStrictKey, false), CJsonParse::setStrict(true);
        for (const Case& c : cases) {
            eng::LogCapture log;
            const std::string hex = encodeHex(62, c.json);
            if (c.refusal) {
                EXPECT_EQ(hex, "none") << c.json;
                EXPECT_EQ(log.count(c.refusal), 1u) << c.json;
                EXPECT_FALSE(log.contains("it is ignored")) << c.json;
            } else {
                // 14 bytes of code and header plus five 4-byte numbers make 34. An explicit head
                // does not count as an unknown key.
                EXPECT_EQ(hex.size() / 2, 34u) << c.json;
            }
        }
    }
    // Log level, switch and setting outlive this test, so they are put back for those that follow.
    // The checks in the loop are EXPECTs, so a failed one still reaches these lines.
    eng::setLogLevel(level);
    CJsonParse::setStrict(false);
    eng::Settings::get().setBool(CJsonParse::kStrictKey, false);
    EXPECT_NE(encodeHex(62, R"({"itemId":5})"), "none") << "not strict: the key is ignored";
}

TEST(ReadJsonFile, ReturnsCompactJsonOrEmpty) {
    std::string dir = ::testing::TempDir();
    std::string path = dir + "/spaced.json";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path) << "{\n  \"b\" : [ 1, 2 ],\n  \"a\" : \"\xE4\xB8\xAD\"\n}\n";
    eng::LogCapture log;
    EXPECT_EQ(CJsonParse::readJsonFile(path.c_str()), "{\"a\":\"\xE4\xB8\xAD\",\"b\":[1,2]}\n");
    EXPECT_TRUE(log.contains("json_path:" + path));

    std::string broken = dir + "/broken.json";
    std::ofstream(broken) << "{ nope";
    EXPECT_EQ(CJsonParse::readJsonFile(broken.c_str()), "");
    EXPECT_TRUE(log.contains("解析" + broken + "失败"));
    // A missing file returns the same empty string as a broken one, so a caller cannot tell them
    // apart by the result.
    EXPECT_EQ(CJsonParse::readJsonFile((dir + "/missing.json").c_str()), "");
}
