// The command codes of replies and the record each one is read into. The
// bundle code 0x1401 is handled before this table.
#include "Classes/Protocol/Records/RecordTables.h"

#include <array>
#include <memory>
#include <vector>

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
const ResponseCode kCodes[] = {
    {0x0104, "UserAuthDecoder",                  makeRecord<UserAuthDecoder>},
    {0x0106, "RLoginNewly",                      makeRecord<RLoginNewly>},
    {0x012d, "RCreateCharacterVO",               makeRecord<RCreateCharacterVO>},
    {0x0215, "RGetSeverTime",                    makeRecord<RGetSeverTime>},
    {0x0217, "CretGetRedDotRemindRet",           makeRecord<CretGetRedDotRemindRet>},
    {0x0238, "RExperienceUpdate",                makeRecord<RExperienceUpdate>},
    {0x0239, "ChatMessage",                      makeRecord<ChatMessage>},
    {0x023b, "ChatMessageList",                  makeRecord<ChatMessageList>},
    {0x023c, "GetChatCount",                     makeRecord<GetChatCount>},
    {0x023f, "ChatReturnError",                  makeRecord<ChatReturnError>},
    {0x0249, "RGetCurrency",                     makeRecord<RGetCurrency>},
    {0x0255, "RVigorUpdate",                     makeRecord<RVigorUpdate>},
    {0x0256, "RserverVersion",                   makeRecord<RserverVersion>},
    {0x0257, "SActionPower",                     makeRecord<SActionPower>},
    {0x0264, "rsChangeName",                     makeRecord<rsChangeName>},
    {0x0266, "RCheckVip",                        makeRecord<RCheckVip>},
    {0x0268, "RChangeVip",                       makeRecord<RChangeVip>},
    {0x02a3, "rPlayHead",                        makeRecord<rPlayHead>},
    {0x02a4, "rsChangeNameNeedMoney",            makeRecord<rsChangeNameNeedMoney>},
    {0x02a5, "prestigePointRet",                 makeRecord<prestigePointRet>},
    {0x02a6, "fightPVPPointRet",                 makeRecord<fightPVPPointRet>},
    {0x02a8, "getOpenTime",                      makeRecord<getOpenTime>},
    {0x02a9, "SStrongZBPoints",                  makeRecord<SStrongZBPoints>},
    {0x02aa, "SRongLianZBPoints",                makeRecord<SRongLianZBPoints>},
    {0x02ac, "RFriendEquipList",                 makeRecord<RFriendEquipList>},
    {0x02ad, "stSendBuyCount",                   makeRecord<stSendBuyCount>},
    {0x0301, "RDeleteItems",                     makeRecord<RDeleteItems>},
    {0x0302, "RUpdateAddsItems",                 makeRecord<RUpdateAddsItems>},
    {0x0303, "RAllItemsInfo",                    makeRecord<RAllItemsInfo>},
    {0x0304, "RSExtensionPackage",               makeRecord<RSExtensionPackage>},
    {0x0305, "RSRefreshPackage",                 makeRecord<RSRefreshPackage>},
    {0x0306, "RSStronghPackage",                 makeRecord<RSStronghPackage>},
    {0x0307, "RSSellItemsInfo",                  makeRecord<RSSellItemsInfo>},
    {0x0308, "RSUseItemsInfo",                   makeRecord<RSUseItemsInfo>},
    {0x0309, "RSYiJianHeChengBaoShi",            makeRecord<RSYiJianHeChengBaoShi>},
    {0x030a, "RSHeChengPackage",                 makeRecord<RSHeChengPackage>},
    {0x030b, "RSKRXXPackage",                    makeRecord<RSKRXXPackage>},
    {0x030c, "RSKRPackage",                      makeRecord<RSKRPackage>},
    {0x030e, "RSZhuangbeiDaKong",                makeRecord<RSZhuangbeiDaKong>},
    {0x030f, "RSZhuangbeiXiangQian",             makeRecord<RSZhuangbeiXiangQian>},
    {0x0311, "RSBaoshiXiexia",                   makeRecord<RSBaoshiXiexia>},
    {0x0312, "RSYijianXQ",                       makeRecord<RSYijianXQ>},
    {0x0313, "RSZBCuilian",                      makeRecord<RSZBCuilian>},
    {0x0314, "RSZBChuangCheng",                  makeRecord<RSZBChuangCheng>},
    {0x0315, "RSZBTunShi",                       makeRecord<RSZBTunShi>},
    {0x0316, "RSYJXXBasohi",                     makeRecord<RSYJXXBasohi>},
    {0x0317, "RSRonglianZBBack",                 makeRecord<RSRonglianZBBack>},
    {0x0318, "RSLockZB",                         makeRecord<RSLockZB>},
    {0x0319, "RSHCGoodsZB",                      makeRecord<RSHCGoodsZB>},
    {0x03fd, "SRDeviceInfo",                     makeRecord<SRDeviceInfo>},
    {0x03fe, "RCommonErrorMessages",             makeRecord<RCommonErrorMessages>},
    {0x0402, "GetStoreData",                     makeRecord<GetStoreData>},
    {0x0403, "SGRefreshStore",                   makeRecord<SGRefreshStore>},
    {0x0404, "SGBuySTHFromStore",                makeRecord<SGBuySTHFromStore>},
    {0x0405, "SMoneyTree",                       makeRecord<SMoneyTree>},
    {0x0406, "RSGetMoneyTree",                   makeRecord<RSGetMoneyTree>},
    {0x0701, "stSendFightAttribute",             makeRecord<stSendFightAttribute>},
    {0x0702, "stSendHeroAttack",                 makeRecord<stSendHeroAttack>},
    {0x0703, "stCurrSceneInfo",                  makeRecord<stCurrSceneInfo>},
    {0x0704, "PlayerReLiveTime",                 makeRecord<PlayerReLiveTime>},
    {0x0705, "stFightVerify",                    makeRecord<stFightVerify>},
    {0x0706, "stFightVerifyRet",                 makeRecord<stFightVerifyRet>},
    {0x0707, "BeganFightMonster",                makeRecord<BeganFightMonster>},
    {0x0708, "FinishFightMonster",               makeRecord<FinishFightMonster>},
    {0x0709, "OffLineFightResult",               makeRecord<OffLineFightResult>},
    {0x070a, "stFightBossLeave",                 makeRecord<stFightBossLeave>},
    {0x070b, "PlayerHeroDieVo",                  makeRecord<PlayerHeroDieVo>},
    {0x070c, "PlayerHeroReviveVo",               makeRecord<PlayerHeroReviveVo>},
    {0x070d, "reFightMonster",                   makeRecord<reFightMonster>},
    {0x070e, "ChapterTimeVerify",                makeRecord<ChapterTimeVerify>},
    {0x070f, "stBuyOfffLineIncome",              makeRecord<stBuyOfffLineIncome>},
    {0x0710, "RSShowLeadingAttribute",           makeRecord<RSShowLeadingAttribute>},
    {0x0711, "stBuyFightNum",                    makeRecord<stBuyFightNum>},
    {0x0712, "stCleanFightCD",                   makeRecord<stCleanFightCD>},
    {0x0713, "stJumpBoss",                       makeRecord<stJumpBoss>},
    {0x0714, "stGetAwardShow",                   makeRecord<stGetAwardShow>},
    {0x0715, "stAngelInfo",                      makeRecord<stAngelInfo>},
    {0x0717, "stAngelGetShow",                   makeRecord<stAngelGetShow>},
    {0x0802, "RGetAllMailVO",                    makeRecord<RGetAllMailVO>},
    {0x0807, "SGetMailItemVO",                   makeRecord<SGetMailItemVO>},
    {0x0808, "SDelMailVO",                       makeRecord<SDelMailVO>},
    {0x0809, "RGetMailInfoVO",                   makeRecord<RGetMailInfoVO>},
    {0x091b, "RSGuideQuest",                     makeRecord<RSGuideQuest>},
    {0x091e, "RAwardQuestVO",                    makeRecord<RAwardQuestVO>},
    {0x0924, "RConversionCode",                  makeRecord<RConversionCode>},
    {0x0925, "SCGuidanceStep",                   makeRecord<SCGuidanceStep>},
    {0x0926, "RSQDGuideQuest",                   makeRecord<RSQDGuideQuest>},
    {0x0a02, "RGetFriendListVO",                 makeRecord<RGetFriendListVO>},
    {0x0a04, "SAddFriendVO",                     makeRecord<SAddFriendVO>},
    {0x0a05, "SDelFriendVO",                     makeRecord<SDelFriendVO>},
    {0x0a0b, "RDelFriendVO",                     makeRecord<RDelFriendVO>},
    {0x0a21, "RAllFriendGiveIDListVO",           makeRecord<RAllFriendGiveIDListVO>},
    {0x0a22, "RAllFriendGiveNameListVO",         makeRecord<RAllFriendGiveNameListVO>},
    {0x0a23, "RGiveSpChangeListVO",              makeRecord<RGiveSpChangeListVO>},
    {0x0a24, "SGiveSPVO",                        makeRecord<SGiveSPVO>},
    {0x0a25, "RSGetOneSPVO",                     makeRecord<RSGetOneSPVO>},
    {0x0a26, "RChangeSPVO",                      makeRecord<RChangeSPVO>},
    {0x0a27, "RAllFriendHaveGivenVO",            makeRecord<RAllFriendHaveGivenVO>},
    {0x0a2c, "RSearchFriendListVO",              makeRecord<RSearchFriendListVO>},
    {0x0a2d, "RRecommendFriendListVO",           makeRecord<RRecommendFriendListVO>},
    {0x0a33, "stSendRejectionState",             makeRecord<stSendRejectionState>},
    {0x0a34, "stSendAllFriendSp",                makeRecord<stSendAllFriendSp>},
    {0x0a35, "stRefuseAllRequre",                makeRecord<stRefuseAllRequre>},
    {0x0a36, "stSetRejectionState",              makeRecord<stSetRejectionState>},
    {0x1302, "SHeroChouQuNet",                   makeRecord<SHeroChouQuNet>},
    {0x1303, "RSHeroFreeCQNet",                  makeRecord<RSHeroFreeCQNet>},
    {0x1602, "stLoadAreanPanelRet",              makeRecord<stLoadAreanPanelRet>},
    {0x1604, "stAreanChallengeInfoPanelRet",     makeRecord<stAreanChallengeInfoPanelRet>},
    {0x1606, "stAreanAddChallengeNumRetVO",      makeRecord<stAreanAddChallengeNumRetVO>},
    {0x160a, "stAreanStartChallengeInfoRet",     makeRecord<stAreanStartChallengeInfoRet>},
    {0x1610, "stAreanGetRankInfoRet",            makeRecord<stAreanGetRankInfoRet>},
    {0x1612, "stAreanCleanRankCDRet",            makeRecord<stAreanCleanRankCDRet>},
    {0x161b, "stUpdataAreanChallengeInfoRet",    makeRecord<stUpdataAreanChallengeInfoRet>},
    {0x161e, "LoadPVPData",                      makeRecord<LoadPVPData>},
    {0x1906, "RCnoticeinfo",                     makeRecord<RCnoticeinfo>},
    {0x1915, "RBigWonderfulActivity",            makeRecord<RBigWonderfulActivity>},
    {0x1916, "RSubWonderfulActivity",            makeRecord<RSubWonderfulActivity>},
    {0x1917, "ROneWholeWonderfulActivity",       makeRecord<ROneWholeWonderfulActivity>},
    {0x1918, "SRDoneWonderfulActivity",          makeRecord<SRDoneWonderfulActivity>},
    {0x1a01, "CSIsJoinAlliance",                 makeRecord<CSIsJoinAlliance>},
    {0x1a03, "SAllanceListInfo",                 makeRecord<SAllanceListInfo>},
    {0x1a05, "SSearchAllanceListInfo",           makeRecord<SSearchAllanceListInfo>},
    {0x1a07, "SCreateAllance",                   makeRecord<SCreateAllance>},
    {0x1a09, "SApplyAllance",                    makeRecord<SApplyAllance>},
    {0x1a0b, "SApplyAllanceInfo",                makeRecord<SApplyAllanceInfo>},
    {0x1a0d, "SCheckMyAllance",                  makeRecord<SCheckMyAllance>},
    {0x1a0f, "SCheckMyAllanceApplyInfo",         makeRecord<SCheckMyAllanceApplyInfo>},
    {0x1a11, "SCheckMyAllanceContributionInfo",  makeRecord<SCheckMyAllanceContributionInfo>},
    {0x1a13, "SCheckMyAllanceInterchangeInfo",   makeRecord<SCheckMyAllanceInterchangeInfo>},
    {0x1a14, "SCDissolveAllanceInfo",            makeRecord<SCDissolveAllanceInfo>},
    {0x1a15, "SCLeaveAllanceInfo",               makeRecord<SCLeaveAllanceInfo>},
    {0x1a16, "SCDemotionAllanceInfo",            makeRecord<SCDemotionAllanceInfo>},
    {0x1a17, "SCPromotionAllanceInfo",           makeRecord<SCPromotionAllanceInfo>},
    {0x1a18, "SCExpelAllanceInfo",               makeRecord<SCExpelAllanceInfo>},
    {0x1a19, "SCBackAllanceInfo",                makeRecord<SCBackAllanceInfo>},
    {0x1a1a, "SCChangeApplyAllanceInfo",         makeRecord<SCChangeApplyAllanceInfo>},
    {0x1a1b, "SCChangeAllancePic",               makeRecord<SCChangeAllancePic>},
    {0x1a1c, "SCChangeAllanceNotice",            makeRecord<SCChangeAllanceNotice>},
    {0x1a21, "SCCheckDonateInfo",                makeRecord<SCCheckDonateInfo>},
    {0x1a22, "SCDonateReturnInfo",               makeRecord<SCDonateReturnInfo>},
    {0x1a2b, "SCAllianceChuMoInfo",              makeRecord<SCAllianceChuMoInfo>},
    {0x1a2c, "SCAllianceStartCM",                makeRecord<SCAllianceStartCM>},
    {0x1b02, "SCGetRankListInfo",                makeRecord<SCGetRankListInfo>},
    {0x1b04, "SGetPvpRankListInfo",              makeRecord<SGetPvpRankListInfo>},
    {0x1b05, "SGetFightingOrWeaponRankListInfo", makeRecord<SGetFightingOrWeaponRankListInfo>},
    {0x1b06, "SGetAlliancePlayerRankListInfo",   makeRecord<SGetAlliancePlayerRankListInfo>},
    {0x1e01, "SCAllHerosInfo",                   makeRecord<SCAllHerosInfo>},
    {0x1e02, "SAddHeroInfo",                     makeRecord<SAddHeroInfo>},
    {0x1e03, "SDeleteHeroItems",                 makeRecord<SDeleteHeroItems>},
    {0x1e04, "RSHeroSkillLvl",                   makeRecord<RSHeroSkillLvl>},
    {0x1e05, "RSHeroUseToFight",                 makeRecord<RSHeroUseToFight>},
    {0x1e06, "RSHeroUnused",                     makeRecord<RSHeroUnused>},
    {0x1e07, "RSHeroHuishou",                    makeRecord<RSHeroHuishou>},
    {0x1e08, "RSBuyHero",                        makeRecord<RSBuyHero>},
    {0x1e09, "SCAllBuyHerosInfo",                makeRecord<SCAllBuyHerosInfo>},
    {0x1f01, "SCPlayerSkillsInfo",               makeRecord<SCPlayerSkillsInfo>},
    {0x1f02, "SCPlayerJSSkillsInfo",             makeRecord<SCPlayerJSSkillsInfo>},
    {0x1f03, "SCPlayerSkillLvlUp",               makeRecord<SCPlayerSkillLvlUp>},
    {0x1f04, "SCPlayerUseSkillsInfo",            makeRecord<SCPlayerUseSkillsInfo>},
    {0x1f05, "SCPlayerUseSkillsEndInfo",         makeRecord<SCPlayerUseSkillsEndInfo>},
    {0x2001, "SCAllCardsInfo",                   makeRecord<SCAllCardsInfo>},
    {0x2002, "SAddCardInfo",                     makeRecord<SAddCardInfo>},
    {0x2003, "SDeleteCardItems",                 makeRecord<SDeleteCardItems>},
    {0x2004, "SYJDeleteCardItems",               makeRecord<SYJDeleteCardItems>},
    {0x2005, "SBuyCardItems",                    makeRecord<SBuyCardItems>},
    {0x2006, "GetShenHunPoints",                 makeRecord<GetShenHunPoints>},
    {0x2007, "SCardYiJiHuoInfo",                 makeRecord<SCardYiJiHuoInfo>},
    {0x2008, "CSJiHuoCard",                      makeRecord<CSJiHuoCard>},
    {0x2009, "SCurGuaiWuInfo",                   makeRecord<SCurGuaiWuInfo>},
    {0x200a, "CSChangeCurGuaiWu",                makeRecord<CSChangeCurGuaiWu>},
    {0x2102, "SHuoYueDuNet",                     makeRecord<SHuoYueDuNet>},
    {0x2104, "SOpenQianDaoNet",                  makeRecord<SOpenQianDaoNet>},
    {0x2105, "CSGetHydQdAwardNet",               makeRecord<CSGetHydQdAwardNet>},
    {0x2106, "SOpenQDJiangLiStatueNet",          makeRecord<SOpenQDJiangLiStatueNet>},
    {0x2107, "CSOpenAchieveNet",                 makeRecord<CSOpenAchieveNet>},
    {0x2108, "CSGetAchieveRewardNet",            makeRecord<CSGetAchieveRewardNet>},
    {0x2201, "SCAllBeautyInfo",                  makeRecord<SCAllBeautyInfo>},
    {0x2202, "SBeautyPYTimes",                   makeRecord<SBeautyPYTimes>},
    {0x2203, "CSBeautyPY",                       makeRecord<CSBeautyPY>},
    {0x2204, "CSBeautyUpSkill",                  makeRecord<CSBeautyUpSkill>},
    {0x2205, "SBeautyMoney",                     makeRecord<SBeautyMoney>},
    {0x2206, "CSBeautyYouLiInfo",                makeRecord<CSBeautyYouLiInfo>},
    {0x2207, "CSBeautyStarYL",                   makeRecord<CSBeautyStarYL>},
    {0x2208, "CSBeautyGetYLReward",              makeRecord<CSBeautyGetYLReward>},
    {0x2209, "CSCleanBeautyYLTimes",             makeRecord<CSCleanBeautyYLTimes>},
};
// clang-format on

}  // namespace

// Finds the reply row for a command code in two array steps, with no hashing or searching: the
// high byte picks a page and the low byte picks a slot in it. For 0x0a21 that is page 0x0a, slot
// 0x21, the RAllFriendGiveIDListVO row. Here the key is the packet code itself, unlike
// findRequestKind, which takes a kind. The result is a row of kCodes that the caller does not own,
// or null, which has to be tested for.
const ResponseCode* findResponseCode(int code) {
    // Every packet of a bundle looks its code up: the table indexed once, a
    // page of 256 entries for each high byte in use.
    using Page = std::array<const ResponseCode*, 256>;
    // Built by the lambda on the first call and kept until the program ends, with other threads
    // waiting if they arrive during the build. The rows now use 18 different high bytes, so with
    // 8-byte pointers the pages take about 36 KB, where one flat array for all 65536 codes would
    // take 512 KB.
    static const std::vector<std::unique_ptr<Page>> pages = [] {
        // All 256 outer entries exist from the start and begin as null pointers, one for each
        // possible high byte. The lookup can therefore index with any high byte without checking
        // the vector's size. The count has to match the 0xFFFF limit used below, since 0xFFFF >> 8
        // is 255, the last entry.
        std::vector<std::unique_ptr<Page>> v(256);
        // The reference keeps &c pointing at the row in kCodes. A copy would leave the pages full
        // of addresses of a loop variable that no longer exists. The order of the rows has no
        // effect on lookups as long as each code appears once.
        for (const auto& c : kCodes) {
            // The range test has to come before the shift and the indexing. A code of 0x10000
            // would give page 256, one past the end of the vector, and a negative code would turn
            // into a huge index once cast to size_t. A row outside 0 to 0xFFFF is skipped
            // silently, as is one without a factory, and lookups then treat it as not listed.
            if (!c.make || c.code < 0 || c.code > 0xFFFF) continue;
            // This must be a reference to the vector's own entry, because the next step stores a
            // new page through it. It stays valid for the whole pass, since the vector is never
            // resized after its construction. For code 0x1302 the shift gives 0x13, so entry 19 is
            // the one used.
            std::unique_ptr<Page>& page = v[static_cast<size_t>(c.code) >> 8];
            // A page is allocated when the first row with its high byte turns up, and later rows
            // with that byte share it: 0x0104 creates page 1, and 0x0106 and 0x012d reuse it. The
            // empty braces matter, because they set all 256 slots to null. Without them the slots
            // would hold indeterminate values, and both the test for a free slot and the final
            // lookup would read garbage.
            if (!page) page.reset(new Page{});
            // The slot is filled only while it is still null, so if a code were listed twice the
            // earlier row would be kept. This is the same rule that emplace gives the request
            // index. The mask keeps the slot between 0 and 255, inside the page: 0x0239 & 0xFF is
            // 0x39, slot 57.
            if (!(*page)[c.code & 0xFF]) (*page)[c.code & 0xFF] = &c;
        }
        // The unique_ptr entries cannot be copied, so the vector is moved or built in place as the
        // static. The pages are separate heap blocks that stay where they are, and the static
        // vector owns them from here on.
        return v;
    }();
    // The code being looked up needs the same limits as the rows, for the same reason: beyond them
    // the shift would index outside the 256 outer entries. The bounds themselves are accepted, so
    // 0 and 0xFFFF go on to the page lookup and come back null there, as no row uses them.
    if (code < 0 || code > 0xFFFF) return nullptr;
    // get() only borrows the page, and ownership stays with the static vector. The pointer is null
    // when no row has this high byte. Code 0x1401 is such a case: no row begins with 0x14, so it
    // ends here without a slot being read.
    const Page* page = pages[static_cast<size_t>(code) >> 8].get();
    // Null can come from two places: a missing page, or a page whose slot was never filled. Code
    // 0x0716 is of the second kind, since page 7 exists and holds 0x0715 and 0x0717 but nothing in
    // slot 0x16. The page test has to come first, because indexing through a null page would be
    // undefined behaviour.
    return page ? (*page)[code & 0xFF] : nullptr;
}

// Lists the reply rows that have a factory, reading kCodes directly and not the pages, so it
// neither needs nor triggers the build in findResponseCode. It does not apply the range test or
// the first-row-wins rule used there. A row with a code above 0xFFFF, or a repeated code, would be
// listed here although a lookup could not reach it.
std::vector<const ResponseCode*> allResponseCodes() {
    // The vector is created anew for each call and is the caller's to change. Only the row
    // addresses are copied into it, so changing the list cannot alter what findResponseCode
    // returns.
    std::vector<const ResponseCode*> out;
    // Table order is kept, which at present means ascending codes, from 0x0104 to 0x2209. Nothing
    // here sorts, so that holds only while new rows are put in at their place.
    for (const auto& c : kCodes)
        if (c.make) out.push_back(&c);
    // Every pointer returned is non-null and refers to a row with a usable make. The rows outlive
    // the vector, so a pointer taken from it can be kept after the list itself is gone.
    return out;
}
