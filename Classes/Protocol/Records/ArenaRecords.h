// Arena records: the arena panel with its opponents and rewards, the
// challenge log, buying challenges, a challenge and its result, the rank
// list, an opponent's fight data, and the arena counters of the player.
// One line per field, in wire order: JSON key, property type, field, wire.
// The class names spell "Arean"; the server's names are kept.
#pragma once

#include <cstdint>

#include "Classes/Protocol/stCmdBase.h"
#include "Classes/Protocol/stHead.h"

// ---------------------------------------------------------------- nested

// An opponent of the challenge list or an entry of the rank list (74 bytes).
class AreanPlayerInfoVO : public CJsonSerialize {
public:
    // The flag is a single byte here, while stAreanStartChallengeInfo sends its nIsNPC as four
    // bytes; a value carried over has to be widened, not copied as bytes.
    uint8_t btIntervalType = 0, btIsNpc = 0;
    int32_t nOnlyID = 0, nRankNum = 0;
    char szName[48] = {};
    int32_t nMonsterId = 0, nLevel = 0, nFightPower = 0, nWinCount = 0;
    // Two bytes, two numbers, the name and four numbers: 2 + 8 + 48 + 16 = 74. The name starts at
    // byte 10. Three records below hold lists of this class, so a change here alters all of them.
    void SetPropertys() override {
        field("btIntervalType", JT_BYTE,  btIntervalType, W_BYTE);
        field("btIsNpc",        JT_BYTE,  btIsNpc,        W_BYTE);
        field("nOnlyID",        JT_INT,   nOnlyID,        W_INT32);
        field("nRankNum",       JT_INT,   nRankNum,       W_INT32);
        field("szName",         JT_CHARS, szName,         W_TEXT);
        field("nMonsterId",     JT_INT,   nMonsterId,     W_INT32);
        field("nLevel",         JT_INT,   nLevel,         W_INT32);
        field("nFightPower",    JT_INT,   nFightPower,    W_INT32);
        field("nWinCount",      JT_INT,   nWinCount,      W_INT32);
    }
    // Reads one entry without a count in front; false means that the bytes ran out and the entry
    // may be half filled.
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// One line of the challenge log (79 bytes).
class SendAreanChallengeMessageVO : public CJsonSerialize {
public:
    uint8_t btMessageType = 0, btType = 0, btResult = 0;
    int32_t nAttackID = 0, nOldRank = 0, nNewRank = 0, nTime = 0, nFightNum = 0, nOtherLvl = 0, nOtherFaceID = 0;
    char szChallenger[48] = {};
    // Three single bytes and seven numbers come first, so the name begins at byte 31 and is the
    // last thing of the entry, unlike in AreanPlayerInfoVO, where numbers follow it.
    void SetPropertys() override {
        field("btMessageType", JT_BYTE,  btMessageType, W_BYTE);
        field("btType",        JT_BYTE,  btType,        W_BYTE);
        field("btResult",      JT_BYTE,  btResult,      W_BYTE);
        field("nAttackID",     JT_INT,   nAttackID,     W_INT32);
        field("nOldRank",      JT_INT,   nOldRank,      W_INT32);
        field("nNewRank",      JT_INT,   nNewRank,      W_INT32);
        field("nTime",         JT_INT,   nTime,         W_INT32);
        field("nFightNum",     JT_INT,   nFightNum,     W_INT32);
        field("nOtherLvl",     JT_INT,   nOtherLvl,     W_INT32);
        field("nOtherFaceID",  JT_INT,   nOtherFaceID,  W_INT32);
        field("szChallenger",  JT_CHARS, szChallenger,  W_TEXT);
    }
    // Succeeds only if the reader still holds all 79 bytes.
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// One reward of the arena panel (13 bytes).
class stAreanAwardDataVO : public CJsonSerialize {
public:
    uint8_t btType = 0;
    int32_t nID = 0, nCountLevel = 0, nRuleSkill = 0;
    // The leading byte puts nID at byte 1. Entries stand back to back on the wire without padding,
    // so the second of the panel's rewards starts 13 bytes after the first.
    void SetPropertys() override {
        field("btType",      JT_BYTE, btType,      W_BYTE);
        field("nID",         JT_INT,  nID,         W_INT32);
        field("nCountLevel", JT_INT,  nCountLevel, W_INT32);
        field("nRuleSkill",  JT_INT,  nRuleSkill,  W_INT32);
    }
};

// ---------------------------------------------------------------- requests

// Requests that carry nothing but the header; 14 bytes each.
template <unsigned char hi, unsigned char lo>
class stAreanHeadOnly : public stRecord<hi, lo> {
public:
    stHead head_;
    // this-> is needed because the base class depends on the template's parameters.
    void SetPropertys() override { this->head(head_); }
};

// Answered by stLoadAreanPanelRet with the next code, 0x02. The other four requests also have
// their reply one code higher, but 0x1a is even, so in this group an odd or even code does not
// tell the direction.
class stLoadAreanPanel : public stAreanHeadOnly<0x16, 0x01> {};
class stLoadAreanChallengeInfoPanel : public stAreanHeadOnly<0x16, 0x03> {};
class stAreanGetRankInfo : public stAreanHeadOnly<0x16, 0x0f> {};
class stAreanCleanRankCD : public stAreanHeadOnly<0x16, 0x11> {};
class stUpdataAreanChallengeInfo : public stAreanHeadOnly<0x16, 0x1a> {};

// Buys extra challenges; 18 bytes. The default of 1 only lasts until the
// JSON is read: a missing key sends 0.
class stAreanAddChallengeNum : public stRecord<0x16, 0x05> {
public:
    stHead head_;
    uint32_t nAddNum = 1;
    void SetPropertys() override {
        head(head_);
        // Unsigned in all three places, unlike the signed numbers of the other records, so the
        // value is widened without a sign on its way out.
        field("nAddNum", JT_DWORD, nAddNum, W_DWORD);
    }
};

// Starts a challenge against a ranked opponent; 74 bytes.
class stAreanStartChallengeInfo : public stRecord<0x16, 0x09> {
public:
    stHead head_;
    // The rank comes before the id, the reverse of AreanPlayerInfoVO. Fill the fields by name when
    // starting a challenge from a list entry.
    int32_t nRankNum = 0, nOnlyID = 0, nIsNPC = 0;
    char szToName[48] = {};
    // The three numbers end at byte 26 and the name fills the remaining 48 bytes up to 74.
    void SetPropertys() override {
        head(head_);
        field("nRankNum", JT_INT,   nRankNum, W_INT32);
        field("nOnlyID",  JT_INT,   nOnlyID,  W_INT32);
        field("nIsNPC",   JT_INT,   nIsNPC,   W_INT32);
        field("szToName", JT_CHARS, szToName, W_TEXT);
    }
};

// Arena points: asked for and answered with the same record; 18 bytes.
class fightPVPPointRet : public stRecord<0x02, 0xa6> {
public:
    stHead head_;
    int32_t nArmPoint = 0;
    void SetPropertys() override {
        head(head_);
        field("nArmPoint", JT_INT, nArmPoint, W_INT32);
    }
};

// ---------------------------------------------------------------- replies

// The arena panel: counters, three rewards, then the opponents.
class stLoadAreanPanelRet : public stRecord<0x16, 0x02> {
public:
    stHead head_;
    // The first four numbers fill bytes 14 to 29, and nErrorCode is the first of them, ahead of
    // the data it concerns.
    int32_t nErrorCode = 0, nChallengeNum = 0, nCoolTime = 0, nNewRanking = 0;
    uint8_t btBuyNum = 0, btCleanNum = 0;
    int32_t nCleanCDCost = 0, nBuyTimeCost = 0;
    uint8_t btFirstOpen = 0;
    int32_t nHighestRank = 0, nAccumulateAward = 0;
    // Exactly three on the wire, 39 bytes with no count before them; a different array size would
    // move the count of the opponents.
    stAreanAwardDataVO areanAward[3];
    ObjList<AreanPlayerInfoVO> challengeList;
    // The counters end at byte 49, the rewards at 88 and the list's count at 92. Five opponents of
    // 74 bytes then give 462 bytes in all.
    void SetPropertys() override {
        head(head_);
        field("nErrorCode",       JT_INT,  nErrorCode,       W_INT32);
        field("nChallengeNum",    JT_INT,  nChallengeNum,    W_INT32);
        field("nCoolTime",        JT_INT,  nCoolTime,        W_INT32);
        field("nNewRanking",      JT_INT,  nNewRanking,      W_INT32);
        field("btBuyNum",         JT_BYTE, btBuyNum,         W_BYTE);
        field("btCleanNum",       JT_BYTE, btCleanNum,       W_BYTE);
        field("nCleanCDCost",     JT_INT,  nCleanCDCost,     W_INT32);
        field("nBuyTimeCost",     JT_INT,  nBuyTimeCost,     W_INT32);
        field("btFirstOpen",      JT_BYTE, btFirstOpen,      W_BYTE);
        field("nHighestRank",     JT_INT,  nHighestRank,     W_INT32);
        field("nAccumulateAward", JT_INT,  nAccumulateAward, W_INT32);
        objArray("areanAward", areanAward);
        list("challengeList", challengeList, W_INT32);
    }
};

// The challenge log.
class stAreanChallengeInfoPanelRet : public stRecord<0x16, 0x04> {
public:
    stHead head_;
    ObjList<SendAreanChallengeMessageVO> challengeListRecord;
    void SetPropertys() override {
        head(head_);
        // Each line of the log adds 79 bytes behind the count; an empty log is 18 bytes.
        list("challengeListRecord", challengeListRecord, W_INT32);
    }
};

// The result of a challenge.
class stAreanStartChallengeInfoRet : public stRecord<0x16, 0x0a> {
public:
    stHead head_;
    int32_t nErrorCode = 0, nChallengeResult = 0, nNowRank = 0, nOldRank = 0, nAwardGold = 0;
    // Five numbers after the header, 34 bytes. The new rank comes before the old one, the other
    // way round than in the challenge log.
    void SetPropertys() override {
        head(head_);
        field("nErrorCode",       JT_INT, nErrorCode,       W_INT32);
        field("nChallengeResult", JT_INT, nChallengeResult, W_INT32);
        field("nNowRank",         JT_INT, nNowRank,         W_INT32);
        field("nOldRank",         JT_INT, nOldRank,         W_INT32);
        field("nAwardGold",       JT_INT, nAwardGold,       W_INT32);
    }
};

// The arena rank list.
class stAreanGetRankInfoRet : public stRecord<0x16, 0x10> {
public:
    stHead head_;
    ObjList<AreanPlayerInfoVO> RankList;
    void SetPropertys() override {
        head(head_);
        // The same element class as the panel's opponents, so both lists are read by the same
        // steps; ten entries give 758 bytes.
        list("RankList", RankList, W_INT32);
    }
};

// Refreshed opponents.
class stUpdataAreanChallengeInfoRet : public stRecord<0x16, 0x1b> {
public:
    stHead head_;
    // Carries the opponents alone, without the panel's counters and rewards, under the same JSON
    // key as in stLoadAreanPanelRet.
    ObjList<AreanPlayerInfoVO> challengeList;
    void SetPropertys() override {
        head(head_);
        list("challengeList", challengeList, W_INT32);
    }
};

// An arena opponent's fight data. The header is read (and updates the
// session) but is not part of the JSON.
class LoadPVPData : public stRecord<0x16, 0x1e> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    // Nested records that bring their own layout, which is why object takes no wire type. Their
    // bytes stand between the error code and the plain numbers.
    Value szMinAttack, szMaxAttack, szMinDefense, szMaxDefense, szMaxHp;
    int32_t nExact = 0, nDodge = 0, nCrit = 0, nTenacity = 0, nCritHurm = 0, nCritExempt = 0;
    int32_t nAttackSpeed = 0, nAbsorptivity = 0, nIgnoreDefence = 0, nMinDeductHpPer = 0, nMaxDeductHpPer = 0;
    int32_t nHurmPer = 0;
    void SetPropertys() override {
        // Still the first step on the wire: leaving it out because the JSON lacks a header would
        // make the error code read header bytes.
        headWireOnly(head_);
        field("nErrorCode",      JT_INT, nErrorCode,      W_INT32);
        object("szMinAttack",  szMinAttack);
        object("szMaxAttack",  szMaxAttack);
        object("szMinDefense", szMinDefense);
        object("szMaxDefense", szMaxDefense);
        object("szMaxHp",      szMaxHp);
        // Twelve four-byte numbers follow the nested records, 48 bytes. They are read one after
        // the other, so a wrong layout in a nested record would shift all of them.
        field("nExact",          JT_INT, nExact,          W_INT32);
        field("nDodge",          JT_INT, nDodge,          W_INT32);
        field("nCrit",           JT_INT, nCrit,           W_INT32);
        field("nTenacity",       JT_INT, nTenacity,       W_INT32);
        field("nCritHurm",       JT_INT, nCritHurm,       W_INT32);
        field("nCritExempt",     JT_INT, nCritExempt,     W_INT32);
        field("nAttackSpeed",    JT_INT, nAttackSpeed,    W_INT32);
        field("nAbsorptivity",   JT_INT, nAbsorptivity,   W_INT32);
        field("nIgnoreDefence",  JT_INT, nIgnoreDefence,  W_INT32);
        field("nMinDeductHpPer", JT_INT, nMinDeductHpPer, W_INT32);
        field("nMaxDeductHpPer", JT_INT, nMaxDeductHpPer, W_INT32);
        field("nHurmPer",        JT_INT, nHurmPer,        W_INT32);
    }
};

// The arena reminder: challenges left, the cool-down and which dot to show.
class CretGetRedDotRemindRet : public stRecord<0x02, 0x17> {
public:
    stHead head_;
    int32_t nChallengeNum = 0, nCoolTime = 0, nRedPointType = 0;
    // Three numbers after the header, 26 bytes. The first two use the same keys as the arena
    // panel, though the record has another command group, 0x02.
    void SetPropertys() override {
        head(head_);
        field("nChallengeNum", JT_INT, nChallengeNum, W_INT32);
        field("nCoolTime",     JT_INT, nCoolTime,     W_INT32);
        field("nRedPointType", JT_INT, nRedPointType, W_INT32);
    }
};

// Eighteen bytes, shaped like fightPVPPointRet with the next code, 0xa6; the code and the JSON key
// are what separate them.
class prestigePointRet : public stRecord<0x02, 0xa5> {
public:
    stHead head_;
    int32_t nPrestige = 0;
    void SetPropertys() override {
        head(head_);
        field("nPrestige", JT_INT, nPrestige, W_INT32);
    }
};

// The answer to stAreanAddChallengeNum, 22 bytes; the number of challenges stands behind the error
// code.
class stAreanAddChallengeNumRetVO : public stRecord<0x16, 0x06> {
public:
    stHead head_;
    int32_t nErrorCode = 0, nChallengeNum = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode",    JT_INT, nErrorCode,    W_INT32);
        field("nChallengeNum", JT_INT, nChallengeNum, W_INT32);
    }
};

// The answer to stAreanCleanRankCD, 18 bytes, with an error code and no new cool-down time.
class stAreanCleanRankCDRet : public stRecord<0x16, 0x12> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
    }
};
