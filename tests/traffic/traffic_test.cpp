// Traffic tools: annotated dumps agree with the decoder, captures are
// private, complete and masked.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Classes/AppShell/session/LuaCppGlobal.h"
#include "Classes/NetUtils/CJsonParse.h"
#include "Classes/NetUtils/LuaNetWork.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/NetUtils/NormalRequest.h"
#include "Classes/NetUtils/traffic/PacketAnnotator.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "Classes/NetUtils/traffic/TrafficCapture.h"
#include "Classes/NetUtils/codec/WireCodec.h"
#include "Classes/NetUtils/traffic/RecordLayout.h"
#include "TestServer.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/net/Http.h"
#include "engine/core/Settings.h"
#include "engine_test_util.h"
#include "hex.h"

namespace {

// Runs a whole reply body through the real decoder and keeps only its verdict; the texts it writes
// end up in a local sink. The body is taken by value because initData is given a pointer to it, so
// the caller's bytes stay as they were.
bool decodes(std::vector<char> body) {
    codec::TextSink packets;
    return NetData::getInstance()->initData(&body, packets).isOk();
}

// The 12-byte packet header in wire order, each field little-endian: head(7, 42, 5) is 07000000
// 2a000000 05000000. The hash key comes second here although the decoded JSON shows it first.
std::string head(unsigned onlyId, unsigned hashKey, int serverId) {
    return le32(onlyId) + le32(hashKey) + le32(serverId);
}

// ---------------------------------------------------------------- annotate

// The walk follows the declared layouts, the decoder reads the records: on
// every reply record's sample body, and on each of its cut-off prefixes,
// both must agree on whether the packet is whole.
TEST(Annotate, AgreesWithTheDecoderOnEveryReplyRecordAndEveryCut) {
    // Each registered reply code is tried, so a new record whose declared layout and reading code
    // differ fails here without a case of its own.
    for (const ResponseCode* c : allResponseCodes()) {
        std::unique_ptr<AnyRecord> rec = c->make();
        // The command code goes out high byte first, unlike the little-endian fields after it:
        // 0x0215 becomes 02 15.
        std::string body = std::string(1, static_cast<char>((c->code >> 8) & 0xFF)) +
                           static_cast<char>(c->code & 0xFF) + layout::sampleBody(rec->record(), 7, 2);
        // Both ends are included: n = 0 is the empty body and n = body.size() the whole packet. A
        // 22-byte body gives 23 cuts.
        for (size_t n = 0; n <= body.size(); ++n) {
            std::vector<char> cut(body.begin(), body.begin() + static_cast<long>(n));
            annotate::Result a = annotate::reply(cut);
            // Compares the two verdicts with each other, not with a fixed answer, so a cut that
            // both accept passes. A mismatch ends the test at once and prints the walk up to that
            // point.
            ASSERT_EQ(a.complete, decodes(cut)) << c->name << " cut to " << n << " bytes\n" << a.text;
        }
    }
}

struct StopCase {
    const char* name;
    // A std::string, unlike its neighbours, because several cases are joined at run time from
    // bundleHead and toHex.
    std::string hex;
    const char* expected;  // the line where the walk stops
};

TEST(Annotate, StopsAtTheFailingFieldSayingWhatWasExpected) {
    // The start shared by the bundle cases: code 0x1401 and a full header, 14 bytes. What follows
    // it is the bundle length, then a packet length before each packet.
    const std::string bundleHead = "1401" + toHex(head(7, 42, 5));
    // Each message counts what is left at the field that fails. In the first case the 12 bytes are
    // code 2, dwOnlyID 4, dwHashKey 4 and then 2 of serverID's 4, hence "2 left". In the last one
    // the count e8030000 is 1000, which would need 94000 bytes where 1 remains, so the walk stops
    // at the count itself.
    const StopCase cases[] = {
        {"packet cut in its header", "0215 07000000 2a000000 0500",
         "!                                         head.serverID: expected int32 (4 bytes), 2 left"},
        {"body of one byte", "02", "code: expected a command code (2 bytes), 1 left"},
        {"unknown code", "1234 0000", "packet: no record for code 0x1234, 2 bytes left"},
        {"empty bundle", bundleHead + "00000000 16000000",
         "bundle length: 0: an empty bundle, nothing after it is read"},
        {"bundle cut in its header", "1401 07000000 2a00", "bundle head.dwHashKey: expected dword (4 bytes), 2 left"},
        {"bundle cut in a packet length", bundleHead + "01000000 1600",
         "packet length: expected int32 (4 bytes), 2 left"},
        {"bundle cut after a packet", bundleHead + "01000000 16000000 0215" + toHex(head(7, 42, 5)) +
                                          "7b00000000000000 0000",
         "packet length: expected int32 (4 bytes), 2 left"},
        {"unknown code in a bundle", bundleHead + "01000000 04000000 1234 0000",
         "packet 1: no record for code 0x1234"},
        // One character is 94 bytes: a count of 1000 cannot fit.
        {"count past the bytes left", "0104 00000000 00000000 00000000 0000 0000 0000 0000 00000000 e8030000 00",
         "stPlayerInfo (count): count 1000 needs at least 1000 x 94 bytes, 1 left"},
    };
    for (const StopCase& c : cases) {
        annotate::Result a = annotate::reply(fromHex(c.hex));
        EXPECT_FALSE(a.complete) << c.name;
        EXPECT_NE(a.text.find(c.expected), std::string::npos) << c.name << ":\n" << a.text;
        // The decoder must refuse the same bytes; otherwise a dump would report a fault in a
        // packet the client accepts.
        EXPECT_FALSE(decodes(fromHex(c.hex))) << c.name;
    }
}

// Offsets in the expected lines follow from the sizes: code 2 and header 12 put the bundle length
// at 14, the packet length at 18 and packet 1 at 22. Its code and header take 14 bytes, so i64Time
// stands at 36, and its 8 bytes put the next packet length at 44.
TEST(Annotate, ShowsEnvelopeFieldsListsAndTexts) {
    // Bundle: server time, then an account check with one character.
    std::string player = padded("\xd5\xc5\xc8\xfd\xb7\xe1", 48) + le32(35) + le32(1001) + std::string(2, '\0') +
                         std::string(3, '\0') + le32(7) + le32(5) + le32(9) + le32(10001) + std::string(1, '\0') +
                         le32(0) + le32(0) + le32(0) + std::string("\x7f\x00\x00\x01", 4);
    // 30 bytes come before the character: code 2, three int32, four 16-bit fields, one int32 and
    // the list count 1. With the 94 bytes of player the packet is 124 bytes long.
    std::string auth = std::string("\x01\x04", 2) + le32(0) + le32(1) + le32(100) + le16(1) + le16(1) + le16(0) +
                       le16(0) + le32(0) + le32(1) + player;
    // 2 + 12 + 8 = 22 bytes, the 16 00 00 00 expected as its packet length.
    std::string time = std::string("\x02\x15", 2) + head(7, 42, 5) + le64(123);
    // Only the first packet's length is true. The bundle length says 9 though 158 bytes follow it,
    // and the second packet's says 99 for 124 bytes. The walk must still reach the end: it goes by
    // what the records read and reports the differing length. The closing zero length ends the
    // bundle.
    std::string body = std::string("\x14\x01", 2) + head(7, 42, 5) + le32(9) + le32(static_cast<long long>(time.size())) +
                       time + le32(99) + auth + le32(0);
    annotate::Result a = annotate::reply(std::vector<char>(body.begin(), body.end()));
    EXPECT_TRUE(a.complete) << a.text;
    // Columns are offset, length, bytes and meaning; a long field shows its first 11 bytes and
    // "..". The name's six wire bytes must come out as nine bytes of UTF-8. Each line is searched
    // for separately, so their order is not checked.
    for (const char* line : {
             "    14     4  09 00 00 00                          bundle length = 9",
             "    18     4  16 00 00 00                          packet length = 22",
             "    22     2  02 15                                packet 1 code = 0x0215 RGetSeverTime",
             "    36     8  7b 00 00 00 00 00 00 00                i64Time = 123",
             "    44     4  63 00 00 00                          packet length = 99",
             "(its record read 124 bytes, its length field says 99)",
             "  stPlayerInfo (count) = 1",
             "  stPlayerInfo[0] stSelectPlayerInfo",
             "d5 c5 c8 fd b7 e1 00 00 00 00 00 ..      szName = \"\xe5\xbc\xa0\xe4\xb8\x89\xe4\xb8\xb0\"",
             "      Feature.dwFaceId = 7",
             "packet length = 0 (no packet follows)",
         })
        EXPECT_NE(a.text.find(line), std::string::npos) << line << "\n" << a.text;
}

// Every built request kind's packet is walked to its end, and no further.
TEST(Annotate, WalksEveryRequestKindsPacketToItsEnd) {
    for (const RequestKind* k : allRequestKinds()) {
        std::string packet;
        // A kind that cannot be built from an empty object is skipped without a failure, so this
        // test says nothing about its layout.
        if (!codec::encodeRequest(k->kind, "{}", WireSession(), packet).isOk()) continue;  // refuses empty content
        annotate::Result a = annotate::request(k->kind, packet);
        EXPECT_TRUE(a.complete) << k->name << "\n" << a.text;
        // Completeness covers a layout longer than the packet; this covers one that is too short
        // and leaves bytes at the end unexplained.
        EXPECT_EQ(a.text.find("(unread)"), std::string::npos) << k->name << "\n" << a.text;
    }
}

TEST(Annotate, RequestsShowTheirFieldsAndRefuseAForeignCode) {
    std::string packet;
    ASSERT_TRUE(codec::encodeRequest(0, "{\"szAccount\":\"demo\",\"fclientver\":3}", WireSession(), packet).isOk());
    annotate::Result a = annotate::request(0, packet);
    EXPECT_TRUE(a.complete);
    // 100 is the width of the field, not of the text: "demo" fills 4 bytes and zeros the rest.
    EXPECT_NE(a.text.find("   100  64 65 6d 6f 00 00 00 00 00 00 00 ..    szAccount = \"demo\""), std::string::npos)
        << a.text;
    EXPECT_NE(a.text.find("fclientver = 3"), std::string::npos);
    EXPECT_FALSE(annotate::request(1, packet).complete);       // kind 1 sends 0x0105
    // 50 bytes end before the 100-byte account field could, so the cut is sure to fall inside the
    // declared fields.
    EXPECT_FALSE(annotate::request(0, packet.substr(0, 50)).complete);
    EXPECT_FALSE(annotate::request(4, packet).complete);       // no record
}

// ---------------------------------------------------------------- masking

TEST(MaskSecrets, MasksEverySecretKeyAtAnyDepthAndNothingElse) {
    // 1001 arrays inside an object go just past the 1000 levels jsoncpp reads by default, which
    // sends the text down the path for unreadable input.
    const std::string deep = "{\"dwHashKey\":" + std::string(1001, '[') + std::string(1001, ']') + "}";
    // Two ways of masking show in the expected texts. A readable text with a secret is written
    // anew, so its keys come out sorted: "account" moves ahead of "logintoken". An unreadable one
    // is edited in place and keeps its order and spacing. Both sides are std::string because two
    // inputs hold a NUL and need their explicit lengths, 31 and 20.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"{\"head\":{\"dwHashKey\":42,\"dwOnlyID\":7},\"i64Time\":\"1\"}\n",
         "{\"head\":{\"dwHashKey\":\"[masked]\",\"dwOnlyID\":7},\"i64Time\":\"1\"}\n"},
        {"{\"mkey\":[1,2,3],\"svrver\":12}", "{\"mkey\":\"[masked]\",\"svrver\":12}"},
        {"{\"logintoken\":[9],\"tokencheck\":[1,2,3,4],\"account\":\"demo\"}",
         "{\"account\":\"demo\",\"logintoken\":\"[masked]\",\"tokencheck\":\"[masked]\"}"},
        {"{\"szPassMd5Str\":\"fe01\",\"tokencheck\":5}", "{\"szPassMd5Str\":\"[masked]\",\"tokencheck\":\"[masked]\"}"},
        {"{\"list\":[{\"dwHashKey\":1},{\"x\":2}]}", "{\"list\":[{\"dwHashKey\":\"[masked]\"},{\"x\":2}]}"},
        // Nothing secret: the text comes back byte for byte.
        {"{\"szName\":\"\xe5\xbc\xa0\",\"b\":1}", "{\"szName\":\"\xe5\xbc\xa0\",\"b\":1}"},
        // A text that is not JSON: the values of secret pairs go, the rest stays.
        {"{\"dwHashKey\":42", "{\"dwHashKey\":\"[masked]\""},
        {"{\"a\":1} {\"dwHashKey\":42}", "{\"a\":1} {\"dwHashKey\":\"[masked]\"}"},
        {"{\"mkey\": [1, [2], \"]\"], \"n\":3", "{\"mkey\": \"[masked]\", \"n\":3"},
        {"{\"szPassword\":\"p\\\"4ss\",\"szName\":\"li\"", "{\"szPassword\":\"[masked]\",\"szName\":\"li\""},
        {"{\"token\":\"never closed", "{\"token\":\"[masked]\""},
        // Not JSON (cut short), a line end between a secret's name and its colon.
        {"{\"dwHashKey\"\r\n:42,\"a\":1", "{\"dwHashKey\"\r\n:\"[masked]\",\"a\":1"},
        // A NUL byte inside a secret's value is part of the value.
        {std::string("account=demo&password=p4\0ss&x=1", 31), "account=demo&password=[masked]&x=1"},
        {std::string("{\"token\":p4\0ss,\"a\":1", 20), "{\"token\":\"[masked]\",\"a\":1"},
        {"account=demo&password=p4ss&sign=abc&monkey=1", "account=demo&password=[masked]&sign=[masked]&monkey=1"},
        {"<html>error 502: url?session=s3cr3t&x=1</html>", "<html>error 502: url?session=[masked]&x=1</html>"},
        {"{\"msg\":\"GET /a?token=abc&b=2\" oops", "{\"msg\":\"GET /a?token=[masked]&b=2\" oops"},
        // A comment could hold anything: it is dropped.
        {"{\"a\":\"/\" /* \"dwHashKey\":42 */}", "{\"a\":\"/\"}"},
        {"", ""},
        // Deeper than the reader goes: masked like any text it cannot read.
        {deep, "{\"dwHashKey\":\"[masked]\"}"},
        // An account server's raw JSON: secret-looking keys of any case.
        {"{\"account\":\"demo\",\"password\":\"p4ss\",\"data\":{\"Token\":\"t0k\",\"sessionId\":9,"
         "\"sign\":\"s1g\",\"apiSecret\":1,\"passwd\":2,\"userPwd\":3}}",
         "{\"account\":\"demo\",\"data\":{\"Token\":\"[masked]\",\"apiSecret\":\"[masked]\",\"passwd\":"
         "\"[masked]\",\"sessionId\":\"[masked]\",\"sign\":\"[masked]\",\"userPwd\":\"[masked]\"},"
         "\"password\":\"[masked]\"}"},
        // A layer passed is not a password.
        {"{\"nPassLayer\":3,\"szName\":\"x\"}", "{\"nPassLayer\":3,\"szName\":\"x\"}"},
    };
    // The label is cut to 80 characters since the deep case alone is over 2000 long.
    for (const Case& c : cases) EXPECT_EQ(traffic::maskSecrets(c.in), c.out) << c.in.substr(0, 80);
}

// Secret names match whole words of a key, not any part of it.
TEST(MaskSecrets, SecretNamesAreWordsOfTheKey) {
    for (const char* key : {"key", "Key", "_key", "KEY", "szCDKey", "vGameAppkey", "dwHashKey", "mkey", "logintoken",
                            "tokencheck", "tokenlogin", "szPassMd5Str", "szOnlyKeyID", "nOnlySign", "sessionId",
                            "apiSecret", "userPwd", "password", "access_token", "session.key"}) {
        EXPECT_TRUE(traffic::isSecretKey(key)) << key;
    }
    // Near misses: "monkey" and "designer" merely contain a secret name. "keyCount" must stay
    // readable although it begins with "key", while "szOnlyKeyID" above must not, so a change to
    // the rule has to satisfy both lists.
    for (const char* key : {"monkey", "keyCount", "nPassLayer", "signature", "turkey", "keyboardLayout", "szName",
                            "", "_", "designer", "tokens2"}) {
        EXPECT_FALSE(traffic::isSecretKey(key)) << key;
    }
    // In a run of capitals the last one starts the next word, so CDKey gives "cd" and "key".
    // Digits stay with the letters before them, as in "md5", and all words come back in lower
    // case.
    EXPECT_EQ(traffic::keyWords("szCDKey"), (std::vector<std::string>{"sz", "cd", "key"}));
    EXPECT_EQ(traffic::keyWords("szPassMd5Str"), (std::vector<std::string>{"sz", "pass", "md5", "str"}));
}

// ---------------------------------------------------------------- capture

std::vector<Json::Value> captureLines(const std::string& path) {
    // Reads a capture back, one JSON document per line. A line that fails to parse marks the test
    // failed but is still added, so the size always equals the number of lines. A file that cannot
    // be opened gives an empty list, which the callers' size checks catch.
    std::vector<Json::Value> out;
    std::ifstream in(path);
    std::string line;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    while (std::getline(in, line)) {
        Json::Value v;
        std::string errors;
        EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &v, &errors)) << line;
        out.push_back(v);
    }
    return out;
}

// Fixture with a writable folder of its own, a loopback server and known session values. A test
// queues its replies on the server first, then calls exchange once for each request and reads the
// capture file afterwards.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is empty when the folder could not be made; stopping here keeps that empty path
        // from becoming the writable folder.
        ASSERT_FALSE(dir.path().empty());
        eng::Files::get().setWritableFolder(dir.path());
        eng::Settings::get().reload();
        // The same id that serverTime puts in its replies' headers.
        LuaCppGlobal::getInstance()->setOnlyId(7);
        LuaCppGlobal::getInstance()->setHashKey(-1);
        LuaCppGlobal::getInstance()->setServerId(0);
    }
    // Sends one request without handlers and waits until its reply is handled.
    // (`okHandler`: an id the reply's success path runs through; no script
    // needs to stand behind it.)
    void exchange(int kind, const std::string& json, int okHandler = 0) {
        std::string text = json, url = server.url();
        // Kind 52 is a packet request, answered here with serverTime; kind -1 sends the text
        // itself as the request body. The second handler id stays 0 throughout.
        LuaNetWork::sendGameData(kind, text, url, okHandler, 0);
        // Both conditions are needed: the HTTP client may have nothing left in flight while
        // NormalRequest still has its request open. On a timeout the assertion leaves only this
        // helper, not the test that called it.
        ASSERT_TRUE(testutil::pumpUntil([] {
            return eng::HttpClient::shared()->inFlight() == 0 && !NormalRequest::getInstance()->isInFlight();
        }));
        NormalRequest::getInstance()->clearPacketList();
    }
    // A whole 22-byte reply to kind 52. Its hash key is the secret the tests look for in the
    // capture; the time 123 appears in the JSON as the string "123".
    std::string serverTime(unsigned hashKey) { return std::string("\x02\x15", 2) + head(7, hashKey, 5) + le64(123); }

    testutil::TempDir dir;
    // Declared after dir, so it is destroyed first and the folder outlives it.
    testsrv::TestServer server;
};

TEST_F(CaptureTest, WritesAPrivateFileWithOneMaskedLinePerExchange) {
    const std::string path = dir.file("traffic.jsonl");
    // The second argument says whether secrets are kept; false masks them.
    ASSERT_TRUE(TrafficCapture::current().open(path, false).isOk());
    // Replies are handed out in the order queued: the first exchange gets the time, the second the
    // 503.
    server.enqueue(testsrv::Reply::body(serverTime(0x13572468)));
    server.enqueue(testsrv::Reply::status(503));
    exchange(52, "{\"head\":{\"dwHashKey\":99}}");
    exchange(52, "{}");

    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Reading and writing for the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<Json::Value> lines = captureLines(path);
    // One opening line that describes the capture, then one line per exchange, the failed one
    // included.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0]["note"].asString().find("session secrets"), std::string::npos);
    EXPECT_TRUE(lines[0]["secretsMasked"].asBool());

    const Json::Value& ok = lines[1];
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(ok["kind"].asInt(), 52);
    EXPECT_EQ(ok["json"].asString(), "{\"head\":{\"dwHashKey\":\"[masked]\"}}");
    // Masking covers the JSON texts only. The packet and the reply are recorded as hex of the
    // exact bytes sent and received, so they still hold the keys, which is what the note in the
    // first line is about.
    EXPECT_EQ(ok["packet"].asString(), toHex(server.requests()[0].body));
    EXPECT_EQ(ok["status"].asInt(), 200);
    EXPECT_TRUE(ok["ms"].isIntegral());
    EXPECT_EQ(ok["reply"].asString(), toHex(serverTime(0x13572468)));
    EXPECT_TRUE(ok["decoded"].asBool());
    ASSERT_EQ(ok["texts"].size(), 1u);
    // Each decoded text sits under its command code in four hex digits, and its final newline is
    // kept.
    EXPECT_EQ(ok["texts"][0]["0215"].asString(),
              "{\"head\":{\"dwHashKey\":\"[masked]\",\"dwOnlyID\":7,\"serverID\":5},\"i64Time\":\"123\"}\n");
    EXPECT_EQ(ok["time"].asString().size(), 24u);  // 2026-12-23T18:40:01.123Z

    const Json::Value& failed = lines[2];
    EXPECT_EQ(failed["status"].asInt(), 503);
    EXPECT_FALSE(failed["decoded"].asBool());
    EXPECT_EQ(failed["texts"].size(), 0u);
    // The hash key issued by the first reply is in the second packet's bytes.
    EXPECT_NE(failed["packet"].asString().find("68245713"), std::string::npos);
}

TEST_F(CaptureTest, KeepsTheSecretsWhenAskedTo) {
    const std::string path = dir.file("traffic.jsonl");
    ASSERT_TRUE(TrafficCapture::current().open(path, true).isOk());
    server.enqueue(testsrv::Reply::body(serverTime(42)));
    exchange(52, "{\"head\":{\"dwHashKey\":99}}");
    std::vector<Json::Value> lines = captureLines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[0]["secretsMasked"].asBool());
    EXPECT_EQ(lines[1]["json"].asString(), "{\"head\":{\"dwHashKey\":99}}");
    EXPECT_NE(lines[1]["texts"][0]["0215"].asString().find("\"dwHashKey\":42"), std::string::npos);
}

TEST_F(CaptureTest, ReplacesAnOldFileOrLinkWithoutWritingThroughIt) {
    const std::string target = dir.file("elsewhere.txt");
    const std::string path = dir.file("traffic.jsonl");
    testutil::writeFile(target, "keep me");
    // The link stands where the capture will be created, so a plain open for writing would follow
    // it and overwrite the target.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    ASSERT_TRUE(TrafficCapture::current().open(path, false).isOk());
    EXPECT_EQ(testutil::readFile(target), "keep me");
    struct stat st;
    // lstat looks at the path itself; stat would follow a surviving link to the regular target and
    // pass the check below wrongly.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const eng::Status opened = TrafficCapture::current().open(dir.file("no/such/folder/x"), false);
    EXPECT_EQ(opened.code(), eng::StatusCode::IoError);
    EXPECT_NE(opened.message().find("cannot create"), std::string::npos) << opened.message();
    // The first capture was still open when this open failed, so a failed open also ends the
    // capture before it.
    EXPECT_FALSE(TrafficCapture::current().active());
}

TEST_F(CaptureTest, RefusesAnythingButAFileOrLinkAndLeavesItInPlace) {
    const struct {
        const char* name;
        std::function<bool(const std::string&)> make;
        // A plain function pointer is enough here, as these lambdas capture nothing. It checks
        // that the object at the path still has its own type.
        bool (*still)(const struct stat&);
    } cases[] = {
        {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
         [](const struct stat& st) { return S_ISFIFO(st.st_mode); }},
        {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; },
         [](const struct stat& st) { return S_ISDIR(st.st_mode); }},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(std::string("special-") + c.name);
        ASSERT_TRUE(c.make(path)) << c.name;
        // Opening a FIFO for writing normally blocks until a reader appears, and there is none
        // here, so the refusal has to come without such an open.
        const eng::Status opened = TrafficCapture::current().open(path, false);
        EXPECT_EQ(opened.code(), eng::StatusCode::Invalid) << c.name;
        EXPECT_NE(opened.message().find("left in place"), std::string::npos) << c.name << ": " << opened.message();
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.name;
        EXPECT_TRUE(c.still(st)) << c.name;
        EXPECT_FALSE(TrafficCapture::current().active()) << c.name;
    }
}

// Whatever the capture cannot read, the exchange goes on as without one.
TEST_F(CaptureTest, ATextTooDeepToMaskStillGoesOutAndTheQueueMovesOn) {
    const std::string path = dir.file("traffic.jsonl");
    ASSERT_TRUE(TrafficCapture::current().open(path, false).isOk());
    const std::string deep = "{\"a\":" + std::string(1500, '[') + std::string(1500, ']') + "}";
    server.enqueue(testsrv::Reply::body("{\"ok\":1}"));
    server.enqueue(testsrv::Reply::body(serverTime(42)));
    // Kind -1 lets the body be compared with the text byte for byte; the request after it proves
    // that the queue was not left blocked.
    exchange(-1, deep);
    exchange(52, "{}");
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.requests()[0].body, deep);
    std::vector<Json::Value> lines = captureLines(path);
    // The deep text is stored as a JSON string, so its 1500 brackets add no nesting to the line
    // and captureLines can read it.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1]["json"].asString(), deep) << "nothing secret in it: kept whole";
    EXPECT_EQ(lines[2]["status"].asInt(), 200);
    EXPECT_TRUE(lines[2]["decoded"].asBool());
}

// The two log lines that print a raw JSON request and its reply mask them
// as the capture does, unless the capture keeps its secrets.
TEST_F(CaptureTest, RawJsonLogLinesMaskSecretsUnlessTheCaptureKeepsThem) {
    const std::string request = "{\"account\":\"demo\",\"password\":\"p4ss\",\"szPassMd5Str\":\"fe01\"}";
    const std::string reply = "{\"ret\":0,\"token\":\"t0k3n\"}";
    // The order matters: without a capture first, then with one that keeps secrets. That capture
    // stays open, so the other way round the masked pass would print the secrets too.
    for (bool secrets : {false, true}) {
        // A new log for each pass, so the counts below start from zero.
        eng::LogCapture log;
        if (secrets) {
            ASSERT_TRUE(TrafficCapture::current().open(dir.file("s.capture"), true).isOk());
        }
        server.enqueue(testsrv::Reply::body(reply));
        // The handler id sends the reply through the success path, where its text is logged.
        exchange(-1, request, 999);
        EXPECT_EQ(log.count("p4ss"), secrets ? 1u : 0u) << secrets;
        EXPECT_EQ(log.count("fe01"), secrets ? 1u : 0u) << secrets;
        EXPECT_EQ(log.count("t0k3n"), secrets ? 1u : 0u) << secrets;
        // Both lines must appear in either mode; without this, a line that was dropped altogether
        // would pass as masked.
        EXPECT_EQ(log.count("Send JsonData json:"), 1u) << secrets;
        EXPECT_EQ(log.count("jsonStr: "), 1u) << secrets;
        if (!secrets) {
            EXPECT_EQ(log.count("\"password\":\"[masked]\""), 1u);
        }
    }
}

TEST_F(CaptureTest, TheStoredSettingStartsACaptureInTheWritableFolder) {
    // Set before the first exchange, since no test code calls open here: the request itself has to
    // start the capture. The bare file name is taken relative to the writable folder, and secrets
    // are masked by default.
    eng::Settings::get().setString("traffic.capture", "session.capture");
    server.enqueue(testsrv::Reply::body(serverTime(42)));
    exchange(52, "{}");
    std::vector<Json::Value> lines = captureLines(dir.file("session.capture"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1]["texts"][0]["0215"].asString().find("\"dwHashKey\":\"[masked]\""), std::string::npos);
}

}  // namespace
