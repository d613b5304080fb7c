// Store, VIP, money tree, guide quests, wonderful activities, activity
// points, sign-in and achievements: requests and replies.
// One line per field, in wire order: JSON key, property type, field, wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "Classes/Protocol/stCmdBase.h"
#include "Classes/Protocol/stHead.h"

// ---------------------------------------------------------------- nested

// One recharge offer (152 bytes); sent in requests and read from replies.
class VipRechargeInfoVO : public CJsonSerialize {
public:
    int32_t nRechargeID = 0, nType = 0, nPictureID = 0, nUseMoney = 0, nPriority = 0, nBanners = 0;
    char szDescription[128] = {};
    void SetPropertys() override {
        field("nRechargeID",   JT_INT,   nRechargeID,   W_INT32);
        field("nType",         JT_INT,   nType,         W_INT32);
        field("nPictureID",    JT_INT,   nPictureID,    W_INT32);
        field("nUseMoney",     JT_INT,   nUseMoney,     W_INT32);
        field("nPriority",     JT_INT,   nPriority,     W_INT32);
        field("nBanners",      JT_INT,   nBanners,      W_INT32);
        field("szDescription", JT_CHARS, szDescription, W_TEXT);
    }
    void toBuffer(ByteBuffer* buf) { writeWire(buf); }
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// One achievement's progress (8 bytes).
class AchieveVO : public CJsonSerialize {
public:
    int32_t nID = 0, nCurrentComplete = 0;
    void SetPropertys() override {
        field("nID",              JT_INT, nID,              W_INT32);
        field("nCurrentComplete", JT_INT, nCurrentComplete, W_INT32);
    }
};

// One article of a store (49 bytes). The price is a one-element array of
// Value in JSON and a single Value on the wire.
class ShopItemVO : public CJsonSerialize {
public:
    int32_t nType = 0, nOnlySign = 0, nItemCount = 0, nLeftCount = 0, nRewardType = 0, nID = 0, nRuleSkill = 0;
    Value NeedGold[1];
    int32_t nNeedMoneyID = 0, nNeedValue = 0, nQuality = 0, nDiscount = 0;
    void SetPropertys() override {
        field("nType",        JT_INT, nType,        W_INT32);
        field("nOnlySign",    JT_INT, nOnlySign,    W_INT32);
        field("nItemCount",   JT_INT, nItemCount,   W_INT32);
        field("nLeftCount",   JT_INT, nLeftCount,   W_INT32);
        field("nRewardType",  JT_INT, nRewardType,  W_INT32);
        field("nID",          JT_INT, nID,          W_INT32);
        field("nRuleSkill",   JT_INT, nRuleSkill,   W_INT32);
        objArray("NeedGold", NeedGold);
        field("nNeedMoneyID", JT_INT, nNeedMoneyID, W_INT32);
        field("nNeedValue",   JT_INT, nNeedValue,   W_INT32);
        field("nQuality",     JT_INT, nQuality,     W_INT32);
        field("nDiscount",    JT_INT, nDiscount,    W_INT32);
    }
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// How often one purchase was used (12 bytes).
class BuyCountVO : public CJsonSerialize {
public:
    int32_t nBigType = 0, nType = 0, nUsedCount = 0;
    void SetPropertys() override {
        field("nBigType",   JT_INT, nBigType,   W_INT32);
        field("nType",      JT_INT, nType,      W_INT32);
        field("nUsedCount", JT_INT, nUsedCount, W_INT32);
    }
};

// One quest's state (10 bytes).
class QuestesVO : public CJsonSerialize {
public:
    uint8_t btType = 0;
    int32_t nQuestId = 0, nComplete = 0;
    uint8_t btResult = 0;
    void SetPropertys() override {
        field("btType",    JT_BYTE, btType,    W_BYTE);
        field("nQuestId",  JT_INT,  nQuestId,  W_INT32);
        field("nComplete", JT_INT,  nComplete, W_INT32);
        field("btResult",  JT_BYTE, btResult,  W_BYTE);
    }
};

// One reward of an activity (13 bytes).
class ActiveRewardVO : public CJsonSerialize {
public:
    uint8_t nType = 0;
    int32_t nID = 0, nCount = 0, nRuleSkill = 0;
    void SetPropertys() override {
        field("nType",      JT_BYTE, nType,      W_BYTE);
        field("nID",        JT_INT,  nID,        W_INT32);
        field("nCount",     JT_INT,  nCount,     W_INT32);
        field("nRuleSkill", JT_INT,  nRuleSkill, W_INT32);
    }
    bool initStruct(ByteReader* r) { return readWire(r); }
    void toString() const;  // the reward's lines of an activity dump
};

// A point in time of an activity (12 bytes).
class ActiveTimeVO : public CJsonSerialize {
public:
    int32_t tTime = 0, nHour = 0, nMin = 0;
    void SetPropertys() override {
        field("tTime", JT_INT, tTime, W_INT32);
        field("nHour", JT_INT, nHour, W_INT32);
        field("nMin",  JT_INT, nMin,  W_INT32);
    }
    void toString() const;  // logs the fields line by line
};

// One wonderful activity (109 bytes); logs its contents once read.
class BigActiveUserVO : public CJsonSerialize {
public:
    int32_t nActiveBigID = 0, nPriority = 0;
    char szName[48] = {};
    int32_t nType = 0, nOpenTimeType = 0;
    ActiveTimeVO StartTime, EndTime;
    int32_t nFinalCost = 0;
    ActiveRewardVO ActiveReward;
    int32_t nComplete = 0;
    void SetPropertys() override {
        field("nActiveBigID",  JT_INT,   nActiveBigID,  W_INT32);
        field("nPriority",     JT_INT,   nPriority,     W_INT32);
        field("szName",        JT_CHARS, szName,        W_TEXT);
        field("nType",         JT_INT,   nType,         W_INT32);
        field("nOpenTimeType", JT_INT,   nOpenTimeType, W_INT32);
        object("StartTime", StartTime);
        object("EndTime", EndTime);
        field("nFinalCost",    JT_INT,   nFinalCost,    W_INT32);
        object("ActiveReward", ActiveReward);
        field("nComplete",     JT_INT,   nComplete,     W_INT32);
    }
    bool initStruct(ByteReader* r) { return readWire(r); }
    void toString() const;  // logs the fields line by line

protected:
    void afterRead() override { toString(); }
};

// One sub-activity with its five rewards (97 bytes).
class SubActiveUserVO : public CJsonSerialize {
public:
    int32_t nActiveBigID = 0, nSubID = 0, nLittlePriority = 0, nSubCount = 0, nNeedLevel = 0, nNeedVipLevel = 0,
            nNeedPassNoChapID = 0;
    ActiveRewardVO ActiveReward[5];
    int32_t nState = 0;
    void SetPropertys() override {
        field("nActiveBigID",      JT_INT, nActiveBigID,      W_INT32);
        field("nSubID",            JT_INT, nSubID,            W_INT32);
        field("nLittlePriority",   JT_INT, nLittlePriority,   W_INT32);
        field("nSubCount",         JT_INT, nSubCount,         W_INT32);
        field("nNeedLevel",        JT_INT, nNeedLevel,        W_INT32);
        field("nNeedVipLevel",     JT_INT, nNeedVipLevel,     W_INT32);
        field("nNeedPassNoChapID", JT_INT, nNeedPassNoChapID, W_INT32);
        objArray("ActiveReward", ActiveReward);
        field("nState",            JT_INT, nState,            W_INT32);
    }
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// Progress of one daily quest (12 bytes).
class DuestDayProVO : public CJsonSerialize {
public:
    int32_t nID = 0, nCurrentComplete = 0, nCount = 0;
    void SetPropertys() override {
        field("nID",              JT_INT, nID,              W_INT32);
        field("nCurrentComplete", JT_INT, nCurrentComplete, W_INT32);
        field("nCount",           JT_INT, nCount,           W_INT32);
    }
};

// State of one reward stage (8 bytes).
class QuestDayStateVO : public CJsonSerialize {
public:
    int32_t nID = 0;
    uint32_t nState = 0;
    void SetPropertys() override {
        field("nID",    JT_INT,   nID,    W_INT32);
        field("nState", JT_DWORD, nState, W_DWORD);
    }
};

// ---------------------------------------------------------------- requests and their replies

// Vigor purchase counter (request and reply); 38 bytes.
class SActionPower : public stRecord<0x02, 0x57> {
public:
    stHead head_;
    int32_t nMaxReplenishSpCount = 0, nTodayReplenishSpCount = 0, nSpeedZhuGold = 0, nChangeValue = 0;
    int64_t i64NextTime = 0;
    void SetPropertys() override {
        head(head_);
        field("nMaxReplenishSpCount",   JT_INT,   nMaxReplenishSpCount,   W_INT32);
        field("nTodayReplenishSpCount", JT_INT,   nTodayReplenishSpCount, W_INT32);
        field("nSpeedZhuGold",          JT_INT,   nSpeedZhuGold,          W_INT32);
        field("nChangeValue",           JT_INT,   nChangeValue,           W_INT32);
        field("i64NextTime",            JT_INT64, i64NextTime,            W_INT64);
    }
};

// VIP state and the recharge offers (request and reply); 31 + 152 per offer,
// so six offers fit the packet buffer and a seventh does not.
class RCheckVip : public stRecord<0x02, 0x66> {
public:
    stHead head_;
    uint8_t bFirst = 0;
    int32_t nVipLevel = 0, nNowPoint = 0, nMothCardEndTime = 0;
    ObjVector<VipRechargeInfoVO> ItemList;
    void SetPropertys() override {
        head(head_);
        field("bFirst",           JT_BYTE, bFirst,           W_BYTE);
        field("nVipLevel",        JT_INT,  nVipLevel,        W_INT32);
        field("nNowPoint",        JT_INT,  nNowPoint,        W_INT32);
        field("nMothCardEndTime", JT_INT,  nMothCardEndTime, W_INT32);
        list("ItemList", ItemList, W_INT32);
    }
};

// Opens a store; 18 bytes.
class RequestOpenStore : public stRecord<0x04, 0x01> {
public:
    stHead head_;
    int32_t nBigType = 1;
    void SetPropertys() override {
        head(head_);
        field("nBigType", JT_INT, nBigType, W_INT32);
    }
};

// Refreshes a store (request and reply); 22 bytes.
class SGRefreshStore : public stRecord<0x04, 0x03> {
public:
    stHead head_;
    int32_t nBigType = 0, nErrorCode_tip = 0;
    void SetPropertys() override {
        head(head_);
        field("nBigType",       JT_INT, nBigType,       W_INT32);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
    }
};

// Buys an article (request and reply); 34 bytes.
class SGBuySTHFromStore : public stRecord<0x04, 0x04> {
public:
    stHead head_;
    int32_t nBigType = 1, nErrorCode_tip = 0, nItemID = 0, nType = 0, nCount = 0;
    void SetPropertys() override {
        head(head_);
        field("nBigType",       JT_INT, nBigType,       W_INT32);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
        field("nItemID",        JT_INT, nItemID,        W_INT32);
        field("nType",          JT_INT, nType,          W_INT32);
        field("nCount",         JT_INT, nCount,         W_INT32);
    }
};

// Money tree state (request and reply); 31 bytes. Logs the price and the
// counts once the request is written.
class SMoneyTree : public stRecord<0x04, 0x05> {
public:
    stHead head_;
    int32_t nBuyCount = 0, nMaxBuyCount = 0, nNeedZhuGold = 0;
    Value nAddGold;
    void SetPropertys() override {
        head(head_);
        field("nBuyCount",    JT_INT, nBuyCount,    W_INT32);
        field("nMaxBuyCount", JT_INT, nMaxBuyCount, W_INT32);
        field("nNeedZhuGold", JT_INT, nNeedZhuGold, W_INT32);
        object("nAddGold", nAddGold);
    }
    void afterWrite() override;
};

// Shakes the money tree (request and reply); 27 bytes.
class RSGetMoneyTree : public stRecord<0x04, 0x06> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0, nMultiple = 0;
    Value AddGold;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
        field("nMultiple",      JT_INT, nMultiple,      W_INT32);
        object("AddGold", AddGold);
    }
};

// Logs the element count a guide-quest request sends.
void logGuideQuestSendLength(size_t count);

// Guide-quest progress (request and reply); 22 + 4 per number. Both guide
// records log the count they send.
template <unsigned char hi, unsigned char lo>
class GuideQuestRecord : public stRecord<hi, lo> {
public:
    stHead head_;
    int32_t nStep = 0;
    std::list<int32_t> info;
    void SetPropertys() override {
        this->head(head_);
        this->field("nStep", CJsonSerialize::JT_INT, nStep, W_INT32);
        this->scalarList("info", CJsonSerialize::JT_INT, info, W_INT32, W_INT32);
    }
    void afterWrite() override { logGuideQuestSendLength(info.size()); }
};

class RSGuideQuest : public GuideQuestRecord<0x09, 0x1b> {};
class RSQDGuideQuest : public GuideQuestRecord<0x09, 0x26> {};

// The current guidance step (request and reply); 18 bytes.
class SCGuidanceStep : public stRecord<0x09, 0x25> {
public:
    stHead head_;
    int32_t nStep = 0;
    void SetPropertys() override {
        head(head_);
        field("nStep", JT_INT, nStep, W_INT32);
    }
};

// Asks for the wonderful activities; 14 bytes.
class SGetWonderfulActivity : public stRecord<0x19, 0x14> {
public:
    stHead head_;
    void SetPropertys() override { head(head_); }
};

// Completes a sub-activity (request and reply); 26 bytes.
class SRDoneWonderfulActivity : public stRecord<0x19, 0x18> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0, nActiveBigID = 0, nSubID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
        field("nActiveBigID",   JT_INT, nActiveBigID,   W_INT32);
        field("nSubID",         JT_INT, nSubID,         W_INT32);
    }
};

// Asks for the activity points; 14 bytes.
class CHuoYueDuNet : public stRecord<0x21, 0x01> {
public:
    stHead head_;
    void SetPropertys() override { head(head_); }
};

// Asks for the sign-in state; 14 bytes.
class COpenQianDaoNet : public stRecord<0x21, 0x03> {
public:
    stHead head_;
    void SetPropertys() override { head(head_); }
};

// Claims an activity-point or sign-in reward (request and reply); 23 bytes.
class CSGetHydQdAwardNet : public stRecord<0x21, 0x05> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    uint8_t btType = 0;
    int32_t nID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT,  nErrorCode, W_INT32);
        field("btType",     JT_BYTE, btType,     W_BYTE);
        field("nID",        JT_INT,  nID,        W_INT32);
    }
};

// Achievement progress (request and reply); 18 + 8 per achievement.
class CSOpenAchieveNet : public stRecord<0x21, 0x07> {
public:
    stHead head_;
    ObjList<AchieveVO> listAchieve;
    void SetPropertys() override {
        head(head_);
        list("listAchieve", listAchieve, W_INT32);
    }
};

// Claims an achievement's reward (request and reply); 22 bytes.
class CSGetAchieveRewardNet : public stRecord<0x21, 0x08> {
public:
    stHead head_;
    int32_t nErrorCode = 0, nID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
        field("nID",        JT_INT, nID,        W_INT32);
    }
};

// ---------------------------------------------------------------- replies

class RChangeVip : public stRecord<0x02, 0x68> {
public:
    stHead head_;
    int32_t nVipLevel = 0, nNowPoint = 0;
    void SetPropertys() override {
        head(head_);
        field("nVipLevel", JT_INT, nVipLevel, W_INT32);
        field("nNowPoint", JT_INT, nNowPoint, W_INT32);
    }
};

class stSendBuyCount : public stRecord<0x02, 0xad> {
public:
    stHead head_;
    ObjList<BuyCountVO> BuyCountList;
    void SetPropertys() override {
        head(head_);
        list("BuyCountList", BuyCountList, W_INT32);
    }
};

// The contents of a store.
class GetStoreData : public stRecord<0x04, 0x02> {
public:
    stHead head_;
    int32_t nBigType = 1, nBuyCount = 0, nNeedZhuGold = 0;
    int64_t i64NextTime = 0;
    ObjList<ShopItemVO> itemlist;
    void SetPropertys() override {
        head(head_);
        field("nBigType",     JT_INT,   nBigType,     W_INT32);
        field("nBuyCount",    JT_INT,   nBuyCount,    W_INT32);
        field("nNeedZhuGold", JT_INT,   nNeedZhuGold, W_INT32);
        field("i64NextTime",  JT_INT64, i64NextTime,  W_INT64);
        list("itemlist", itemlist, W_INT32);
    }
};

class RAwardQuestVO : public stRecord<0x09, 0x1e> {
public:
    stHead head_;
    ObjList<QuestesVO> stQuestData;
    void SetPropertys() override {
        head(head_);
        list("stQuestData", stQuestData, W_INT32);
    }
};

class RBigWonderfulActivity : public stRecord<0x19, 0x15> {
public:
    stHead head_;
    ObjList<BigActiveUserVO> BigActiveList;
    void SetPropertys() override {
        head(head_);
        list("BigActiveList", BigActiveList, W_INT32);
    }
};

class RSubWonderfulActivity : public stRecord<0x19, 0x16> {
public:
    stHead head_;
    ObjList<SubActiveUserVO> SubActiveList;
    void SetPropertys() override {
        head(head_);
        list("SubActiveList", SubActiveList, W_INT32);
    }
};

// One activity with its sub-activities: two lists, each with its own count.
class ROneWholeWonderfulActivity : public stRecord<0x19, 0x17> {
public:
    stHead head_;
    ObjList<BigActiveUserVO> BigActive;
    ObjList<SubActiveUserVO> SubActiveList;
    void SetPropertys() override {
        head(head_);
        list("BigActive", BigActive, W_INT32);
        list("SubActiveList", SubActiveList, W_INT32);
    }
};

// Activity points, the five reward stages and the daily quest progress.
class SHuoYueDuNet : public stRecord<0x21, 0x02> {
public:
    stHead head_;
    int32_t nALllActive = 0;
    QuestDayStateVO QuestDayState[5];
    ObjList<DuestDayProVO> listQuestDayPro;
    void SetPropertys() override {
        head(head_);
        field("nALllActive", JT_INT, nALllActive, W_INT32);
        objArray("QuestDayState", QuestDayState);
        list("listQuestDayPro", listQuestDayPro, W_INT32);
    }
};

class SOpenQianDaoNet : public stRecord<0x21, 0x04> {
public:
    stHead head_;
    int32_t nAllDay = 0;
    ObjList<IntVO> listDay;
    void SetPropertys() override {
        head(head_);
        field("nAllDay", JT_INT, nAllDay, W_INT32);
        list("listDay", listDay, W_INT32);
    }
};

class SOpenQDJiangLiStatueNet : public stRecord<0x21, 0x06> {
public:
    stHead head_;
    ObjList<QuestDayStateVO> QuestDayState;
    void SetPropertys() override {
        head(head_);
        list("QuestDayState", QuestDayState, W_INT32);
    }
};
