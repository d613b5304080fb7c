/*
 * Logs store and activity records as they are read or sent. An activity's afterRead hook calls its
 * toString, and that dump calls those of its two times and its reward, so their blocks sit between
 * its own Begin and End lines.
 */
#include "Classes/Protocol/Records/StoreRecords.h"

#include "engine/core/Log.h"

void ActiveRewardVO::toString() const {
    eng::log("====struct ActiveRewardVO Begin====");
    eng::log("nType:%d", nType);
    eng::log("nID:%d", nID);
    eng::log("nCount:%d", nCount);
    eng::log("nRuleSkill:%d", nRuleSkill);
    eng::log("====struct ActiveRewardVO End=====");
}

void ActiveTimeVO::toString() const {
    eng::log("====struct ActiveTimeVO Begin====");
    eng::log("tTime:%d", tTime);
    eng::log("nHour:%d", nHour);
    eng::log("nMin:%d", nMin);
    eng::log("====struct ActiveTimeVO End=====");
}

void BigActiveUserVO::toString() const {
    eng::log("======struct BigActiveUserVO Begin=========");
    eng::log("nActiveBigID:%d", nActiveBigID);
    eng::log("nPriority:%d", nPriority);
    // The name may fill its field without a terminator.
    eng::log("szName:%.*s", static_cast<int>(sizeof szName), szName);
    eng::log("nType:%d", nType);
    eng::log("nOpenTimeType:%d", nOpenTimeType);
    StartTime.toString();
    EndTime.toString();
    eng::log("nFinalCost:%d", nFinalCost);
    ActiveReward.toString();
    eng::log("nComplete:%d", nComplete);
    eng::log("======struct BigActiveUserVO End==========");
}

// stRecord::toBuffer calls this after writeRequest, so the lines show the request's values; a
// reply goes through initStruct instead.
void SMoneyTree::afterWrite() {
    eng::log("...&&&&.....:%d", nNeedZhuGold);
    eng::log("....&&&&....:%d", nMaxBuyCount);
    eng::log("..&&&&......:%d", nBuyCount);
}

// %d takes an int from the variable arguments, and size_t can be wider, hence the cast.
void logGuideQuestSendLength(size_t count) { eng::log("send length %d", static_cast<int>(count)); }
