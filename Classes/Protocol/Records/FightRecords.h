// Fight, chapter, player-skill and offline-income records: fight attributes
// and hero attacks, the current scene and its chapters, starting, finishing
// and verifying monster fights, boss fights, hero death and revival, buying
// fights and offline income, the angel and its rewards, and the player's
// skills. Almost every request shares its class and command code with the
// reply of that code, which is why requests carry reply fields (an error
// code the script normally leaves at 0).
// One line per field, in wire order: JSON key, property type, field, wire.
#pragma once

#include <cstdint>

#include "Classes/Protocol/stCmdBase.h"
#include "Classes/Protocol/stHead.h"

// ---------------------------------------------------------------- nested

// Attack values of one hero (17 bytes).
class stHeroAttack : public CJsonSerialize {
public:
    // The 64-bit id goes first on the wire and takes 8 of the 17 bytes. It needs JT_INT64 and
    // W_INT64 together in SetPropertys, because a 32-bit wire type would shift what follows by 4
    // bytes.
    int64_t i64HeroID = 0;
    // A nested record of 5 bytes on the wire, which follows from the size above: 17 - 8 for the id
    // - 4 for the speed = 5. The other sizes given in this header work out with the same 5 bytes
    // per Value.
    Value Attack;
    // Starts at 1, while the nAttackSpeed fields of the two attribute records below start at 0. An
    // entry whose speed is never set therefore carries 1.
    int32_t nAttackSpeed = 1;
    void SetPropertys() override {
        field("i64HeroID",    JT_INT64, i64HeroID,    W_INT64);
        // Passes no wire type, unlike the field calls, since a Value is a record that describes
        // its own bytes. Its place between the id and the speed still fixes where those 5 bytes
        // lie.
        object("Attack", Attack);
        field("nAttackSpeed", JT_INT,   nAttackSpeed, W_INT32);
    }
};

// The state of one chapter type (28 bytes).
class MaxChapterVO : public CJsonSerialize {
public:
    // Seven 32-bit values make up the 28 bytes of an entry. stCurrSceneInfo repeats this entry
    // once per chapter type, so a field added here lengthens that reply by 4 bytes for each entry,
    // not once.
    int32_t nType = 0, nChapter = 0, nPassLayer = 0, nNowFightLayer = 0;
    int32_t nFightCountDropUse = 0, nLeftCount = 0, nBuyCount = 0;
    void SetPropertys() override {
        field("nType",              JT_INT, nType,              W_INT32);
        field("nChapter",           JT_INT, nChapter,           W_INT32);
        field("nPassLayer",         JT_INT, nPassLayer,         W_INT32);
        field("nNowFightLayer",     JT_INT, nNowFightLayer,     W_INT32);
        field("nFightCountDropUse", JT_INT, nFightCountDropUse, W_INT32);
        field("nLeftCount",         JT_INT, nLeftCount,         W_INT32);
        field("nBuyCount",          JT_INT, nBuyCount,          W_INT32);
    }
    // Fills the record from bytes that the caller's reader is positioned at, and passes the result
    // of readWire straight back, so the caller has to check it. No fields are named here, which
    // leaves SetPropertys as the one place where the layout is kept.
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// Drops of one layer in a fight's verification (8 bytes).
class FightVerificateVO : public CJsonSerialize {
public:
    // An entry pairs a layer with its drop count, so the layer number is sent explicitly and does
    // not have to be inferred from the position in stFightVerify's list.
    int32_t nLayer = 0, nDropItemCount = 0;
    void SetPropertys() override {
        field("nLayer",         JT_INT, nLayer,         W_INT32);
        field("nDropItemCount", JT_INT, nDropItemCount, W_INT32);
    }
};

// One kind of item dropped while fighting offline (16 bytes).
class DropItemVO : public CJsonSerialize {
public:
    // Four 32-bit values, 16 bytes for each entry of OffLineFightResult's ItemList. Got and sold
    // counts travel separately, so neither has to be worked out from the other.
    int32_t nSumClass = 0, nQuality = 0, nGetCount = 0, nSellCount = 0;
    void SetPropertys() override {
        field("nSumClass",  JT_INT, nSumClass,  W_INT32);
        field("nQuality",   JT_INT, nQuality,   W_INT32);
        field("nGetCount",  JT_INT, nGetCount,  W_INT32);
        field("nSellCount", JT_INT, nSellCount, W_INT32);
    }
};

// Attempts left in one chapter (12 bytes).
class ChapterCountVO : public CJsonSerialize {
public:
    // Three 32-bit values, 12 bytes. ChapterTimeVerify carries a list of these, each naming its
    // own chapter.
    int32_t nChapter = 0, nLeaveCount = 0, nEndTime = 0;
    void SetPropertys() override {
        field("nChapter",    JT_INT, nChapter,    W_INT32);
        field("nLeaveCount", JT_INT, nLeaveCount, W_INT32);
        field("nEndTime",    JT_INT, nEndTime,    W_INT32);
    }
};

// One skill of the player (16 bytes).
class PeopleSkillVO : public CJsonSerialize {
public:
    // Four 32-bit values, 16 bytes per skill. The start and cool-down end times are signed 32-bit
    // numbers, like the other time fields in this header.
    int32_t nSkillID = 0, nLevel = 0, nStartTime = 0, nCDEndTime = 0;
    void SetPropertys() override {
        field("nSkillID",   JT_INT, nSkillID,   W_INT32);
        field("nLevel",     JT_INT, nLevel,     W_INT32);
        field("nStartTime", JT_INT, nStartTime, W_INT32);
        field("nCDEndTime", JT_INT, nCDEndTime, W_INT32);
    }
};

// A reward to show, with what selling it brought (22 bytes).
class RewardGetVO : public CJsonSerialize {
public:
    // A single byte, so everything after it sits at an odd offset: nID starts at byte 1,
    // SellGetGold at 13 and nSellGetMoneyCount at 18, which ends the record at 22. The fields have
    // to be read one by one and not by copying the bytes over the C++ object, which also holds
    // padding and base class data.
    uint8_t btType = 0;
    // nIsSell takes a full 4 bytes on the wire although btType beside it takes one. Narrowing it
    // to a byte would move SellGetGold and the money count.
    int32_t nID = 0, nCountLevel = 0, nIsSell = 0;
    Value SellGetGold;
    int32_t nSellGetMoneyCount = 0;
    void SetPropertys() override {
        field("btType",             JT_BYTE, btType,             W_BYTE);
        field("nID",                JT_INT,  nID,                W_INT32);
        field("nCountLevel",        JT_INT,  nCountLevel,        W_INT32);
        field("nIsSell",            JT_INT,  nIsSell,            W_INT32);
        object("SellGetGold", SellGetGold);
        field("nSellGetMoneyCount", JT_INT,  nSellGetMoneyCount, W_INT32);
    }
    // Works like MaxChapterVO::initStruct: it reads one entry from the reader's current position
    // and returns what readWire reports. Entries of this type appear in the ShowList of both
    // stGetAwardShow and stAngelGetShow.
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// ---------------------------------------------------------------- requests and their replies

// The player's fight attributes. The header travels but is no property. A
// request sends the header alone (14 bytes); the reply carries the values.
class stSendFightAttribute : public stRecord<0x07, 0x01> {
public:
    // The 14 bytes of the header open this record and the other requests and replies below, so the
    // sizes quoted in this header start from 14.
    stHead head_;
    Value MinAttack, MaxAttack, MinDefense, MaxDefense, MaxHp;
    int32_t nExact = 0, nDodge = 0, nCrit = 0, nTenacity = 0, nCritHurm = 0, nCritExempt = 0;
    int32_t nSkillHurmMul = 0, nReduceSkillCD = 0, nAttackSpeed = 0, nAbsorptivity = 0, nIgnoreDefence = 0;
    int32_t nMinDeductHpPer = 0, nMaxDeductHpPer = 0, nHurmPer = 0, nDropGoldPer = 0, nExpPer = 0;
    void SetPropertys() override {
        // Used in place of head so that the header is on the wire but not among the JSON
        // properties. With a plain head call the script would see an additional property, though
        // the byte count would stay the same.
        headWireOnly(head_);
        // Marks where a request stops, which is why the same class can serve as a 14-byte request
        // and a full reply. A field placed above this call would become part of the request too.
        // The reply goes on with 5 Values and 16 integers: 14 + 25 + 64 = 103 bytes.
        requestEnds();
        object("MinAttack", MinAttack);
        object("MaxAttack", MaxAttack);
        object("MinDefense", MinDefense);
        object("MaxDefense", MaxDefense);
        object("MaxHp", MaxHp);
        field("nExact",          JT_INT, nExact,          W_INT32);
        field("nDodge",          JT_INT, nDodge,          W_INT32);
        field("nCrit",           JT_INT, nCrit,           W_INT32);
        field("nTenacity",       JT_INT, nTenacity,       W_INT32);
        field("nCritHurm",       JT_INT, nCritHurm,       W_INT32);
        field("nCritExempt",     JT_INT, nCritExempt,     W_INT32);
        field("nSkillHurmMul",   JT_INT, nSkillHurmMul,   W_INT32);
        field("nReduceSkillCD",  JT_INT, nReduceSkillCD,  W_INT32);
        field("nAttackSpeed",    JT_INT, nAttackSpeed,    W_INT32);
        field("nAbsorptivity",   JT_INT, nAbsorptivity,   W_INT32);
        field("nIgnoreDefence",  JT_INT, nIgnoreDefence,  W_INT32);
        // From here the order parts from RSShowLeadingAttribute: there nPowerPer and further
        // percentages follow nMaxDeductHpPer, while here nHurmPer does. The two layouts can't
        // share one list of fields.
        field("nMinDeductHpPer", JT_INT, nMinDeductHpPer, W_INT32);
        field("nMaxDeductHpPer", JT_INT, nMaxDeductHpPer, W_INT32);
        field("nHurmPer",        JT_INT, nHurmPer,        W_INT32);
        field("nDropGoldPer",    JT_INT, nDropGoldPer,    W_INT32);
        field("nExpPer",         JT_INT, nExpPer,         W_INT32);
    }
};

// Attack values of the heroes; 18 + 17 bytes per hero.
class stSendHeroAttack : public stRecord<0x07, 0x02> {
public:
    stHead head_;
    ObjList<stHeroAttack> HeroAttackList;
    void SetPropertys() override {
        head(head_);
        // W_INT32 is the width of the element count that precedes the entries. It explains the 18
        // bytes of an empty list, 14 for the header and 4 for the count. Three heroes make 18 + 3
        // * 17 = 69 bytes.
        list("HeroAttackList", HeroAttackList, W_INT32);
    }
};

// A fight's result with its drops per layer; 29 + 8 bytes per layer.
class stFightVerify : public stRecord<0x07, 0x05> {
public:
    // The fixed part adds up to 29 bytes: 14 for the header, 5 for gold, 1 + 4 + 1 for the three
    // plain fields and 4 for the list's count. A fight over two layers takes 29 + 2 * 8 = 45
    // bytes.
    stHead head_;
    Value gold;
    uint8_t btLossBoss = 0;
    int32_t nDropSecond = 0;
    uint8_t btDropAngel = 0;
    ObjVector<FightVerificateVO> stFightVerifiy;  // the key is spelled so
    void SetPropertys() override {
        head(head_);
        object("gold", gold);
        field("btLossBoss",  JT_BYTE, btLossBoss,  W_BYTE);
        field("nDropSecond", JT_INT,  nDropSecond, W_INT32);
        field("btDropAngel", JT_BYTE, btDropAngel, W_BYTE);
        // The key must keep this spelling, because it is the name under which the list is found in
        // the JSON. Correcting the C++ member alone would be harmless, correcting the string would
        // not.
        list("stFightVerifiy", stFightVerifiy, W_INT32);
    }
};

// Starts a monster fight; 26 bytes.
class BeganFightMonster : public stRecord<0x07, 0x07> {
public:
    stHead head_;
    // The error code comes before the ids in the request as well, since both directions use this
    // one layout. It has to be sent even when it is 0, or the chapter and layer would move 4 bytes
    // forward.
    int32_t nErrorCode_tip = 0, nChapterID = 0, nLayerID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
        field("nChapterID",     JT_INT, nChapterID,     W_INT32);
        field("nLayerID",       JT_INT, nLayerID,       W_INT32);
    }
};

// The result of a monster fight; 33 bytes.
class FinishFightMonster : public stRecord<0x07, 0x08> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    Value gold;
    // Starts at 255, the largest value of a byte, so a record in which nobody sets the type
    // differs from one with type 0.
    uint8_t btDropItemType = 255;
    uint8_t btWin = 0;
    int32_t nFightChapter = 0, nGoldSkillCount = 0;
    void SetPropertys() override {
        // Order alone decides which bytes belong to which field. Exchanging btDropItemType and
        // btWin, for example, would keep the length at 33 bytes and still swap their values
        // without any size mismatch to reveal it.
        head(head_);
        field("nErrorCode_tip",  JT_INT,  nErrorCode_tip,  W_INT32);
        object("gold", gold);
        field("btDropItemType",  JT_BYTE, btDropItemType,  W_BYTE);
        field("btWin",           JT_BYTE, btWin,           W_BYTE);
        field("nFightChapter",   JT_INT,  nFightChapter,   W_INT32);
        field("nGoldSkillCount", JT_INT,  nGoldSkillCount, W_INT32);
    }
};

// What fighting offline brought. A request sends the header alone (14
// bytes); the reply carries the values and the dropped items.
class OffLineFightResult : public stRecord<0x07, 0x09> {
public:
    stHead head_;
    // The key nChapteID lacks an "r", both here and in the JSON, unlike the nChapterID of the
    // other fight records. Script code has to use the spelling of the record it handles.
    int32_t nOffLineTime = 0, nChapteID = 0, nLayer = 0, nFightNum = 0;
    Value Gold;
    int32_t nExp = 0, nOldLevel = 0, nNewLevel = 0;
    ObjList<DropItemVO> ItemList;
    void SetPropertys() override {
        head(head_);
        // Cuts the request off after the header, as in stSendFightAttribute, but here the header
        // is a JSON property as well. The reply has a fixed part of 14 + 16 + 5 + 12 + 4 = 51
        // bytes, plus 16 for each dropped item.
        requestEnds();
        field("nOffLineTime", JT_INT, nOffLineTime, W_INT32);
        field("nChapteID",    JT_INT, nChapteID,    W_INT32);
        field("nLayer",       JT_INT, nLayer,       W_INT32);
        field("nFightNum",    JT_INT, nFightNum,    W_INT32);
        object("Gold", Gold);
        field("nExp",         JT_INT, nExp,         W_INT32);
        field("nOldLevel",    JT_INT, nOldLevel,    W_INT32);
        field("nNewLevel",    JT_INT, nNewLevel,    W_INT32);
        list("ItemList", ItemList, W_INT32);
    }
};

// Leaves a boss fight; 15 bytes.
class stFightBossLeave : public stRecord<0x07, 0x0a> {
public:
    stHead head_;
    // Starts at 255 and not at 0, so a sender that leaves it alone transmits 255.
    uint8_t btFightBoss = 255;
    void SetPropertys() override {
        head(head_);
        field("btFightBoss", JT_BYTE, btFightBoss, W_BYTE);
    }
};

// A hero died; 26 bytes.
class PlayerHeroDieVo : public stRecord<0x07, 0x0b> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    // A 64-bit id, the same width as i64HeroID in stHeroAttack. It brings the record to 14 + 4 + 8
    // = 26 bytes.
    int64_t i64ID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT,   nErrorCode, W_INT32);
        field("i64ID",      JT_INT64, i64ID,      W_INT64);
    }
};

// A hero comes back to life; 26 bytes.
class PlayerHeroReviveVo : public stRecord<0x07, 0x0c> {
public:
    stHead head_;
    // The layout is the same as PlayerHeroDieVo's, byte for byte. Only the command code, 0x0c
    // against 0x0b, tells a revival from a death on the wire.
    int32_t nErrorCode = 0;
    int64_t i64ID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT,   nErrorCode, W_INT32);
        field("i64ID",      JT_INT64, i64ID,      W_INT64);
    }
};

// Fights a layer again; 26 bytes.
class reFightMonster : public stRecord<0x07, 0x0d> {
public:
    stHead head_;
    // Same widths as BeganFightMonster, but the layer's key is nLayer here and nLayerID there.
    // JSON written for one record therefore does not fit the other, even though the bytes line up.
    int32_t nErrorCode_tip = 0, nChapterID = 0, nLayer = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
        field("nChapterID",     JT_INT, nChapterID,     W_INT32);
        field("nLayer",         JT_INT, nLayer,         W_INT32);
    }
};

// Buys the offline income; 18 bytes.
class stBuyOfffLineIncome : public stRecord<0x07, 0x0f> {
public:
    stHead head_;
    // The one field after the header. In a request it is just a placeholder that keeps the length
    // at 18 bytes; it has meaning in the reply.
    int32_t nErrorCode = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
    }
};

// The leading character's full attribute sheet; 225 bytes. The header
// travels but is no property.
class RSShowLeadingAttribute : public stRecord<0x07, 0x10> {
public:
    stHead head_;
    // The 225 bytes are 14 for the header, 11 Values of 5 bytes and 39 integers of 4 bytes: 14 +
    // 55 + 156 = 225. Checking this sum after a change shows a forgotten or doubled line.
    int32_t nFightScore = 0;
    Value Power, Agile, Intelligence, Endurance, MinAttack, MinAttackLuck, MaxAttack, MinDefense, MinDefenseLuck,
        MaxDefense;
    int32_t nLuck = 0;
    Value MaxHp;
    int32_t nExact = 0, nDodge = 0, nCrit = 0, nTenacity = 0, nCritHurm = 0, nCritExempt = 0;
    int32_t nSkillHurmMul = 0, nReduceSkillCD = 0, nAttackSpeed = 0, nAbsorptivity = 0, nIgnoreDefence = 0;
    int32_t nMinDeductHpPer = 0, nMaxDeductHpPer = 0, nPowerPer = 0, nAgilePer = 0, nIntelligencePer = 0;
    int32_t nEndurancePer = 0, nHpPer = 0, nAttackPer = 0, nMinAttackPer = 0, nMaxAttackPer = 0, nHurmPer = 0;
    int32_t nDefensePer = 0, nMinDefensePer = 0, nMaxDefensePer = 0, nCritPer = 0, nCritHurmPer = 0;
    int32_t nTenacityPer = 0, nCritExemptPer = 0, nExactPer = 0, nDodgePer = 0, nAttackSpeedPer = 0;
    int32_t nReduceSkillCDPer = 0, nSkillHurmMulPer = 0, nLuckPer = 0, nDropGoldPer = 0, nExpPer = 0;
    void SetPropertys() override {
        // Keeps the header out of the JSON, as in stSendFightAttribute. There is no requestEnds
        // call here, so this class has one length in both directions.
        headWireOnly(head_);
        field("nFightScore",       JT_INT, nFightScore,       W_INT32);
        object("Power", Power);
        object("Agile", Agile);
        object("Intelligence", Intelligence);
        object("Endurance", Endurance);
        object("MinAttack", MinAttack);
        object("MinAttackLuck", MinAttackLuck);
        object("MaxAttack", MaxAttack);
        object("MinDefense", MinDefense);
        object("MinDefenseLuck", MinDefenseLuck);
        object("MaxDefense", MaxDefense);
        // nLuck stands between two Values, so the objects do not form one block: MaxHp comes after
        // it. Grouping the lines by type would keep the total of 225 bytes but misplace both
        // fields.
        field("nLuck",             JT_INT, nLuck,             W_INT32);
        object("MaxHp", MaxHp);
        field("nExact",            JT_INT, nExact,            W_INT32);
        field("nDodge",            JT_INT, nDodge,            W_INT32);
        field("nCrit",             JT_INT, nCrit,             W_INT32);
        field("nTenacity",         JT_INT, nTenacity,         W_INT32);
        field("nCritHurm",         JT_INT, nCritHurm,         W_INT32);
        field("nCritExempt",       JT_INT, nCritExempt,       W_INT32);
        field("nSkillHurmMul",     JT_INT, nSkillHurmMul,     W_INT32);
        field("nReduceSkillCD",    JT_INT, nReduceSkillCD,    W_INT32);
        field("nAttackSpeed",      JT_INT, nAttackSpeed,      W_INT32);
        field("nAbsorptivity",     JT_INT, nAbsorptivity,     W_INT32);
        field("nIgnoreDefence",    JT_INT, nIgnoreDefence,    W_INT32);
        field("nMinDeductHpPer",   JT_INT, nMinDeductHpPer,   W_INT32);
        field("nMaxDeductHpPer",   JT_INT, nMaxDeductHpPer,   W_INT32);
        // The values with the suffix Per that start here are separate 32-bit fields, not parts of
        // the Values above. Power and nPowerPer, for instance, are sent independently and keep
        // their own keys.
        field("nPowerPer",         JT_INT, nPowerPer,         W_INT32);
        field("nAgilePer",         JT_INT, nAgilePer,         W_INT32);
        field("nIntelligencePer",  JT_INT, nIntelligencePer,  W_INT32);
        field("nEndurancePer",     JT_INT, nEndurancePer,     W_INT32);
        field("nHpPer",            JT_INT, nHpPer,            W_INT32);
        field("nAttackPer",        JT_INT, nAttackPer,        W_INT32);
        field("nMinAttackPer",     JT_INT, nMinAttackPer,     W_INT32);
        field("nMaxAttackPer",     JT_INT, nMaxAttackPer,     W_INT32);
        field("nHurmPer",          JT_INT, nHurmPer,          W_INT32);
        field("nDefensePer",       JT_INT, nDefensePer,       W_INT32);
        field("nMinDefensePer",    JT_INT, nMinDefensePer,    W_INT32);
        field("nMaxDefensePer",    JT_INT, nMaxDefensePer,    W_INT32);
        field("nCritPer",          JT_INT, nCritPer,          W_INT32);
        field("nCritHurmPer",      JT_INT, nCritHurmPer,      W_INT32);
        field("nTenacityPer",      JT_INT, nTenacityPer,      W_INT32);
        field("nCritExemptPer",    JT_INT, nCritExemptPer,    W_INT32);
        field("nExactPer",         JT_INT, nExactPer,         W_INT32);
        field("nDodgePer",         JT_INT, nDodgePer,         W_INT32);
        field("nAttackSpeedPer",   JT_INT, nAttackSpeedPer,   W_INT32);
        field("nReduceSkillCDPer", JT_INT, nReduceSkillCDPer, W_INT32);
        field("nSkillHurmMulPer",  JT_INT, nSkillHurmMulPer,  W_INT32);
        field("nLuckPer",          JT_INT, nLuckPer,          W_INT32);
        field("nDropGoldPer",      JT_INT, nDropGoldPer,      W_INT32);
        field("nExpPer",           JT_INT, nExpPer,           W_INT32);
    }
};

// Buys fight attempts; 22 bytes.
class stBuyFightNum : public stRecord<0x07, 0x11> {
public:
    stHead head_;
    // nType tells which kind of attempts is bought. The error code still goes first, so nType lies
    // at offset 14 + 4 = 18.
    int32_t nErrorCode = 0, nType = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
        field("nType",      JT_INT, nType,      W_INT32);
    }
};

// Clears a chapter's fight cool-down; 22 bytes.
class stCleanFightCD : public stRecord<0x07, 0x12> {
public:
    stHead head_;
    // Same widths as stBuyFightNum, with a chapter id in the place of the type. The command code
    // is what separates the two 22-byte records.
    int32_t nErrorCode = 0, nChapterID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
        field("nChapterID", JT_INT, nChapterID, W_INT32);
    }
};

// Skips the boss; 19 bytes.
class stJumpBoss : public stRecord<0x07, 0x13> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    // Starts at 255, like btFightBoss in stFightBossLeave. As the last field it takes a single
    // byte, giving 14 + 4 + 1 = 19.
    uint8_t btJumpBoss = 255;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT,  nErrorCode, W_INT32);
        field("btJumpBoss", JT_BYTE, btJumpBoss, W_BYTE);
    }
};

// Asks for the angel's drop; 14 bytes. Request only.
class stAngelDrop : public stRecord<0x07, 0x16> {
public:
    stHead head_;
    // The header still has to be described although nothing follows it, since it holds the 14
    // bytes that are sent. The rewards of the angel come under another command code, in
    // stAngelGetShow.
    void SetPropertys() override { head(head_); }
};

// The player's skills; 18 + 16 bytes per skill.
class SCPlayerSkillsInfo : public stRecord<0x1f, 0x01> {
public:
    stHead head_;
    ObjVector<PeopleSkillVO> PeopleSkill;
    void SetPropertys() override {
        head(head_);
        // The count goes out as 4 bytes even for a player without skills, giving 18 bytes. With
        // two skills the record takes 18 + 2 * 16 = 50.
        list("PeopleSkill", PeopleSkill, W_INT32);
    }
};

// Learns a skill; 22 bytes.
class SCPlayerJSSkillsInfo : public stRecord<0x1f, 0x02> {
public:
    stHead head_;
    // The second template argument separates the skill records, which share class 0x1f. This
    // layout equals that of SCPlayerUseSkillsInfo, so mixing up 0x02 and 0x04 would still parse
    // but mean a different action.
    int32_t nErrorCode_tip = 0, nSkillID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
        field("nSkillID",       JT_INT, nSkillID,       W_INT32);
    }
};

// Levels a skill up; 26 bytes.
class SCPlayerSkillLvlUp : public stRecord<0x1f, 0x03> {
public:
    stHead head_;
    // nNewLevel is last, so the first 22 bytes have the same layout as learning or using a skill.
    int32_t nErrorCode_tip = 0, nSkillID = 0, nNewLevel = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
        field("nSkillID",       JT_INT, nSkillID,       W_INT32);
        field("nNewLevel",      JT_INT, nNewLevel,      W_INT32);
    }
};

// Uses a skill; 22 bytes.
class SCPlayerUseSkillsInfo : public stRecord<0x1f, 0x04> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0, nSkillID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
        field("nSkillID",       JT_INT, nSkillID,       W_INT32);
    }
};

// The end of a skill's effect; 35 bytes.
class SCPlayerUseSkillsEndInfo : public stRecord<0x1f, 0x05> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0, nSkillID = 0;
    // Sits between integers and takes 5 bytes, so nType starts at 14 + 4 + 4 + 5 = 27 and
    // nGoldSkillCount at 31, ending at 35.
    Value GotGold;
    int32_t nType = 0, nGoldSkillCount = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip",  JT_INT, nErrorCode_tip,  W_INT32);
        field("nSkillID",        JT_INT, nSkillID,        W_INT32);
        object("GotGold", GotGold);
        field("nType",           JT_INT, nType,           W_INT32);
        field("nGoldSkillCount", JT_INT, nGoldSkillCount, W_INT32);
    }
};

// ---------------------------------------------------------------- replies

// The current scene: the next drop time and the state of each chapter type.
class stCurrSceneInfo : public stRecord<0x07, 0x03> {
public:
    stHead head_;
    // One value for the whole scene, sent ahead of the list. The reply takes 14 + 4 + 4 = 22 bytes
    // plus 28 for each chapter type.
    int32_t nNextDropTime = 0;
    ObjVector<MaxChapterVO> maxChapterVO;
    void SetPropertys() override {
        head(head_);
        field("nNextDropTime", JT_INT, nNextDropTime, W_INT32);
        list("maxChapterVO", maxChapterVO, W_INT32);
    }
};

// Carries the end time of a revival and a level in two 32-bit values, 22 bytes with the header.
// Both stay 0 until a reply has been read into the record.
class PlayerReLiveTime : public stRecord<0x07, 0x04> {
public:
    stHead head_;
    int32_t nReviveEndTime = 0, nUserDieLevel = 0;
    void SetPropertys() override {
        head(head_);
        field("nReviveEndTime", JT_INT, nReviveEndTime, W_INT32);
        field("nUserDieLevel",  JT_INT, nUserDieLevel,  W_INT32);
    }
};

// Answers the verification of a fight with an error code alone, 18 bytes. It has its own command
// code, 0x06, next to the 0x05 of stFightVerify, so the two layouts can change independently.
class stFightVerifyRet : public stRecord<0x07, 0x06> {
public:
    stHead head_;
    // Starts at 1, while the other error codes in this header start at 0. A record that was never
    // filled from a reply therefore does not look like one that holds code 0.
    int32_t nErrorCode_tip = 1;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
    }
};

// Attempts left and end times per chapter.
class ChapterTimeVerify : public stRecord<0x07, 0x0e> {
public:
    stHead head_;
    ObjList<ChapterCountVO> ChapterCount;
    void SetPropertys() override {
        head(head_);
        // The list is all there is after the header, so the reply takes 18 bytes plus 12 per
        // chapter: 30 for one, 42 for two.
        list("ChapterCount", ChapterCount, W_INT32);
    }
};

// Rewards to show.
class stGetAwardShow : public stRecord<0x07, 0x14> {
public:
    stHead head_;
    // This byte applies to the whole reply and is distinct from the btType inside each
    // RewardGetVO. It makes the fixed part 14 + 1 + 4 = 19 bytes, with 22 more per reward.
    uint8_t btType = 0;
    ObjList<RewardGetVO> ShowList;
    void SetPropertys() override {
        head(head_);
        field("btType", JT_BYTE, btType, W_BYTE);
        list("ShowList", ShowList, W_INT32);
    }
};

// Carries a count of killed bosses and a drop time, 22 bytes in all. The time has the prefix t but
// is a signed 32-bit integer in both the member and the wire type.
class stAngelInfo : public stRecord<0x07, 0x15> {
public:
    stHead head_;
    int32_t nKillBossCount = 0, tPreDropTime = 0;
    void SetPropertys() override {
        head(head_);
        field("nKillBossCount", JT_INT, nKillBossCount, W_INT32);
        field("tPreDropTime",   JT_INT, tPreDropTime,   W_INT32);
    }
};

// What the angel brought: ten skill ids, ten gold values, the rewards to show.
class stAngelGetShow : public stRecord<0x07, 0x17> {
public:
    stHead head_;
    // The length of ten is part of the member's type, here and for GetGold. Changing it changes
    // the layout of the reply, so it can't be done on one side alone.
    IntVO GetSkill[10];
    Value GetGold[10];
    ObjList<RewardGetVO> ShowList;
    void SetPropertys() override {
        head(head_);
        // Unlike list, objArray is given no width for a count, because the array has a fixed size.
        // The entries are records, IntVO and Value, so no wire type is passed either.
        objArray("GetSkill", GetSkill);
        objArray("GetGold", GetGold);
        // Has to stay last, as the ten skills and ten gold values come before it on the wire. The
        // entries are the same 22-byte records that stGetAwardShow lists.
        list("ShowList", ShowList, W_INT32);
    }
};
