// The request kinds scripts select records by, each with its record. Kinds
// 4, 10, 11, 15 and 16 have no record at all: no packet.
#include "Classes/Protocol/Records/RecordTables.h"

#include <unordered_map>

#include "Classes/Protocol/Records/AllianceRecords.h"
#include "Classes/Protocol/Records/ArenaRecords.h"
#include "Classes/Protocol/Records/FightRecords.h"
#include "Classes/Protocol/Records/HeroRecords.h"
#include "Classes/Protocol/Records/ItemRecords.h"
#include "Classes/Protocol/Records/LoginRecords.h"
#include "Classes/Protocol/Records/SocialRecords.h"
#include "Classes/Protocol/Records/StoreRecords.h"

namespace {

// clang-format off
const RequestKind kKinds[] = {
    {  0, 0x0103, "stUserLogin",                     makeRecord<stUserLogin>},
    {  1, 0x0105, "SLoginNewly",                     makeRecord<SLoginNewly>},
    {  2, 0x03ff, "SWebAppReady",                    makeRecord<SWebAppReady>},
    {  3, 0x0303, "RAllItemsInfo",                   makeRecord<RAllItemsInfo>},
    {  5, 0x0239, "ChatMessage",                     makeRecord<ChatMessage>},
    {  6, 0x0257, "SActionPower",                    makeRecord<SActionPower>},
    {  7, 0x0405, "SMoneyTree",                      makeRecord<SMoneyTree>},
    {  8, 0x0406, "RSGetMoneyTree",                  makeRecord<RSGetMoneyTree>},
    {  9, 0x012c, "SCreateCharacterVO",              makeRecord<SCreateCharacterVO>},
    { 12, 0x091b, "RSGuideQuest",                    makeRecord<RSGuideQuest>},
    { 13, 0x0266, "RCheckVip",                       makeRecord<RCheckVip>},
    { 14, 0x0264, "rsChangeName",                    makeRecord<rsChangeName>},
    { 17, 0x1906, "RCnoticeinfo",                    makeRecord<RCnoticeinfo>},
    { 18, 0x03fd, "SRDeviceInfo",                    makeRecord<SRDeviceInfo>},
    { 19, 0x1e01, "SCAllHerosInfo",                  makeRecord<SCAllHerosInfo>},
    { 20, 0x0304, "RSExtensionPackage",              makeRecord<RSExtensionPackage>},
    { 21, 0x0305, "RSRefreshPackage",                makeRecord<RSRefreshPackage>},
    { 22, 0x0306, "RSStronghPackage",                makeRecord<RSStronghPackage>},
    { 23, 0x1e04, "RSHeroSkillLvl",                  makeRecord<RSHeroSkillLvl>},
    { 24, 0x1e05, "RSHeroUseToFight",                makeRecord<RSHeroUseToFight>},
    { 25, 0x1e06, "RSHeroUnused",                    makeRecord<RSHeroUnused>},
    { 26, 0x0701, "stSendFightAttribute",            makeRecord<stSendFightAttribute>},
    { 27, 0x0705, "stFightVerify",                   makeRecord<stFightVerify>},
    { 28, 0x0702, "stSendHeroAttack",                makeRecord<stSendHeroAttack>},
    { 29, 0x030a, "RSHeChengPackage",                makeRecord<RSHeChengPackage>},
    { 30, 0x030c, "RSKRPackage",                     makeRecord<RSKRPackage>},
    { 31, 0x030d, "RSRonglianZB",                    makeRecord<RSRonglianZB>},
    { 32, 0x030e, "RSZhuangbeiDaKong",               makeRecord<RSZhuangbeiDaKong>},
    { 33, 0x030f, "RSZhuangbeiXiangQian",            makeRecord<RSZhuangbeiXiangQian>},
    { 34, 0x0311, "RSBaoshiXiexia",                  makeRecord<RSBaoshiXiexia>},
    { 35, 0x0312, "RSYijianXQ",                      makeRecord<RSYijianXQ>},
    { 36, 0x0313, "RSZBCuilian",                     makeRecord<RSZBCuilian>},
    { 37, 0x0314, "RSZBChuangCheng",                 makeRecord<RSZBChuangCheng>},
    { 38, 0x0315, "RSZBTunShi",                      makeRecord<RSZBTunShi>},
    { 39, 0x0801, "SGetMailListVO",                  makeRecord<SGetMailListVO>},
    { 40, 0x0803, "SReadMailVO",                     makeRecord<SReadMailVO>},
    { 41, 0x0807, "SGetMailItemVO",                  makeRecord<SGetMailItemVO>},
    { 42, 0x0808, "SDelMailVO",                      makeRecord<SDelMailVO>},
    { 43, 0x0307, "RSSellItemsInfo",                 makeRecord<RSSellItemsInfo>},
    { 44, 0x0308, "RSUseItemsInfo",                  makeRecord<RSUseItemsInfo>},
    { 45, 0x0309, "RSYiJianHeChengBaoShi",           makeRecord<RSYiJianHeChengBaoShi>},
    { 46, 0x1b01, "CGetRankListInfo",                makeRecord<CGetRankListInfo>},
    { 47, 0x1b03, "CGetRankListOnePlayerInfo",       makeRecord<CGetRankListOnePlayerInfo>},
    { 48, 0x1e09, "SCAllBuyHerosInfo",               makeRecord<SCAllBuyHerosInfo>},
    { 49, 0x1e08, "RSBuyHero",                       makeRecord<RSBuyHero>},
    { 50, 0x1e07, "RSHeroHuishou",                   makeRecord<RSHeroHuishou>},
    { 51, 0x0316, "RSYJXXBasohi",                    makeRecord<RSYJXXBasohi>},
    { 52, 0x0214, "SGetSeverTime",                   makeRecord<SGetSeverTime>},
    { 53, 0x0709, "OffLineFightResult",              makeRecord<OffLineFightResult>},
    { 54, 0x1f01, "SCPlayerSkillsInfo",              makeRecord<SCPlayerSkillsInfo>},
    { 55, 0x023c, "GetChatCount",                    makeRecord<GetChatCount>},
    { 56, 0x023a, "GetChatMessage",                  makeRecord<GetChatMessage>},
    { 57, 0x0707, "BeganFightMonster",               makeRecord<BeganFightMonster>},
    { 58, 0x0708, "FinishFightMonster",              makeRecord<FinishFightMonster>},
    { 59, 0x0401, "RequestOpenStore",                makeRecord<RequestOpenStore>},
    { 60, 0x070d, "reFightMonster",                  makeRecord<reFightMonster>},
    { 61, 0x0403, "SGRefreshStore",                  makeRecord<SGRefreshStore>},
    { 62, 0x0404, "SGBuySTHFromStore",               makeRecord<SGBuySTHFromStore>},
    { 63, 0x2001, "SCAllCardsInfo",                  makeRecord<SCAllCardsInfo>},
    { 64, 0x2003, "SDeleteCardItems",                makeRecord<SDeleteCardItems>},
    { 65, 0x2004, "SYJDeleteCardItems",              makeRecord<SYJDeleteCardItems>},
    { 66, 0x2005, "SBuyCardItems",                   makeRecord<SBuyCardItems>},
    { 67, 0x2006, "GetShenHunPoints",                makeRecord<GetShenHunPoints>},
    { 68, 0x1f02, "SCPlayerJSSkillsInfo",            makeRecord<SCPlayerJSSkillsInfo>},
    { 69, 0x1f03, "SCPlayerSkillLvlUp",              makeRecord<SCPlayerSkillLvlUp>},
    { 70, 0x1f04, "SCPlayerUseSkillsInfo",           makeRecord<SCPlayerUseSkillsInfo>},
    { 71, 0x1f05, "SCPlayerUseSkillsEndInfo",        makeRecord<SCPlayerUseSkillsEndInfo>},
    { 72, 0x2008, "CSJiHuoCard",                     makeRecord<CSJiHuoCard>},
    { 73, 0x200a, "CSChangeCurGuaiWu",               makeRecord<CSChangeCurGuaiWu>},
    { 74, 0x0a0d, "RFriendNumVO",                    makeRecord<RFriendNumVO>},
    { 75, 0x0a01, "SGetFriendListVO",                makeRecord<SGetFriendListVO>},
    { 76, 0x0a2d, "RRecommendFriendListVO",          makeRecord<RRecommendFriendListVO>},
    { 77, 0x0a2c, "RSearchFriendListVO",             makeRecord<RSearchFriendListVO>},
    { 78, 0x0a04, "SAddFriendVO",                    makeRecord<SAddFriendVO>},
    { 79, 0x0a05, "SDelFriendVO",                    makeRecord<SDelFriendVO>},
    { 80, 0x0a24, "SGiveSPVO",                       makeRecord<SGiveSPVO>},
    { 81, 0x0a21, "RAllFriendGiveIDListVO",          makeRecord<RAllFriendGiveIDListVO>},
    { 82, 0x0a25, "RSGetOneSPVO",                    makeRecord<RSGetOneSPVO>},
    { 83, 0x1a01, "CSIsJoinAlliance",                makeRecord<CSIsJoinAlliance>},
    { 84, 0x1a02, "CAllanceListInfo",                makeRecord<CAllanceListInfo>},
    { 85, 0x1a04, "CSearchAllanceListInfo",          makeRecord<CSearchAllanceListInfo>},
    { 86, 0x1a06, "CCreateAllance",                  makeRecord<CCreateAllance>},
    { 87, 0x1a08, "CApplyAllance",                   makeRecord<CApplyAllance>},
    { 88, 0x1a0a, "CApplyAllanceInfo",               makeRecord<CApplyAllanceInfo>},
    { 89, 0x1a0c, "CCheckMyAllance",                 makeRecord<CCheckMyAllance>},
    { 90, 0x1a0e, "CCheckMyAllanceApplyInfo",        makeRecord<CCheckMyAllanceApplyInfo>},
    { 91, 0x1a10, "CCheckMyAllanceContributionInfo", makeRecord<CCheckMyAllanceContributionInfo>},
    { 92, 0x1a12, "CCheckMyAllanceInterchangeInfo",  makeRecord<CCheckMyAllanceInterchangeInfo>},
    { 93, 0x1a14, "SCDissolveAllanceInfo",           makeRecord<SCDissolveAllanceInfo>},
    { 94, 0x1a15, "SCLeaveAllanceInfo",              makeRecord<SCLeaveAllanceInfo>},
    { 95, 0x1a16, "SCDemotionAllanceInfo",           makeRecord<SCDemotionAllanceInfo>},
    { 96, 0x1a17, "SCPromotionAllanceInfo",          makeRecord<SCPromotionAllanceInfo>},
    { 97, 0x1a18, "SCExpelAllanceInfo",              makeRecord<SCExpelAllanceInfo>},
    { 98, 0x1a19, "SCBackAllanceInfo",               makeRecord<SCBackAllanceInfo>},
    { 99, 0x1a1a, "SCChangeApplyAllanceInfo",        makeRecord<SCChangeApplyAllanceInfo>},
    {100, 0x1a1b, "SCChangeAllancePic",              makeRecord<SCChangeAllancePic>},
    {101, 0x1a1c, "SCChangeAllanceNotice",           makeRecord<SCChangeAllanceNotice>},
    {102, 0x02ab, "SGetFriendEquipListVO",           makeRecord<SGetFriendEquipListVO>},
    {103, 0x1601, "stLoadAreanPanel",                makeRecord<stLoadAreanPanel>},
    {104, 0x161a, "stUpdataAreanChallengeInfo",      makeRecord<stUpdataAreanChallengeInfo>},
    {105, 0x1609, "stAreanStartChallengeInfo",       makeRecord<stAreanStartChallengeInfo>},
    {106, 0x1a21, "SCCheckDonateInfo",               makeRecord<SCCheckDonateInfo>},
    {107, 0x1a22, "SCDonateReturnInfo",              makeRecord<SCDonateReturnInfo>},
    {108, 0x070b, "PlayerHeroDieVo",                 makeRecord<PlayerHeroDieVo>},
    {109, 0x070c, "PlayerHeroReviveVo",              makeRecord<PlayerHeroReviveVo>},
    {110, 0x2101, "CHuoYueDuNet",                    makeRecord<CHuoYueDuNet>},
    {111, 0x2103, "COpenQianDaoNet",                 makeRecord<COpenQianDaoNet>},
    {112, 0x2105, "CSGetHydQdAwardNet",              makeRecord<CSGetHydQdAwardNet>},
    {113, 0x0710, "RSShowLeadingAttribute",          makeRecord<RSShowLeadingAttribute>},
    {114, 0x070f, "stBuyOfffLineIncome",             makeRecord<stBuyOfffLineIncome>},
    {115, 0x160f, "stAreanGetRankInfo",              makeRecord<stAreanGetRankInfo>},
    {116, 0x1611, "stAreanCleanRankCD",              makeRecord<stAreanCleanRankCD>},
    {117, 0x1605, "stAreanAddChallengeNum",          makeRecord<stAreanAddChallengeNum>},
    {118, 0x2201, "SCAllBeautyInfo",                 makeRecord<SCAllBeautyInfo>},
    {119, 0x2203, "CSBeautyPY",                      makeRecord<CSBeautyPY>},
    {120, 0x2204, "CSBeautyUpSkill",                 makeRecord<CSBeautyUpSkill>},
    {121, 0x1603, "stLoadAreanChallengeInfoPanel",   makeRecord<stLoadAreanChallengeInfoPanel>},
    {122, 0x0711, "stBuyFightNum",                   makeRecord<stBuyFightNum>},
    {123, 0x0712, "stCleanFightCD",                  makeRecord<stCleanFightCD>},
    {124, 0x2107, "CSOpenAchieveNet",                makeRecord<CSOpenAchieveNet>},
    {125, 0x2108, "CSGetAchieveRewardNet",           makeRecord<CSGetAchieveRewardNet>},
    {126, 0x070a, "stFightBossLeave",                makeRecord<stFightBossLeave>},
    {127, 0x0713, "stJumpBoss",                      makeRecord<stJumpBoss>},
    {128, 0x0318, "RSLockZB",                        makeRecord<RSLockZB>},
    {129, 0x0716, "stAngelDrop",                     makeRecord<stAngelDrop>},
    {130, 0x2206, "CSBeautyYouLiInfo",               makeRecord<CSBeautyYouLiInfo>},
    {131, 0x2207, "CSBeautyStarYL",                  makeRecord<CSBeautyStarYL>},
    {132, 0x2208, "CSBeautyGetYLReward",             makeRecord<CSBeautyGetYLReward>},
    {133, 0x2209, "CSCleanBeautyYLTimes",            makeRecord<CSCleanBeautyYLTimes>},
    {134, 0x1a2b, "SCAllianceChuMoInfo",             makeRecord<SCAllianceChuMoInfo>},
    {135, 0x1a2c, "SCAllianceStartCM",               makeRecord<SCAllianceStartCM>},
    {136, 0x0925, "SCGuidanceStep",                  makeRecord<SCGuidanceStep>},
    {137, 0x1301, "CHeroChouQuNet",                  makeRecord<CHeroChouQuNet>},
    {138, 0x1303, "RSHeroFreeCQNet",                 makeRecord<RSHeroFreeCQNet>},
    {139, 0x0923, "SConversionCode",                 makeRecord<SConversionCode>},
    {140, 0x0a34, "stSendAllFriendSp",               makeRecord<stSendAllFriendSp>},
    {141, 0x0a35, "stRefuseAllRequre",               makeRecord<stRefuseAllRequre>},
    {142, 0x0a36, "stSetRejectionState",             makeRecord<stSetRejectionState>},
    {143, 0x0926, "RSQDGuideQuest",                  makeRecord<RSQDGuideQuest>},
    {144, 0x1914, "SGetWonderfulActivity",           makeRecord<SGetWonderfulActivity>},
    {145, 0x1918, "SRDoneWonderfulActivity",         makeRecord<SRDoneWonderfulActivity>},
    {146, 0x0319, "RSHCGoodsZB",                     makeRecord<RSHCGoodsZB>},
    {147, 0x02a6, "fightPVPPointRet",                makeRecord<fightPVPPointRet>},
};
// clang-format on

}  // namespace

// Looks a request row up by its kind, the first column, and not by the packet code in the second:
// 5 gives the ChatMessage row, whose code is 0x0239. The kind cannot be used as an array position,
// because the gaps in the numbering shift the rows. Kind 17 sits at position 12, for example, and
// kKinds[kind] would give the wrong row from kind 4 on. Callers have to test the result before
// they read code or make through it.
const RequestKind* findRequestKind(int kind) {
    // As a function-local static the index is built by the lambda on the first call, and later
    // calls go straight to the lookup. The language makes other threads that arrive during that
    // first call wait until the map is complete. The map is const from then on, so concurrent
    // lookups only read it. A row added to kKinds gets into the index without any change here.
    static const std::unordered_map<int, const RequestKind*> index = [] {
        std::unordered_map<int, const RequestKind*> m;
        // The loop variable has to stay a reference: &k is then the address of the row inside
        // kKinds, which lasts as long as the program. With a plain auto copy each stored pointer
        // would refer to a local that is gone after its pass. A row with an empty make is left
        // out, so callers cannot tell it from a kind that is not listed. emplace does nothing when
        // the key is already present, so if two rows shared a kind, the earlier one would be the
        // one found.
        for (const auto& k : kKinds)
            if (k.make) m.emplace(k.kind, &k);
        // Handing the map over to the static does not disturb its values, because they point at
        // rows of kKinds and not at anything inside the map.
        return m;
    }();
    // find leaves the map as it is, while operator[] would not compile on a const map and on a
    // mutable one would add a null entry for each unknown kind asked for. No range check is needed
    // first: a negative or very large kind is simply a key that is not there.
    auto it = index.find(kind);
    // The stored values are addresses of rows, so null can only come from the end() branch. Kind
    // 147 gives the fightPVPPointRet row with code 0x02a6, while 4 and 148 both reach end() and
    // give null. The row belongs to the table: the caller does not free it, and may keep the
    // pointer for the rest of the run.
    return it == index.end() ? nullptr : it->second;
}

// Lists the usable request rows by walking kKinds directly, without the index that findRequestKind
// builds, so the two can be called in either order. Both apply the same test on make. They would
// differ only if a kind were repeated: each of its rows would be listed here, but a lookup would
// reach just the first.
std::vector<const RequestKind*> allRequestKinds() {
    // A new vector is filled on each call and belongs to the caller, who can sort or trim it
    // without affecting the table or another caller. Code that needs the list often should keep
    // the result, since each call walks the whole table and allocates again.
    std::vector<const RequestKind*> out;
    // Rows are added in table order, which is ascending by kind as the rows are now written. That
    // order comes from the table alone, since nothing sorts here, so a row put in out of sequence
    // would show up out of sequence in the result. The reference matters here too: the address
    // pushed must be that of the table row and not of a loop copy.
    for (const auto& k : kKinds)
        if (k.make) out.push_back(&k);
    // None of the pointers in the list is null, so callers can read each row and use its make
    // without a test. The pointers stay valid after the vector is destroyed, because the vector
    // holds only addresses and the rows live in kKinds.
    return out;
}
