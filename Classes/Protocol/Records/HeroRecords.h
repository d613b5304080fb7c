// Hero, card and beauty records: the hero list, skills, deploying,
// withdrawing, recycling, buying and drawing heroes; the card list, deleting
// and buying cards, card points, card groups and the monsters of card
// fights; the beauty list, training, skills and travel. Every record carries
// the header, and all requests but the hero draw share their class and
// command code with the reply of that code, which is why several requests
// carry reply fields (an error code the script normally leaves at 0).
// One line per field, in wire order: JSON key, property type, field, wire.
#pragma once

#include <cstdint>

#include "Classes/Protocol/stCmdBase.h"
#include "Classes/Protocol/stHead.h"

// ---------------------------------------------------------------- nested

// One hero (25 bytes).
class HeroVO : public CJsonSerialize {
public:
    int64_t i64HeroID = 0;
    int32_t nHeroID = 0;
    int32_t nHeroLevel = 0;
    uint8_t btState = 0;
    int32_t nMaxSkillOpenLevel = 0;
    int32_t nReviveEndTime = 0;
    void SetPropertys() override {
        field("i64HeroID",          JT_INT64, i64HeroID,          W_INT64);
        field("nHeroID",            JT_INT,   nHeroID,            W_INT32);
        field("nHeroLevel",         JT_INT,   nHeroLevel,         W_INT32);
        field("btState",            JT_BYTE,  btState,            W_BYTE);
        field("nMaxSkillOpenLevel", JT_INT,   nMaxSkillOpenLevel, W_INT32);
        field("nReviveEndTime",     JT_INT,   nReviveEndTime,     W_INT32);
    }
    void toBuffer(ByteBuffer* buf) { writeWire(buf); }
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// A drawn hero (16 bytes).
class HeroGetVO : public CJsonSerialize {
public:
    int32_t nHeroID = 0;
    int32_t nHeroLevel = 0;
    int32_t nMaxSkillOpenLevel = 0;
    int32_t nTransCount = 0;
    void SetPropertys() override {
        field("nHeroID",            JT_INT, nHeroID,            W_INT32);
        field("nHeroLevel",         JT_INT, nHeroLevel,         W_INT32);
        field("nMaxSkillOpenLevel", JT_INT, nMaxSkillOpenLevel, W_INT32);
        field("nTransCount",        JT_INT, nTransCount,        W_INT32);
    }
};

// A card and how many of it (8 bytes).
class CardVO : public CJsonSerialize {
public:
    int32_t nCardID = 0;
    int32_t nCount = 0;
    void SetPropertys() override {
        field("nCardID", JT_INT, nCardID, W_INT32);
        field("nCount",  JT_INT, nCount,  W_INT32);
    }
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// A monster of the card fights (8 bytes).
class CardFightVO : public CJsonSerialize {
public:
    int32_t nType = 0;
    int32_t nChapterID = 0;
    void SetPropertys() override {
        field("nType",      JT_INT, nType,      W_INT32);
        field("nChapterID", JT_INT, nChapterID, W_INT32);
    }
};

// One beauty (24 bytes).
class stBeauty : public CJsonSerialize {
public:
    int32_t nBeautyID = 0;
    int32_t nLevel = 0;
    int32_t nExcp = 0;
    int32_t nTradeSkillLevel = 0;
    int32_t nLuckSkillLevel = 0;
    int32_t nBagSkillLevel = 0;
    void SetPropertys() override {
        field("nBeautyID",        JT_INT, nBeautyID,        W_INT32);
        field("nLevel",           JT_INT, nLevel,           W_INT32);
        field("nExcp",            JT_INT, nExcp,            W_INT32);
        field("nTradeSkillLevel", JT_INT, nTradeSkillLevel, W_INT32);
        field("nLuckSkillLevel",  JT_INT, nLuckSkillLevel,  W_INT32);
        field("nBagSkillLevel",   JT_INT, nBagSkillLevel,   W_INT32);
    }
    void toBuffer(ByteBuffer* buf) { writeWire(buf); }
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// One reward of a beauty's travel (13 bytes).
class RaVuzRewardOneVO : public CJsonSerialize {
public:
    uint8_t btType = 0;
    int32_t nID = 0;
    int32_t nCountLevel = 0;
    int32_t nRuleSkill = 0;
    void SetPropertys() override {
        field("btType",      JT_BYTE, btType,      W_BYTE);
        field("nID",         JT_INT,  nID,         W_INT32);
        field("nCountLevel", JT_INT,  nCountLevel, W_INT32);
        field("nRuleSkill",  JT_INT,  nRuleSkill,  W_INT32);
    }
};

// ---------------------------------------------------------------- heroes

// All heroes (request and reply); 18 + 25 per hero as a request.
class SCAllHerosInfo : public stRecord<0x1e, 0x01> {
public:
    stHead head_;
    ObjList<HeroVO> HeroList;
    void SetPropertys() override {
        head(head_);
        list("HeroList", HeroList, W_INT32, "items count = %d");
    }
};

// Heroes added.
class SAddHeroInfo : public stRecord<0x1e, 0x02> {
public:
    stHead head_;
    ObjList<HeroVO> HeroList;
    void SetPropertys() override {
        head(head_);
        list("HeroList", HeroList, W_INT32);
    }
};

// Heroes removed, by their 64-bit ids.
class SDeleteHeroItems : public stRecord<0x1e, 0x03> {
public:
    stHead head_;
    ObjList<Int64VO> HeroList;
    void SetPropertys() override {
        head(head_);
        list("HeroList", HeroList, W_INT32);
    }
};

// Raises a hero's skill level (request and reply); 34 bytes.
class RSHeroSkillLvl : public stRecord<0x1e, 0x04> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    int64_t i64HeroID = 0;
    int32_t nHeroLevel = 0;
    int32_t nMaxSkillOpenLevel = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip",     JT_INT,   nErrorCode_tip,     W_INT32);
        field("i64HeroID",          JT_INT64, i64HeroID,          W_INT64);
        field("nHeroLevel",         JT_INT,   nHeroLevel,         W_INT32);
        field("nMaxSkillOpenLevel", JT_INT,   nMaxSkillOpenLevel, W_INT32);
    }
};

// Deploys a hero (request and reply); 26 bytes.
class RSHeroUseToFight : public stRecord<0x1e, 0x05> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    int64_t i64HeroID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT,   nErrorCode_tip, W_INT32);
        field("i64HeroID",      JT_INT64, i64HeroID,      W_INT64);
    }
};

// Withdraws a hero (request and reply); 26 bytes.
class RSHeroUnused : public stRecord<0x1e, 0x06> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    int64_t i64HeroID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT,   nErrorCode_tip, W_INT32);
        field("i64HeroID",      JT_INT64, i64HeroID,      W_INT64);
    }
};

// Recycles a hero (request and reply); 26 bytes.
class RSHeroHuishou : public stRecord<0x1e, 0x07> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    int64_t i64HeroID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT,   nErrorCode_tip, W_INT32);
        field("i64HeroID",      JT_INT64, i64HeroID,      W_INT64);
    }
};

// Buys a hero (request and reply); 22 bytes.
class RSBuyHero : public stRecord<0x1e, 0x08> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    int32_t nHeroID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
        field("nHeroID",        JT_INT, nHeroID,        W_INT32);
    }
};

// Heroes already bought (request and reply); 18 + 4 per hero as a request.
class SCAllBuyHerosInfo : public stRecord<0x1e, 0x09> {
public:
    stHead head_;
    ObjList<intVO> BuyHeroList;
    void SetPropertys() override {
        head(head_);
        list("BuyHeroList", BuyHeroList, W_INT32, "items count = %d");
    }
};

// ---------------------------------------------------------------- hero draw

// Draws heroes (request only; the result comes as SHeroChouQuNet); 18 bytes.
class CHeroChouQuNet : public stRecord<0x13, 0x01> {
public:
    stHead head_;
    int32_t nType = 0;
    void SetPropertys() override {
        head(head_);
        field("nType", JT_INT, nType, W_INT32);
    }
};

// The heroes of a draw.
class SHeroChouQuNet : public stRecord<0x13, 0x02> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    int32_t nType = 0;
    ObjList<HeroGetVO> HeroGet;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
        field("nType",      JT_INT, nType,      W_INT32);
        list("HeroGet", HeroGet, W_INT32);
    }
};

// The free draws' cool-downs and counts (request and reply); 30 bytes.
class RSHeroFreeCQNet : public stRecord<0x13, 0x03> {
public:
    stHead head_;
    int32_t OneCDEndTime = 0;
    int32_t OneLeaveCount = 0;
    int32_t TenCDEndTime = 0;
    int32_t TenLeaveCount = 0;
    void SetPropertys() override {
        head(head_);
        field("OneCDEndTime",  JT_INT, OneCDEndTime,  W_INT32);
        field("OneLeaveCount", JT_INT, OneLeaveCount, W_INT32);
        field("TenCDEndTime",  JT_INT, TenCDEndTime,  W_INT32);
        field("TenLeaveCount", JT_INT, TenLeaveCount, W_INT32);
    }
};

// ---------------------------------------------------------------- cards

// All cards (request and reply); 18 + 8 per card as a request.
class SCAllCardsInfo : public stRecord<0x20, 0x01> {
public:
    stHead head_;
    ObjList<CardVO> CardList;
    void SetPropertys() override {
        head(head_);
        list("CardList", CardList, W_INT32, "items count = %d");
    }
};

// Cards added.
class SAddCardInfo : public stRecord<0x20, 0x02> {
public:
    stHead head_;
    ObjList<CardVO> CardList;
    void SetPropertys() override {
        head(head_);
        list("CardList", CardList, W_INT32);
    }
};

// Deletes cards (request and reply); 22 + 8 per card as a request.
class SDeleteCardItems : public stRecord<0x20, 0x03> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    ObjList<CardVO> CardList;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
        list("CardList", CardList, W_INT32);
    }
};

// Deletes every card of the listed qualities (request and reply); 22 + 4 per
// quality as a request.
class SYJDeleteCardItems : public stRecord<0x20, 0x04> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    ObjList<IntVO> QualityList;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
        list("QualityList", QualityList, W_INT32);
    }
};

// Buys a card (request and reply); 26 bytes. Card is a fixed array of one
// card: the JSON array's first object, and a missing one sends zeros.
class SBuyCardItems : public stRecord<0x20, 0x05> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    CardVO Card[1];
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
        objArray("Card", Card);
    }
};

// The player's card points (request and reply); 18 bytes.
class GetShenHunPoints : public stRecord<0x20, 0x06> {
public:
    stHead head_;
    int32_t nCardPoint = 0;
    void SetPropertys() override {
        head(head_);
        field("nCardPoint", JT_INT, nCardPoint, W_INT32);
    }
};

// The card groups already activated.
class SCardYiJiHuoInfo : public stRecord<0x20, 0x07> {
public:
    stHead head_;
    ObjList<IntVO> OpendCardGroupID;
    void SetPropertys() override {
        head(head_);
        list("OpendCardGroupID", OpendCardGroupID, W_INT32);
    }
};

// Activates a card group (request and reply); 22 bytes.
class CSJiHuoCard : public stRecord<0x20, 0x08> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    int32_t nCardGroupID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode",   JT_INT, nErrorCode,   W_INT32);
        field("nCardGroupID", JT_INT, nCardGroupID, W_INT32);
    }
};

// The current monsters of the card fights.
class SCurGuaiWuInfo : public stRecord<0x20, 0x09> {
public:
    stHead head_;
    int32_t nAlreadyRefreshCount = 0;
    ObjList<CardFightVO> CardFightList;
    void SetPropertys() override {
        head(head_);
        field("nAlreadyRefreshCount", JT_INT, nAlreadyRefreshCount, W_INT32);
        list("CardFightList", CardFightList, W_INT32);
    }
};

// Changes the current monster (request and reply); 22 bytes.
class CSChangeCurGuaiWu : public stRecord<0x20, 0x0a> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    int32_t nType = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
        field("nType",      JT_INT, nType,      W_INT32);
    }
};

// ---------------------------------------------------------------- beauties

// All beauties (request and reply); 18 + 24 per beauty as a request.
class SCAllBeautyInfo : public stRecord<0x22, 0x01> {
public:
    stHead head_;
    ObjList<stBeauty> BeautyInfo;
    void SetPropertys() override {
        head(head_);
        list("BeautyInfo", BeautyInfo, W_INT32);
    }
};

// Trainings done.
class SBeautyPYTimes : public stRecord<0x22, 0x02> {
public:
    stHead head_;
    int32_t nTrainCount = 0;
    void SetPropertys() override {
        head(head_);
        field("nTrainCount", JT_INT, nTrainCount, W_INT32);
    }
};

// Trains a beauty (request and reply); 23 bytes: a byte between two int32.
class CSBeautyPY : public stRecord<0x22, 0x03> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    uint8_t btType = 0;
    int32_t nBeautyID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT,  nErrorCode, W_INT32);
        field("btType",     JT_BYTE, btType,     W_BYTE);
        field("nBeautyID",  JT_INT,  nBeautyID,  W_INT32);
    }
};

// Raises a beauty's skill (request and reply); 30 bytes.
class CSBeautyUpSkill : public stRecord<0x22, 0x04> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    int32_t nBeautyID = 0;
    int32_t nSkillID = 0;
    int32_t nSkillLevel = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode",  JT_INT, nErrorCode,  W_INT32);
        field("nBeautyID",   JT_INT, nBeautyID,   W_INT32);
        field("nSkillID",    JT_INT, nSkillID,    W_INT32);
        field("nSkillLevel", JT_INT, nSkillLevel, W_INT32);
    }
};

// What the beauties produced.
class SBeautyMoney : public stRecord<0x22, 0x05> {
public:
    stHead head_;
    int32_t nGenCount = 0;
    void SetPropertys() override {
        head(head_);
        field("nGenCount", JT_INT, nGenCount, W_INT32);
    }
};

// A beauty's travel and its rewards (request and reply); 43 + 13 per reward
// as a request. The gold sits between the scalars and the reward count; the
// reward list is named szReward although it holds records.
class CSBeautyYouLiInfo : public stRecord<0x22, 0x06> {
public:
    stHead head_;
    uint32_t dwTravelBeginTime = 0;
    int32_t nBeautyID = 0;
    int32_t nTravelTimes = 0;
    int32_t nRobJewel = 0;
    int32_t nTravelSurplus = 0;
    Value GetGold;
    ObjList<RaVuzRewardOneVO> szReward;
    void SetPropertys() override {
        head(head_);
        field("dwTravelBeginTime", JT_DWORD, dwTravelBeginTime, W_DWORD);
        field("nBeautyID",         JT_INT,   nBeautyID,         W_INT32);
        field("nTravelTimes",      JT_INT,   nTravelTimes,      W_INT32);
        field("nRobJewel",         JT_INT,   nRobJewel,         W_INT32);
        field("nTravelSurplus",    JT_INT,   nTravelSurplus,    W_INT32);
        object("GetGold", GetGold);
        list("szReward", szReward, W_INT32);
    }
};

// Starts a beauty's travel (request and reply); 22 bytes.
class CSBeautyStarYL : public stRecord<0x22, 0x07> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    int32_t nTimes = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
        field("nTimes",     JT_INT, nTimes,     W_INT32);
    }
};

// Takes the travel's rewards (request and reply); 18 bytes.
class CSBeautyGetYLReward : public stRecord<0x22, 0x08> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
    }
};

// Resets the travel count (request and reply); 22 bytes.
class CSCleanBeautyYLTimes : public stRecord<0x22, 0x09> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    int32_t nTimes = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
        field("nTimes",     JT_INT, nTimes,     W_INT32);
    }
};
