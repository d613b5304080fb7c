/*
 * Turns a request code into reply bytes in two stages: answerFor picks canned JSON for one or more
 * packets, then writePacket has the record of each reply code read that JSON and write its wire
 * form. domainReply runs both stages and wraps several packets into one bundle, while encodeReply
 * and replyAsRead serve callers that bring their own JSON. These three share the record tables, so
 * each takes recordMutex before it touches a record and turns the core's log off. A new answer
 * needs a case in answerFor whose JSON fits the record of its reply code.
 */
#include "DomainReplies.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "Classes/Protocol/stHead.h"
#include "engine/core/Log.h"

namespace demo {
namespace {

// Replies larger than a request buffer (a mail list, a chat page) fit here.
constexpr int kReplyCapacity = 64 * 1024;

// One reply packet: the record of `code`, filled from `json` (UTF-8; the
// record turns its texts into GBK).
struct Packet {
    // The reply's code, which may differ from the request's: 0x0a01 is answered with 0x0a02.
    int code;
    // Keys left out of the text keep the record's defaults.
    std::string json;
};

// What answerFor hands to domainReply: data only, with no record touched yet.
struct Answer {
    // Points at a string literal, so it stays valid after answerFor returns.
    const char* what;
    // In sending order. One packet goes out bare, two or more go out as a bundle.
    std::vector<Packet> packets;
};

// Formats times for splicing into the JSON texts below.
std::string num(long long v) { return std::to_string(v); }

// The data of every request answered here, by request code. Ids of items,
// heroes and skills are the game's own table ids; the client names them.
bool answerFor(unsigned requestCode, long long now, Answer& a) {
    // The JSON sits in raw strings, which end at the first parenthesis followed by a quote, so no
    // text inside may contain that pair. Times are offsets in seconds from `now`, which keeps them
    // recent however long the server runs.
    switch (requestCode) {
    // ---- items, equipment and gems
    case 0x0303:
        // 64-bit ids are written as texts, as in "880001". The first item's filled hole names
        // 30201, the dwBaseID of the third item, so the two entries must change together. The
        // second hole leaves out nHoleItemID and takes the default.
        a = {"the bag", {{0x0303, R"({"nOpenCellCount":60,"nOpenItemCellCount":40,"item":[
            {"i64ItemID":"880001","dwBaseID":10101,"Location":{"btLocation":1},"dwCount":1,"btLock":1,
             "btStrengthenLvl":5,"nQuality":4,
             "QualityUp":[{"btAttributeID":1,"value":{"btID":1,"nValue":250000000}},
                          {"btAttributeID":3,"value":{"btID":1,"nValue":40000000}}],
             "HoleUp":[{"btOpen":1,"nHoleItemID":30201},{"btOpen":1},{"btOpen":0},{"btOpen":0}]},
            {"i64ItemID":"880002","dwBaseID":20305,"Location":{"btLocation":1},"dwCount":1,
             "btStrengthenLvl":2,"nQuality":3},
            {"i64ItemID":"880003","dwBaseID":30201,"Location":{"btLocation":0},"dwCount":12,"nQuality":2}]})"}}};
        return true;

    // ---- heroes, cards and beauties
    case 0x1e01:
        // The i64HeroID values tell the owned heroes apart, while nHeroID is the table id. The
        // draw below continues this list with 770004.
        a = {"the heroes", {{0x1e01, R"({"HeroList":[
            {"i64HeroID":"770001","nHeroID":101,"nHeroLevel":20,"btState":1,"nMaxSkillOpenLevel":3},
            {"i64HeroID":"770002","nHeroID":102,"nHeroLevel":18,"btState":1,"nMaxSkillOpenLevel":2},
            {"i64HeroID":"770003","nHeroID":103,"nHeroLevel":12,"btState":0,"nMaxSkillOpenLevel":1}]})"}}};
        return true;
    case 0x1301:  // a draw: what was drawn, and the heroes it added
        // Two packets, so this goes out as a bundle: the result of the draw first, then the hero
        // list entry. Both name nHeroID 104 and have to agree.
        a = {"a hero draw",
             {{0x1302, R"({"nErrorCode":0,"nType":1,
                 "HeroGet":[{"nHeroID":104,"nHeroLevel":1,"nMaxSkillOpenLevel":1,"nTransCount":0}]})"},
              {0x1e02, R"({"HeroList":[
                 {"i64HeroID":"770004","nHeroID":104,"nHeroLevel":1,"btState":0,"nMaxSkillOpenLevel":1}]})"}}};
        return true;

    // ---- fights, chapters, player skills and offline income
    case 0x0709:  // the offline result, with the experience and gold it brought
        // Three packets that tell one story: nExp 3600 in the first returns as i64AddExp "3600" in
        // the second, and nNewLevel 36 as dwLevel 36. Change such values in both places.
        a = {"the offline income",
             {{0x0709, R"({"nOffLineTime":7200,"nChapteID":3,"nLayer":5,"nFightNum":120,
                 "Gold":{"btID":2,"nValue":12500000},"nExp":3600,"nOldLevel":35,"nNewLevel":36,
                 "ItemList":[{"nSumClass":1,"nQuality":3,"nGetCount":4,"nSellCount":2},
                             {"nSumClass":2,"nQuality":2,"nGetCount":9,"nSellCount":9}]})"},
              {0x0238, R"({"dwOnlyId":10001,"i64AddExp":"3600","i64NowExp":"1200","i64MaxExp":"52000",
                 "dwLevel":36,"nPreSp":80,"nSp":100})"},
              {0x0249, R"({"gold":{"btID":2,"nValue":48730000},"zhuGold":320})"}}};
        return true;
    case 0x1f01:
        // The reply carries the request's own code here, with zero for both times of every skill.
        a = {"the player skills", {{0x1f01, R"({"PeopleSkill":[
            {"nSkillID":1,"nLevel":5,"nStartTime":0,"nCDEndTime":0},
            {"nSkillID":2,"nLevel":3,"nStartTime":0,"nCDEndTime":0},
            {"nSkillID":3,"nLevel":1,"nStartTime":0,"nCDEndTime":0}]})"}}};
        return true;

    // ---- friends, chat and mail
    case 0x0a01:
        // nFriendCount repeats the number of entries, so a friend added to the list must be
        // counted there as well. dwLastOnlionTime is spliced in as a bare number, without quotes.
        a = {"the friend list", {{0x0a02, R"({"btType":1,"nFriendCount":3,"friedsInfo":[
            {"szName":"李逍遥","dwOnlyID":10002,"btLevel":42,"dwLastOnlionTime":)" + num(now - 60) +
                                                R"(,"boOnline":true,"nFaceID":3},
            {"szName":"赵灵儿","dwOnlyID":10003,"btLevel":38,"dwLastOnlionTime":)" + num(now - 7200) +
                                                R"(,"boOnline":false,"nFaceID":5},
            {"szName":"林月如","dwOnlyID":10004,"btLevel":40,"dwLastOnlionTime":)" + num(now - 300) +
                                                R"(,"boOnline":true,"nFaceID":6}]})"}}};
        return true;
    case 0x0801:
        // i64SendTime is a text, so its opening quote ends one raw string and its closing quote
        // begins the next. Dropping either one breaks the JSON. The two mails date from one hour
        // (3600) and one day (86400) ago.
        a = {"the mail list", {{0x0802, R"({"nErrorCode_tip":0,"mailsummaryVOitem":[
            {"dwMailID":501,"szSenderName":"系统","szTitle":"每日登录奖励","boRead":0,"byReveived":0,
             "i64SendTime":")" + num(now - 3600) + R"(","szNotice":"感谢您每天坚持登录，这是今天的奖励。",
             "Attachments":{"Gold":{"btID":2,"nValue":5000000},
                            "itemAndMoney":[{"btType":1,"nID":30201,"nCountLevel":2,"nRuleSkill":0}]}},
            {"dwMailID":502,"szSenderName":"李逍遥","szTitle":"一起打副本吗","boRead":1,"byReveived":1,
             "i64SendTime":")" + num(now - 86400) + R"(","szNotice":"今晚八点第三章首领，带上你的英雄！"}]})"}}};
        return true;
    case 0x023a:
        // The speakers reuse names, ids and levels from the friend list: 10002 at level 42 and
        // 10004 at level 40. The older message, 120 seconds back, comes before the one 60 seconds
        // back.
        a = {"a chat page", {{0x023b, R"({"dwDestOnlyId":0,"btChatType":1,"ChatList":[
            {"btNotice":0,"szSrcName":"李逍遥","dwSrcOnlyId":10002,"nLvl":42,"btHandId":3,
             "szAllianceName":"青龙会","btAllianceFaceId":2,"szChatMsg":"有人一起打第三章的首领吗？",
             "i64SendTime":")" + num(now - 120) + R"("},
            {"btNotice":0,"szSrcName":"林月如","dwSrcOnlyId":10004,"nLvl":40,"btHandId":6,
             "szAllianceName":"青龙会","btAllianceFaceId":2,"szChatMsg":"我来！等我五分钟。",
             "i64SendTime":")" + num(now - 60) + R"("}]})"}}};
        return true;

    // ---- alliances and rankings
    case 0x1a02:
        // Entries stand in the order of nRank, and none has more members than its nMaxMemberCount.
        // Ids and i64TotalFightPower are texts, the other numbers are bare.
        a = {"the alliance list", {{0x1a03, R"({"AllianceList":[
            {"nAllianceID":"6001","nRank":1,"nAllianceFlag":2,"szAllianceName":"青龙会","nAllianceLevel":5,
             "nNowMemberCount":28,"nMaxMemberCount":30,"btNeedApprove":1,"nNeedLevel":30,
             "i64TotalFightPower":"1523000","btIsRequre":0,"nAllianceBuildValue":8800},
            {"nAllianceID":"6002","nRank":2,"nAllianceFlag":4,"szAllianceName":"天下会","nAllianceLevel":4,
             "nNowMemberCount":25,"nMaxMemberCount":30,"btNeedApprove":0,"nNeedLevel":25,
             "i64TotalFightPower":"1210000","btIsRequre":0,"nAllianceBuildValue":6100},
            {"nAllianceID":"6003","nRank":3,"nAllianceFlag":1,"szAllianceName":"逍遥派","nAllianceLevel":3,
             "nNowMemberCount":12,"nMaxMemberCount":25,"btNeedApprove":0,"nNeedLevel":20,
             "i64TotalFightPower":"640000","btIsRequre":1,"nAllianceBuildValue":2300}]})"}}};
        return true;
    case 0x1b01:
        // SelfInfotVO is a list even though it holds one entry. In the ranked entries nData
        // repeats nLvl, as in 80 and 80, so edit both.
        a = {"the level ranking", {{0x1b02, R"({"nType":1,
            "SelfInfotVO":[{"nRank":57,"nChangeRank":3,"nData":35,"nDataExtern":0}],"RankerListVO":[
            {"nRank":1,"nHandid":2,"i64OnlyId":"10021","nLvl":80,"szName":"独孤求败","nData":80,"nDataExtern":0},
            {"nRank":2,"nHandid":5,"i64OnlyId":"10022","nLvl":78,"szName":"东方不败","nData":78,"nDataExtern":0},
            {"nRank":3,"nHandid":1,"i64OnlyId":"10023","nLvl":75,"szName":"令狐冲","nData":75,"nDataExtern":0}]})"}}};
        return true;

    // ---- the arena
    case 0x1601:
        // The opponents' ranks 120, 124 and 127 all lie ahead of the player's nNewRanking 128. The
        // two players have an nOnlyID and nMonsterId 0; the entry with btIsNpc 1 has it the other
        // way round, with nMonsterId 9001.
        a = {"the arena panel", {{0x1602, R"({"nErrorCode":0,"nChallengeNum":5,"nCoolTime":0,"nNewRanking":128,
            "btBuyNum":0,"btCleanNum":0,"nCleanCDCost":10,"nBuyTimeCost":20,"btFirstOpen":0,"nHighestRank":96,
            "nAccumulateAward":300,"areanAward":[{"btType":1,"nID":30201,"nCountLevel":1,"nRuleSkill":0}],
            "challengeList":[
            {"btIntervalType":0,"btIsNpc":0,"nOnlyID":10031,"nRankNum":120,"szName":"杨过","nMonsterId":0,
             "nLevel":37,"nFightPower":52000,"nWinCount":12},
            {"btIntervalType":0,"btIsNpc":0,"nOnlyID":10032,"nRankNum":124,"szName":"小龙女","nMonsterId":0,
             "nLevel":36,"nFightPower":49500,"nWinCount":9},
            {"btIntervalType":1,"btIsNpc":1,"nOnlyID":0,"nRankNum":127,"szName":"守擂武士","nMonsterId":9001,
             "nLevel":35,"nFightPower":45000,"nWinCount":0}]})"}}};
        return true;

    // ---- store, VIP, money tree, activities, quests, sign-in and achievements
    case 0x0401:
        // The next time is 3 * 3600 = 10800 seconds ahead, written as a text. The goods 10101,
        // 30201 and 20305 are the ids used in the bag, and nOnlySign numbers them 1 to 3.
        a = {"the store", {{0x0402, R"({"nBigType":1,"nBuyCount":2,"nNeedZhuGold":20,"i64NextTime":")" +
                                        num(now + 3 * 3600) + R"(","itemlist":[
            {"nType":1,"nOnlySign":1,"nItemCount":1,"nLeftCount":5,"nRewardType":1,"nID":10101,"nRuleSkill":0,
             "NeedGold":[{"btID":2,"nValue":3000000}],"nNeedMoneyID":1,"nNeedValue":3000,"nQuality":4,"nDiscount":80},
            {"nType":1,"nOnlySign":2,"nItemCount":5,"nLeftCount":20,"nRewardType":1,"nID":30201,"nRuleSkill":0,
             "NeedGold":[{"btID":1,"nValue":500000000}],"nNeedMoneyID":1,"nNeedValue":500,"nQuality":2,"nDiscount":100},
            {"nType":2,"nOnlySign":3,"nItemCount":1,"nLeftCount":1,"nRewardType":1,"nID":20305,"nRuleSkill":0,
             "NeedGold":[{"btID":1,"nValue":0}],"nNeedMoneyID":2,"nNeedValue":88,"nQuality":3,"nDiscount":100}]})"}}};
        return true;
    case 0x0266:
        // nMothCardEndTime lies 20 * 86400 = 1728000 seconds ahead and is a bare number, unlike
        // the quoted i64 times elsewhere.
        a = {"the VIP offers", {{0x0266, R"({"bFirst":0,"nVipLevel":3,"nNowPoint":1200,"nMothCardEndTime":)" +
                                             num(now + 20 * 86400) + R"(,"ItemList":[
            {"nRechargeID":1,"nType":1,"nPictureID":1,"nUseMoney":6,"nPriority":1,"nBanners":1,
             "szDescription":"六元首充，送关羽一名"},
            {"nRechargeID":2,"nType":2,"nPictureID":2,"nUseMoney":30,"nPriority":2,"nBanners":0,
             "szDescription":"月卡：三十天每天领取一百钻石"},
            {"nRechargeID":3,"nType":3,"nPictureID":3,"nUseMoney":98,"nPriority":3,"nBanners":0,
             "szDescription":"九十八元钻石礼包"}]})"}}};
        return true;
    case 0x0405:
        // nBuyCount 1 stays below nMaxBuyCount 10, and nAddGold is an object of btID and nValue
        // rather than a plain number.
        a = {"the money tree", {{0x0405, R"({"nBuyCount":1,"nMaxBuyCount":10,"nNeedZhuGold":10,
            "nAddGold":{"btID":2,"nValue":8800000}})"}}};
        return true;
    case 0x1914:  // the activities, then their stages
        // The second packet's entries refer to the first by nActiveBigID: activity 1 has stages 1
        // and 2, activity 2 has stage 1. The start times lie before `now` and the end times after
        // it, so both activities are running whenever the request comes.
        a = {"the activities",
             {{0x1915, R"({"BigActiveList":[
                 {"nActiveBigID":1,"nPriority":1,"szName":"新春登录送好礼","nType":1,"nOpenTimeType":1,
                  "StartTime":{"tTime":)" + num(now - 86400) + R"(,"nHour":0,"nMin":0},
                  "EndTime":{"tTime":)" + num(now + 6 * 86400) + R"(,"nHour":23,"nMin":59},"nFinalCost":0,
                  "ActiveReward":{"nType":1,"nID":30201,"nCount":5,"nRuleSkill":0},"nComplete":0},
                 {"nActiveBigID":2,"nPriority":2,"szName":"充值返利","nType":2,"nOpenTimeType":1,
                  "StartTime":{"tTime":)" + num(now - 3 * 86400) + R"(,"nHour":0,"nMin":0},
                  "EndTime":{"tTime":)" + num(now + 4 * 86400) + R"(,"nHour":23,"nMin":59},"nFinalCost":0,
                  "ActiveReward":{"nType":2,"nID":0,"nCount":100,"nRuleSkill":0},"nComplete":0}]})"},
              {0x1916, R"({"SubActiveList":[
                 {"nActiveBigID":1,"nSubID":1,"nLittlePriority":1,"nSubCount":1,"nNeedLevel":10,"nNeedVipLevel":0,
                  "nNeedPassNoChapID":0,"ActiveReward":[{"nType":1,"nID":30201,"nCount":2,"nRuleSkill":0}],"nState":1},
                 {"nActiveBigID":1,"nSubID":2,"nLittlePriority":2,"nSubCount":3,"nNeedLevel":10,"nNeedVipLevel":0,
                  "nNeedPassNoChapID":0,"ActiveReward":[{"nType":1,"nID":30201,"nCount":3,"nRuleSkill":0}],"nState":0},
                 {"nActiveBigID":2,"nSubID":1,"nLittlePriority":1,"nSubCount":60,"nNeedLevel":1,"nNeedVipLevel":0,
                  "nNeedPassNoChapID":0,"ActiveReward":[{"nType":2,"nID":0,"nCount":60,"nRuleSkill":0}],"nState":0}]})"}}};
        return true;
    case 0x091b:
        // `info` is a list of plain numbers, while listDay in the next answer wraps each number in
        // an object with nValue. The shape has to fit the record.
        a = {"the guide quests", {{0x091b, R"({"nStep":14,"info":[1,2,3,5,8]})"}}};
        return true;
    case 0x2103:
        a = {"the sign-in", {{0x2104, R"({"nAllDay":30,"listDay":[{"nValue":1},{"nValue":2},{"nValue":3}]})"}}};
        return true;
    case 0x2107:
        // The three entries are told apart by nID, and nCurrentComplete carries the progress of
        // each.
        a = {"the achievements", {{0x2107, R"({"listAchieve":[
            {"nID":1001,"nCurrentComplete":35},{"nID":1002,"nCurrentComplete":3},
            {"nID":1003,"nCurrentComplete":120}]})"}}};
        return true;
    default:
        // `a` is left as it was; domainReply returns false without setting `what`.
        return false;
    }
}

// The packet's code bytes, then the record's layout; false with the reason
// when the JSON does not fit the record.
bool writePacket(const Packet& p, const WireSession& session, ByteBuffer& out, std::string& why) {
    const ResponseCode* row = findResponseCode(p.code);
    // Either the table has no row for the code or the row has no record to make; both are reported
    // with the code in hex.
    if (!row || !row->make) {
        char code[8];
        // The mask leaves at most four hex digits, which fit the eight bytes with their ending
        // zero.
        std::snprintf(code, sizeof code, "%04x", static_cast<unsigned>(p.code) & 0xffffu);
        why = std::string("no reply record for ") + code;
        return false;
    }
    // A new record for every packet, so no value is carried over from an earlier reply.
    std::unique_ptr<AnyRecord> rec = row->make();
    WireStatus read = rec->record().readJson(p.json.c_str());
    if (!read.isOk()) {
        why = std::string(row->name) + ": " + read.message();
        return false;
    }
    // High byte first, the order in which requestCode reads a request: 0x1e02 becomes 0x1e, 0x02.
    // The record writes its own layout after these two bytes.
    out.putByte(static_cast<unsigned char>(p.code >> 8));
    out.putByte(static_cast<unsigned char>(p.code & 0xff));
    rec->record().writeWire(&out, session);
    // One check after the last write covers the code bytes and the record together.
    if (out.isOverflowed()) {
        why = std::string(row->name) + ": larger than the reply buffer";
        return false;
    }
    return true;
}

// Passes the length explicitly, because a packet may hold zero bytes that would end a C string
// early.
std::string bytesOf(const ByteBuffer& b) { return std::string(b.getBuffer(), static_cast<size_t>(b.getLength())); }

}  // namespace

// The records and their registries belong to one thread at a time.
std::mutex& recordMutex() {
    // Created on the first call, which the language makes thread-safe. The mutex is not recursive:
    // a thread that holds it must not call encodeReply, replyAsRead or domainReply, since each
    // locks it again.
    static std::mutex mutex;
    return mutex;
}

// Takes the same path as one packet of domainReply, but with the caller's code and JSON and never
// as a bundle. `packet` is assigned only on success.
bool encodeReply(int code, const std::string& json, const Session& session, std::string& packet, std::string& why) {
    std::lock_guard<std::mutex> lock(recordMutex());
    // Set under the lock and not turned back on at the end, so the log stays off after the call.
    eng::setLogEnabled(false);
    const WireSession wireSession{session.onlyId, session.hashKey, session.serverId};
    ByteBuffer buf(kReplyCapacity);
    if (!writePacket(Packet{code, json}, wireSession, buf, why)) return false;
    packet = bytesOf(buf);
    return true;
}

// Stops before the wire form: the JSON goes into a fresh record and is written out again from it.
// Stubs::loadText compares the two texts to find values the record changes.
bool replyAsRead(int code, const std::string& json, std::string& read, std::string& why) {
    std::lock_guard<std::mutex> lock(recordMutex());
    eng::setLogEnabled(false);
    const ResponseCode* row = findResponseCode(code);
    if (!row || !row->make) {
        char text[8];
        std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(code) & 0xffffu);
        why = std::string("no reply record for ") + text;
        return false;
    }
    std::unique_ptr<AnyRecord> rec = row->make();
    WireStatus status = rec->record().readJson(json.c_str());
    if (!status.isOk()) {
        why = std::string(row->name) + ": " + status.message();
        return false;
    }
    // appendJson adds to the text, so what the caller left in `read` has to go first.
    read.clear();
    rec->record().appendJson(read);
    return true;
}

// Does its work before touching `reply`, which is assigned only on success. Since an unknown code
// leaves `what` alone, a caller that passes it in empty can tell that case from a failed build.
bool domainReply(unsigned requestCode, const Session& session, std::string& reply, std::string& what) {
    Answer a;
    // Runs before the lock, as it builds strings only and uses no record.
    if (!answerFor(requestCode, static_cast<long long>(std::time(nullptr)), a)) return false;

    std::lock_guard<std::mutex> lock(recordMutex());
    // The core logs every header it writes; that is the client's log, not
    // the server's.
    eng::setLogEnabled(false);
    const WireSession wireSession{static_cast<uint32_t>(session.onlyId), static_cast<uint32_t>(session.hashKey),
                                  static_cast<int32_t>(session.serverId)};

    std::vector<std::string> packets;
    for (const Packet& p : a.packets) {
        // Each packet has a buffer of its own, so its length is known before the bundle is
        // written.
        ByteBuffer buf(kReplyCapacity);
        std::string why;
        if (!writePacket(p, wireSession, buf, why)) {
            // One packet that cannot be built drops the whole answer; no partial bundle is sent.
            what = "cannot build " + std::string(a.what) + ": " + why;
            return false;
        }
        packets.push_back(bytesOf(buf));
    }
    what = a.what;
    if (packets.size() == 1) {
        reply = packets[0];
        return true;
    }
    // A bundle: code, header, bundle length, then each packet behind its
    // length, and a zero length at the end.
    ByteBuffer bundle(kReplyCapacity);
    // The bundle's own code, 0x1401, high byte first as in a single packet.
    bundle.putByte(0x14);
    bundle.putByte(0x01);
    stHead().toBuffer(&bundle, wireSession);
    int total = 0;
    // Counts a four-byte length plus the bytes of each packet: packets of 100 and 50 bytes give
    // 104 + 54 = 158. The closing zero is not included.
    for (const std::string& p : packets) total += 4 + static_cast<int>(p.size());
    bundle.putInt(total);
    for (const std::string& p : packets) {
        bundle.putInt(static_cast<int>(p.size()));
        bundle.putString(p.data(), static_cast<int>(p.size()));
    }
    bundle.putInt(0);
    // The packets must also fit together: two of 40 KB each pass writePacket but overflow the 64
    // KB bundle.
    if (bundle.isOverflowed()) {
        what = "cannot build " + std::string(a.what) + ": larger than the reply buffer";
        return false;
    }
    reply = bytesOf(bundle);
    return true;
}

}  // namespace demo
