// Alliance and ranking records: joining, searching and running an alliance,
// its members, applicants, donations and boss hunt, and the ranking lists.
// One line per field, in wire order: JSON key, property type, field, wire.
// Several class names spell "Allance"; the server's names are kept.
#pragma once

#include <cstdint>

#include "Classes/Protocol/stCmdBase.h"
#include "Classes/Protocol/stHead.h"

// ---------------------------------------------------------------- nested

// One alliance of a list or a search (94 bytes).
class AllianceVO : public CJsonSerialize {
public:
    // The C++ type, the property type and the wire type of a field have to agree: this one is 64
    // bits in all three places.
    int64_t nAllianceID = 0;
    int32_t nRank = 0, nAllianceFlag = 0;
    // Takes 48 bytes on the wire for any name, so the fields behind it do not shift with its
    // length.
    char szAllianceName[48] = {};
    int32_t nAllianceLevel = 0, nNowMemberCount = 0, nMaxMemberCount = 0;
    // Sits at byte 76 and nNeedLevel starts at byte 77. In memory the compiler aligns nNeedLevel
    // and leaves a gap, so the object cannot be copied to or from the wire as one block.
    uint8_t btNeedApprove = 0;
    int32_t nNeedLevel = 0;
    int64_t i64TotalFightPower = 0;
    uint8_t btIsRequre = 0;
    int32_t nAllianceBuildValue = 0;
    // The order of these calls is the wire order. Swapping two of them, or adding one in the
    // middle, moves the bytes of everything after it and breaks the exchange with the server.
    void SetPropertys() override {
        field("nAllianceID",         JT_INT64, nAllianceID,         W_INT64);
        field("nRank",               JT_INT,   nRank,               W_INT32);
        field("nAllianceFlag",       JT_INT,   nAllianceFlag,       W_INT32);
        field("szAllianceName",      JT_CHARS, szAllianceName,      W_TEXT);
        field("nAllianceLevel",      JT_INT,   nAllianceLevel,      W_INT32);
        field("nNowMemberCount",     JT_INT,   nNowMemberCount,     W_INT32);
        field("nMaxMemberCount",     JT_INT,   nMaxMemberCount,     W_INT32);
        field("btNeedApprove",       JT_BYTE,  btNeedApprove,       W_BYTE);
        field("nNeedLevel",          JT_INT,   nNeedLevel,          W_INT32);
        // Eight bytes, so a total above 2147483647 still fits; the nFightPower of a single member
        // has four.
        field("i64TotalFightPower",  JT_INT64, i64TotalFightPower,  W_INT64);
        field("btIsRequre",          JT_BYTE,  btIsRequre,          W_BYTE);
        field("nAllianceBuildValue", JT_INT,   nAllianceBuildValue, W_INT32);
    }
    // Reads one entry from the reader's current position. If fewer than 94 bytes are left it
    // returns false, and the fields read before that point keep their new values.
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// One member of the player's alliance (72 bytes).
class AllianceMemberVO : public CJsonSerialize {
public:
    // Four bytes here, while the ranking records carry an eight-byte i64OnlyId; the two cannot
    // share a wire type.
    int32_t nOnlyID = 0;
    char szName[48] = {};
    int32_t nFaceID = 0, nLevel = 0, nPower = 0, nTotalFame = 0, nFightPower = 0;
    // The id and the name take 52 bytes and the five numbers behind them 20, which gives the 72 of
    // one list element.
    void SetPropertys() override {
        field("nOnlyID",     JT_INT,   nOnlyID,     W_INT32);
        field("szName",      JT_CHARS, szName,      W_TEXT);
        field("nFaceID",     JT_INT,   nFaceID,     W_INT32);
        field("nLevel",      JT_INT,   nLevel,      W_INT32);
        field("nPower",      JT_INT,   nPower,      W_INT32);
        field("nTotalFame",  JT_INT,   nTotalFame,  W_INT32);
        field("nFightPower", JT_INT,   nFightPower, W_INT32);
    }
    // Returns false when the bytes run out midway, so the entry counts as read only on true.
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// One player applying to the alliance (60 bytes).
class AllianceApplyVO : public CJsonSerialize {
public:
    int32_t nOnlyID = 0;
    char szName[48] = {};
    int32_t nFaceID = 0, nLevel = 0;
    // Begins like AllianceMemberVO, with id, name, face and level, but ends there. An element is
    // 12 bytes shorter, so reading one kind as the other would put every later element out of
    // step.
    void SetPropertys() override {
        field("nOnlyID", JT_INT,   nOnlyID, W_INT32);
        field("szName",  JT_CHARS, szName,  W_TEXT);
        field("nFaceID", JT_INT,   nFaceID, W_INT32);
        field("nLevel",  JT_INT,   nLevel,  W_INT32);
    }
};

// One entry of a ranking list (76 bytes).
class RankInfoVO : public CJsonSerialize {
public:
    int32_t nRank = 0, nHandid = 0;
    // Starts at byte 8 and is the one eight-byte field of the entry; with W_INT32 an entry would
    // shrink to 72 bytes and the next one would start in the wrong place.
    int64_t i64OnlyId = 0;
    int32_t nLvl = 0;
    char szName[48] = {};
    int32_t nData = 0, nDataExtern = 0;
    // The name lies at bytes 20 to 67, and the two data values fill the last eight bytes.
    void SetPropertys() override {
        field("nRank",       JT_INT,   nRank,       W_INT32);
        field("nHandid",     JT_INT,   nHandid,     W_INT32);
        field("i64OnlyId",   JT_INT64, i64OnlyId,   W_INT64);
        field("nLvl",        JT_INT,   nLvl,        W_INT32);
        field("szName",      JT_CHARS, szName,      W_TEXT);
        field("nData",       JT_INT,   nData,       W_INT32);
        field("nDataExtern", JT_INT,   nDataExtern, W_INT32);
    }
    // Reads a single entry without its list's count, which SCGetRankListInfo reads as part of its
    // own layout.
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// The player's own place in a ranking (16 bytes).
class RankSelfInfoVO : public CJsonSerialize {
public:
    int32_t nRank = 0, nChangeRank = 0, nData = 0, nDataExtern = 0;
    // Four numbers of four bytes. Unlike RankInfoVO it carries neither an id nor a name, so the
    // two are not interchangeable on the wire.
    void SetPropertys() override {
        field("nRank",       JT_INT, nRank,       W_INT32);
        field("nChangeRank", JT_INT, nChangeRank, W_INT32);
        field("nData",       JT_INT, nData,       W_INT32);
        field("nDataExtern", JT_INT, nDataExtern, W_INT32);
    }
};

// One general of a ranked player (9 bytes).
class RankGeneralInfoVO : public CJsonSerialize {
public:
    int32_t nGeneralBaseID = 0, nLevel = 0;
    uint8_t btQuality = 0;
    // Nine bytes on the wire, though the object in memory is padded to a larger size.
    // SGetPvpRankListInfo holds five of these back to back, 45 bytes in all.
    void SetPropertys() override {
        field("nGeneralBaseID", JT_INT,  nGeneralBaseID, W_INT32);
        field("nLevel",         JT_INT,  nLevel,         W_INT32);
        field("btQuality",      JT_BYTE, btQuality,      W_BYTE);
    }
};

// ---------------------------------------------------------------- header only

// Requests that carry nothing but the header; 14 bytes each.
template <unsigned char hi, unsigned char lo>
class stAllianceHeadOnly : public stRecord<hi, lo> {
public:
    stHead head_;
    // The base class depends on the template's parameters, so head is found only through this->.
    void SetPropertys() override { this->head(head_); }
};

// In this group a request has an even low byte and its reply the next odd one: 0x02 here is
// answered by SAllanceListInfo with 0x03. The pairs run up to 0x12 and 0x13; from 0x14 on, one
// record serves both directions.
class CAllanceListInfo : public stAllianceHeadOnly<0x1a, 0x02> {};
// Answered by SCheckMyAllance, 0x0d, which brings the alliance and its members in one record.
class CCheckMyAllance : public stAllianceHeadOnly<0x1a, 0x0c> {};
// Answered by SCheckMyAllanceApplyInfo, 0x0f, with the list of applicants.
class CCheckMyAllanceApplyInfo : public stAllianceHeadOnly<0x1a, 0x0e> {};
class CCheckMyAllanceContributionInfo : public stAllianceHeadOnly<0x1a, 0x10> {};
class CCheckMyAllanceInterchangeInfo : public stAllianceHeadOnly<0x1a, 0x12> {};

// ---------------------------------------------------------------- requests

// Creates an alliance; 327 bytes.
class CCreateAllance : public stRecord<0x1a, 0x06> {
public:
    stHead head_;
    char szName[48] = {};
    int32_t nAllianceFlag = 0;
    // Sent at its full 256 bytes even when empty, so the request has one fixed size.
    char szDes[256] = {};
    uint8_t btNeedApprove = 0;
    int32_t nNeedLevel = 0;
    // The 327 bytes are 14 for the header, 48 and 4 for name and flag, 256 for the text, then 1
    // and 4 for the conditions of joining.
    void SetPropertys() override {
        head(head_);
        field("szName",        JT_CHARS, szName,        W_TEXT);
        field("nAllianceFlag", JT_INT,   nAllianceFlag, W_INT32);
        field("szDes",         JT_CHARS, szDes,         W_TEXT);
        field("btNeedApprove", JT_BYTE,  btNeedApprove, W_BYTE);
        field("nNeedLevel",    JT_INT,   nNeedLevel,    W_INT32);
    }
};

// Searches alliances; the name goes last; 67 bytes.
class CSearchAllanceListInfo : public stRecord<0x1a, 0x04> {
public:
    stHead head_;
    // Both conditions come before the name here, while CCreateAllance puts them after its texts.
    // The layouts are not prefixes of each other, so code that fills one cannot be reused for the
    // other by position.
    uint8_t btNeedApprove = 0;
    int32_t nNeedLevel = 0;
    char szName[48] = {};
    void SetPropertys() override {
        head(head_);
        field("btNeedApprove", JT_BYTE,  btNeedApprove, W_BYTE);
        field("nNeedLevel",    JT_INT,   nNeedLevel,    W_INT32);
        field("szName",        JT_CHARS, szName,        W_TEXT);
    }
};

// Applies to join an alliance; 22 bytes. The id is 64-bit despite its "n".
class CApplyAllance : public stRecord<0x1a, 0x08> {
public:
    stHead head_;
    int64_t nAllianceID = 0;
    void SetPropertys() override {
        head(head_);
        // Both type arguments have to stay 64-bit: with W_INT32 the request would be 18 bytes and
        // lose the upper half of the id.
        field("nAllianceID", JT_INT64, nAllianceID, W_INT64);
    }
};

// Accepts or refuses an applicant; 19 bytes.
class CApplyAllanceInfo : public stRecord<0x1a, 0x0a> {
public:
    stHead head_;
    int32_t nOnlyID = 0;
    // Goes out as a single byte, unchecked by the record: a caller has to pass a value the server
    // knows.
    uint8_t btType = 0;
    void SetPropertys() override {
        head(head_);
        field("nOnlyID", JT_INT,  nOnlyID, W_INT32);
        field("btType",  JT_BYTE, btType,  W_BYTE);
    }
};

// Asks for a ranking list; 18 bytes.
class CGetRankListInfo : public stRecord<0x1b, 0x01> {
public:
    stHead head_;
    // The reply, SCGetRankListInfo, has an nType of its own, so the receiver can tell which list
    // it holds.
    int32_t nType = 0;
    void SetPropertys() override {
        head(head_);
        field("nType", JT_INT, nType, W_INT32);
    }
};

// Asks for one ranked player's details; 26 bytes.
class CGetRankListOnePlayerInfo : public stRecord<0x1b, 0x03> {
public:
    stHead head_;
    int32_t nType = 0;
    int64_t i64OnlyId = 0;
    // The id starts at byte 18, right behind the four-byte type, with no alignment gap. The
    // records 0x1b 0x04 to 0x06 carry no nType, so only their command codes tell their shapes
    // apart.
    void SetPropertys() override {
        head(head_);
        field("nType",     JT_INT,   nType,     W_INT32);
        field("i64OnlyId", JT_INT64, i64OnlyId, W_INT64);
    }
};

// ---------------------------------------------------------------- requests and replies

// Whether the player is in an alliance; 22 bytes. The id is 64-bit.
class CSIsJoinAlliance : public stRecord<0x1a, 0x01> {
public:
    stHead head_;
    // Same bytes as CApplyAllance after the header; the command code alone separates the two.
    // Starts at 0 until the JSON or the wire fills it.
    int64_t nAllianceID = 0;
    void SetPropertys() override {
        head(head_);
        field("nAllianceID", JT_INT64, nAllianceID, W_INT64);
    }
};

// Header and an error code; 18 bytes.
template <unsigned char hi, unsigned char lo>
class stAllianceErrorRecord : public stRecord<hi, lo> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    void SetPropertys() override {
        this->head(head_);
        // Names from the dependent base need this-> or the class name in front, hence
        // CJsonSerialize::JT_INT here and plain JT_INT in the records that are not templates.
        this->field("nErrorCode", CJsonSerialize::JT_INT, nErrorCode, W_INT32);
    }
};

// Differs from SCLeaveAllanceInfo in the low code byte alone; a field added to the shared template
// changes both messages.
class SCDissolveAllanceInfo : public stAllianceErrorRecord<0x1a, 0x14> {};
class SCLeaveAllanceInfo : public stAllianceErrorRecord<0x1a, 0x15> {};

// A step applied to one member, and the server's answer; 22 bytes.
template <unsigned char hi, unsigned char lo>
class stAllianceMemberRecord : public stRecord<hi, lo> {
public:
    stHead head_;
    int32_t nOnlyID = 0;
    int32_t nErrorCode = 0;
    // The member's id is at bytes 14 to 17 and the error code at 18 to 21. SCAllianceStartCM has
    // the same size but the opposite order, with its error first.
    void SetPropertys() override {
        this->head(head_);
        this->field("nOnlyID",    CJsonSerialize::JT_INT, nOnlyID,    W_INT32);
        this->field("nErrorCode", CJsonSerialize::JT_INT, nErrorCode, W_INT32);
    }
};

// The codes 0x16 to 0x19 share one layout, so the receiver has to look at the code to know which
// step was applied to the member.
class SCDemotionAllanceInfo : public stAllianceMemberRecord<0x1a, 0x16> {};
class SCPromotionAllanceInfo : public stAllianceMemberRecord<0x1a, 0x17> {};
class SCExpelAllanceInfo : public stAllianceMemberRecord<0x1a, 0x18> {};
// Hands the alliance over to a member.
class SCBackAllanceInfo : public stAllianceMemberRecord<0x1a, 0x19> {};

// Changes who may join; 23 bytes.
class SCChangeApplyAllanceInfo : public stRecord<0x1a, 0x1a> {
public:
    stHead head_;
    uint8_t btNeedApprove = 0;
    int32_t nNeedLevel = 0;
    // The JSON key differs from the nErrorCode of the member records. Readers of the JSON look the
    // key up by its text, so the two spellings must not be merged.
    int32_t nErrorCode_tip = 0;
    // The fields after the header take 1, 4 and 4 bytes; the single byte in front puts nNeedLevel
    // at byte 15.
    void SetPropertys() override {
        head(head_);
        field("btNeedApprove",  JT_BYTE, btNeedApprove,  W_BYTE);
        field("nNeedLevel",     JT_INT,  nNeedLevel,     W_INT32);
        field("nErrorCode_tip", JT_INT,  nErrorCode_tip, W_INT32);
    }
};

// Changes the alliance's flag; 22 bytes.
class SCChangeAllancePic : public stRecord<0x1a, 0x1b> {
public:
    stHead head_;
    int32_t nAllianceFlag = 0;
    int32_t nErrorCode_tip = 0;
    // The bytes have the same shape as stAllianceMemberRecord, but both JSON keys differ, so this
    // record cannot use that template.
    void SetPropertys() override {
        head(head_);
        field("nAllianceFlag",  JT_INT, nAllianceFlag,  W_INT32);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
    }
};

// Changes the alliance's notice; 274 bytes.
class SCChangeAllanceNotice : public stRecord<0x1a, 0x1c> {
public:
    stHead head_;
    char szDes[256] = {};
    // Lies at byte 270, behind the full 256 bytes of the notice, whatever the notice's length.
    int32_t nErrorCode_tip = 0;
    void SetPropertys() override {
        head(head_);
        field("szDes",          JT_CHARS, szDes,          W_TEXT);
        field("nErrorCode_tip", JT_INT,   nErrorCode_tip, W_INT32);
    }
};

// Donations made today and allowed; 22 bytes.
class SCCheckDonateInfo : public stRecord<0x1a, 0x21> {
public:
    stHead head_;
    int32_t nDonationAlreadyCount = 0;
    int32_t nDonationMaxCount = 0;
    // The count already used comes before the limit. Both are plain four-byte numbers, so swapping
    // the calls would still read without an error and give the wrong values.
    void SetPropertys() override {
        head(head_);
        field("nDonationAlreadyCount", JT_INT, nDonationAlreadyCount, W_INT32);
        field("nDonationMaxCount",     JT_INT, nDonationMaxCount,     W_INT32);
    }
};

// Makes a donation of a type; 22 bytes.
class SCDonateReturnInfo : public stRecord<0x1a, 0x22> {
public:
    stHead head_;
    int32_t nType = 0;
    int32_t nErrorCode_tip = 0;
    // The type goes ahead of the error code, so an answer also names the kind of donation it
    // belongs to.
    void SetPropertys() override {
        head(head_);
        field("nType",          JT_INT, nType,          W_INT32);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
    }
};

// State of the alliance's boss hunt; 34 bytes.
class SCAllianceChuMoInfo : public stRecord<0x1a, 0x2b> {
public:
    stHead head_;
    int32_t nLeaveCount = 0, nID = 0, nEndTime = 0, nFightPower = 0, nVip = 0;
    // Five four-byte numbers after the header: 14 + 20 = 34. Since they are all alike, the order
    // of the calls is the only thing that ties a value to its name.
    void SetPropertys() override {
        head(head_);
        field("nLeaveCount", JT_INT, nLeaveCount, W_INT32);
        field("nID",         JT_INT, nID,         W_INT32);
        field("nEndTime",    JT_INT, nEndTime,    W_INT32);
        field("nFightPower", JT_INT, nFightPower, W_INT32);
        field("nVip",        JT_INT, nVip,        W_INT32);
    }
};

// Starts a boss hunt; 22 bytes.
class SCAllianceStartCM : public stRecord<0x1a, 0x2c> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    int32_t nID = 0;
    // The error code comes before the id here, unlike the member and flag records, which end with
    // theirs.
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
        field("nID",            JT_INT, nID,            W_INT32);
    }
};

// ---------------------------------------------------------------- replies

// Header and the server's tip code.
template <unsigned char hi, unsigned char lo>
class stAllianceTipRecord : public stRecord<hi, lo> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    void SetPropertys() override {
        this->head(head_);
        // Same bytes as stAllianceErrorRecord, but under another JSON key, which is why there are
        // two templates.
        this->field("nErrorCode_tip", CJsonSerialize::JT_INT, nErrorCode_tip, W_INT32);
    }
};

// The answer to CCreateAllance; it carries no id of the new alliance, just the tip code.
class SCreateAllance : public stAllianceTipRecord<0x1a, 0x07> {};
class SApplyAllanceInfo : public stAllianceTipRecord<0x1a, 0x0b> {};

// A list of alliances.
template <unsigned char hi, unsigned char lo>
class stAllianceListRecord : public stRecord<hi, lo> {
public:
    stHead head_;
    ObjVector<AllianceVO> AllianceList;
    void SetPropertys() override {
        this->head(head_);
        // A four-byte count, then 94 bytes for each alliance: three of them make 14 + 4 + 282 =
        // 300 bytes, an empty list 18. As the last step, the list leaves all fields before it at
        // fixed offsets.
        this->list("AllianceList", AllianceList, W_INT32);
    }
};

class SAllanceListInfo : public stAllianceListRecord<0x1a, 0x03> {};
// The result of a search, shaped like the list.
class SSearchAllanceListInfo : public stAllianceListRecord<0x1a, 0x05> {};

// The answer to CApplyAllance, 23 bytes: an error code, a one-byte flag and a number of seconds.
// The flag puts nLeftSecond at byte 19.
class SApplyAllance : public stRecord<0x1a, 0x09> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    uint8_t btIsHaveAlliance = 0;
    int32_t nLeftSecond = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode",       JT_INT,  nErrorCode,       W_INT32);
        field("btIsHaveAlliance", JT_BYTE, btIsHaveAlliance, W_BYTE);
        field("nLeftSecond",      JT_INT,  nLeftSecond,      W_INT32);
    }
};

// The player's own alliance with its members.
class SCheckMyAllance : public stRecord<0x1a, 0x0d> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0, nAllianceFlag = 0;
    char szAllianceName[48] = {};
    char szDes[256] = {};
    uint8_t btNeedApprove = 0;
    int32_t nNeedLevel = 0, nAllianceLevel = 0;
    uint8_t btShoplevel = 0, btWorkshopLevel = 0;
    // These member counts are fields of their own. The list below is read by its own count, and
    // nothing in this record compares the two.
    int32_t nAllianceConstruction = 0, nNowMemberCount = 0, nMaxMemberCount = 0;
    ObjVector<AllianceMemberVO> AllianceMember;
    // The fixed part ends at byte 349; the member count takes four bytes and each member 72, so
    // ten members give 1073 bytes. The two texts alone account for 304 of them and are sent in
    // full.
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip",        JT_INT,   nErrorCode_tip,        W_INT32);
        field("nAllianceFlag",         JT_INT,   nAllianceFlag,         W_INT32);
        field("szAllianceName",        JT_CHARS, szAllianceName,        W_TEXT);
        field("szDes",                 JT_CHARS, szDes,                 W_TEXT);
        field("btNeedApprove",         JT_BYTE,  btNeedApprove,         W_BYTE);
        field("nNeedLevel",            JT_INT,   nNeedLevel,            W_INT32);
        field("nAllianceLevel",        JT_INT,   nAllianceLevel,        W_INT32);
        field("btShoplevel",           JT_BYTE,  btShoplevel,           W_BYTE);
        field("btWorkshopLevel",       JT_BYTE,  btWorkshopLevel,       W_BYTE);
        field("nAllianceConstruction", JT_INT,   nAllianceConstruction, W_INT32);
        field("nNowMemberCount",       JT_INT,   nNowMemberCount,       W_INT32);
        field("nMaxMemberCount",       JT_INT,   nMaxMemberCount,       W_INT32);
        list("AllianceMember", AllianceMember, W_INT32);
    }
};

// Players applying to the alliance.
class SCheckMyAllanceApplyInfo : public stRecord<0x1a, 0x0f> {
public:
    stHead head_;
    ObjVector<AllianceApplyVO> AllianceApply;
    void SetPropertys() override {
        head(head_);
        // Each applicant adds 60 bytes after the four-byte count, so two of them make a record of
        // 138.
        list("AllianceApply", AllianceApply, W_INT32);
    }
};

// Answers the header-only request 0x10 with two numbers; 22 bytes.
class SCheckMyAllanceContributionInfo : public stRecord<0x1a, 0x11> {
public:
    stHead head_;
    int32_t nMyFame = 0, nMyTotalFame = 0;
    void SetPropertys() override {
        head(head_);
        field("nMyFame",      JT_INT, nMyFame,      W_INT32);
        field("nMyTotalFame", JT_INT, nMyTotalFame, W_INT32);
    }
};

// Answers the header-only request 0x12; 22 bytes, laid out like the contribution record but under
// other JSON keys.
class SCheckMyAllanceInterchangeInfo : public stRecord<0x1a, 0x13> {
public:
    stHead head_;
    int32_t nAlliancePVPLeaveCount = 0, nAlliancePVPMaxCount = 0;
    void SetPropertys() override {
        head(head_);
        field("nAlliancePVPLeaveCount", JT_INT, nAlliancePVPLeaveCount, W_INT32);
        field("nAlliancePVPMaxCount",   JT_INT, nAlliancePVPMaxCount,   W_INT32);
    }
};

// A ranking list with the player's own entry first.
class SCGetRankListInfo : public stRecord<0x1b, 0x02> {
public:
    stHead head_;
    int32_t nType = 0;
    // An array of one, not a plain nested record: the walk visits it as element 0, and wireLayout
    // lists it under elems. It has no count on the wire.
    RankSelfInfoVO SelfInfotVO[1];
    ObjVector<RankInfoVO> RankerListVO;
    void SetPropertys() override {
        head(head_);
        field("nType", JT_INT, nType, W_INT32);
        objArray("SelfInfotVO", SelfInfotVO);
        // The list's count follows the type and the own entry at byte 34, and the entries start at
        // byte 38. Two entries of 76 bytes make 190 in all.
        list("RankerListVO", RankerListVO, W_INT32);
    }
};

// A ranked player's arena details with five generals.
class SGetPvpRankListInfo : public stRecord<0x1b, 0x04> {
public:
    stHead head_;
    int32_t nRank = 0, nSuccessCount = 0;
    char szAllianceName[48] = {};
    // All five slots are on the wire with no count before them, so a player with fewer generals
    // still takes 45 bytes here and the record stays at 115.
    RankGeneralInfoVO GeneralList[5];
    void SetPropertys() override {
        head(head_);
        field("nRank",          JT_INT,   nRank,          W_INT32);
        field("nSuccessCount",  JT_INT,   nSuccessCount,  W_INT32);
        field("szAllianceName", JT_CHARS, szAllianceName, W_TEXT);
        objArray("GeneralList", GeneralList);
    }
};

// Just a name behind the header, 62 bytes; the fixed width of 48 holds for an empty name too.
class SGetFightingOrWeaponRankListInfo : public stRecord<0x1b, 0x05> {
public:
    stHead head_;
    char szAllianceName[48] = {};
    void SetPropertys() override {
        head(head_);
        field("szAllianceName", JT_CHARS, szAllianceName, W_TEXT);
    }
};

class SGetAlliancePlayerRankListInfo : public stRecord<0x1b, 0x06> {
public:
    stHead head_;
    char szAllianceLeaderName[48] = {};
    int32_t nNowCount = 0, nMaxCount = 0;
    char szAllianceNotice[256] = {};
    // The counts sit between the two texts, at bytes 62 to 69, and the notice fills the rest of
    // the 326 bytes.
    void SetPropertys() override {
        head(head_);
        field("szAllianceLeaderName", JT_CHARS, szAllianceLeaderName, W_TEXT);
        field("nNowCount",            JT_INT,   nNowCount,            W_INT32);
        field("nMaxCount",            JT_INT,   nMaxCount,            W_INT32);
        field("szAllianceNotice",     JT_CHARS, szAllianceNotice,     W_TEXT);
    }
};
