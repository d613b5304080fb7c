// Friend, chat and mail records: friend lists, recommendations and search,
// stamina gifts, the rejection state, a friend's equipment, chat lines and
// counters, mail summaries and mail deletion. Many classes serve both as the
// request of a kind and as the reply of the same code.
// One line per field, in wire order: JSON key, property type, field, wire.
#pragma once

#include <cstdint>
#include <list>

#include "Classes/Protocol/Records/ItemRecords.h"
#include "Classes/Protocol/stCmdBase.h"
#include "Classes/Protocol/stHead.h"

// ---------------------------------------------------------------- nested

// One friend of the friend list (63 bytes).
class FrendVO : public CJsonSerialize {
public:
    char szName[48] = {};
    uint32_t dwOnlyID = 0;
    uint8_t btLevel = 0;
    uint32_t dwLastOnlionTime = 0;
    uint8_t boOnline = 0;
    uint32_t nFaceID = 0;
    uint8_t btRejectionState = 0;
    void SetPropertys() override {
        field("szName",           JT_CHARS, szName,           W_TEXT);
        field("dwOnlyID",         JT_DWORD, dwOnlyID,         W_DWORD);
        field("btLevel",          JT_BYTE,  btLevel,          W_BYTE);
        field("dwLastOnlionTime", JT_DWORD, dwLastOnlionTime, W_DWORD);
        field("boOnline",         JT_BOOL,  boOnline,         W_BOOL);
        field("nFaceID",          JT_DWORD, nFaceID,          W_DWORD);
        field("btRejectionState", JT_BYTE,  btRejectionState, W_BYTE);
    }
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// One recommended or found player (62 bytes). On the wire the ids come
// before the name, although the name is the first JSON property.
class FriendRecommendOneVO : public CJsonSerialize {
public:
    uint32_t dwOnlyID = 0;
    uint32_t nFaceID = 0;
    char szName[48] = {};
    uint8_t boOnline = 0;
    uint8_t boFriend = 0;
    uint32_t nLevel = 0;
    void SetPropertys() override {
        field("dwOnlyID", JT_DWORD, dwOnlyID, W_DWORD);
        field("nFaceID",  JT_DWORD, nFaceID,  W_DWORD);
        field("szName",   JT_CHARS, szName,   W_TEXT);
        field("boOnline", JT_BOOL,  boOnline, W_BOOL);
        field("boFriend", JT_BYTE,  boFriend, W_BYTE);
        field("nLevel",   JT_DWORD, nLevel,   W_DWORD);
    }
    void toBuffer(ByteBuffer* buf) { writeWire(buf); }
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// A friend who gave stamina (60 bytes).
class UserNameVO : public CJsonSerialize {
public:
    uint32_t nOnlyID = 0;
    char szName[48] = {};
    int32_t nFaceID = 0;
    int32_t nLevel = 0;
    void SetPropertys() override {
        field("nOnlyID", JT_DWORD, nOnlyID, W_DWORD);
        field("szName",  JT_CHARS, szName,  W_TEXT);
        field("nFaceID", JT_INT,   nFaceID, W_INT32);
        field("nLevel",  JT_INT,   nLevel,  W_INT32);
    }
};

// One change of the stamina gifts (9 bytes).
class GiveSpChangeOneVO : public CJsonSerialize {
public:
    uint8_t btChangeType = 0;
    uint32_t dwOnlyID = 0;
    uint32_t nTime = 0;
    void SetPropertys() override {
        field("btChangeType", JT_BYTE,  btChangeType, W_BYTE);
        field("dwOnlyID",     JT_DWORD, dwOnlyID,     W_DWORD);
        field("nTime",        JT_DWORD, nTime,        W_DWORD);
    }
};

class FriendIntVO : public CJsonSerialize {
public:
    int32_t nValue = 0;
    void SetPropertys() override { field("nValue", JT_INT, nValue, W_INT32); }
};

// One chat line with its sender (630 bytes).
class OneChatInfoVO : public CJsonSerialize {
public:
    uint8_t btNotice = 0;
    char szSrcName[48] = {};
    int32_t dwSrcOnlyId = 0;
    uint32_t nLvl = 0;
    uint8_t btHandId = 0;
    char szAllianceName[48] = {};
    int32_t btAllianceFaceId = 0;
    char szChatMsg[512] = {};
    int64_t i64SendTime = 0;
    void SetPropertys() override {
        field("btNotice",         JT_BYTE,  btNotice,         W_BYTE);
        field("szSrcName",        JT_CHARS, szSrcName,        W_TEXT);
        field("dwSrcOnlyId",      JT_INT,   dwSrcOnlyId,      W_INT32);
        field("nLvl",             JT_DWORD, nLvl,             W_DWORD);
        field("btHandId",         JT_BYTE,  btHandId,         W_BYTE);
        field("szAllianceName",   JT_CHARS, szAllianceName,   W_TEXT);
        field("btAllianceFaceId", JT_INT,   btAllianceFaceId, W_INT32);
        field("szChatMsg",        JT_CHARS, szChatMsg,        W_TEXT);
        field("i64SendTime",      JT_INT64, i64SendTime,      W_INT64);
    }
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// One attachment slot of a mail (13 bytes).
class ItemMoneyVO : public CJsonSerialize {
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

// The gold and the five attachment slots of a mail (70 bytes).
class AttachmentsVO : public CJsonSerialize {
public:
    Value Gold;
    ItemMoneyVO itemAndMoney[5];
    void SetPropertys() override {
        object("Gold", Gold);
        objArray("itemAndMoney", itemAndMoney);
    }
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// One mail of the mail list (446 bytes).
class stmailsummary : public CJsonSerialize {
public:
    uint32_t dwMailID = 0;
    char szSenderName[48] = {};
    char szTitle[32] = {};
    uint8_t boRead = 255;
    uint8_t byReveived = 255;
    int64_t i64SendTime = -1;
    char szNotice[282] = {};
    AttachmentsVO Attachments;
    void SetPropertys() override {
        field("dwMailID",     JT_DWORD, dwMailID,     W_DWORD);
        field("szSenderName", JT_CHARS, szSenderName, W_TEXT);
        field("szTitle",      JT_CHARS, szTitle,      W_TEXT);
        field("boRead",       JT_BYTE,  boRead,       W_BYTE);
        field("byReveived",   JT_BYTE,  byReveived,   W_BYTE);
        field("i64SendTime",  JT_INT64, i64SendTime,  W_INT64);
        field("szNotice",     JT_CHARS, szNotice,     W_TEXT);
        object("Attachments", Attachments);
    }
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// ---------------------------------------------------------------- chat

// A chat line (request and reply); 531 bytes as a request.
class ChatMessage : public stRecord<0x02, 0x39> {
public:
    stHead head_;
    uint8_t btChatType = 1;
    int32_t dwDestOnlyId = 0;
    char szChatMsg[512] = {};
    void SetPropertys() override {
        head(head_);
        field("btChatType",   JT_BYTE,  btChatType,   W_BYTE);
        field("dwDestOnlyId", JT_INT,   dwDestOnlyId, W_INT32);
        field("szChatMsg",    JT_CHARS, szChatMsg,    W_TEXT);
    }
};

// Asks for the chat lines of one channel; 15 bytes.
class GetChatMessage : public stRecord<0x02, 0x3a> {
public:
    stHead head_;
    uint8_t btChatType = 0;
    void SetPropertys() override {
        head(head_);
        field("btChatType", JT_BYTE, btChatType, W_BYTE);
    }
};

// The chat lines of a channel.
class ChatMessageList : public stRecord<0x02, 0x3b> {
public:
    stHead head_;
    uint32_t dwDestOnlyId = 0;
    uint8_t btChatType = 0;
    ObjList<OneChatInfoVO> ChatList;
    void SetPropertys() override {
        head(head_);
        field("dwDestOnlyId", JT_DWORD, dwDestOnlyId, W_DWORD);
        field("btChatType",   JT_BYTE,  btChatType,   W_BYTE);
        list("ChatList", ChatList, W_INT32);
    }
};

// Unread counts of the chat channels (request and reply); three one-byte
// fields in a row; 17 bytes as a request.
class GetChatCount : public stRecord<0x02, 0x3c> {
public:
    stHead head_;
    uint8_t btWorld = 0;
    uint8_t nPrincesCount = 0;
    uint8_t nAllianceCount = 0;
    void SetPropertys() override {
        head(head_);
        field("btWorld",        JT_BYTE, btWorld,        W_BYTE);
        field("nPrincesCount",  JT_BYTE, nPrincesCount,  W_BYTE);
        field("nAllianceCount", JT_BYTE, nAllianceCount, W_BYTE);
    }
};

class ChatReturnError : public stRecord<0x02, 0x3f> {
public:
    stHead head_;
    uint8_t btErrorCode = 0;
    void SetPropertys() override {
        head(head_);
        field("btErrorCode", JT_BYTE, btErrorCode, W_BYTE);
    }
};

// ---------------------------------------------------------------- mail

// Asks for the mail list; 14 bytes.
class SGetMailListVO : public stRecord<0x08, 0x01> {
public:
    stHead head_;
    void SetPropertys() override { head(head_); }
};

// The mail summaries.
class RGetAllMailVO : public stRecord<0x08, 0x02> {
public:
    stHead head_;
    uint8_t nErrorCode_tip = 0;
    ObjList<stmailsummary> mailsummaryVOitem;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_BYTE, nErrorCode_tip, W_BYTE);
        list("mailsummaryVOitem", mailsummaryVOitem, W_INT32, " email count = %d");
    }
};

// Marks a mail read; 18 bytes.
class SReadMailVO : public stRecord<0x08, 0x03> {
public:
    stHead head_;
    uint32_t dwMailID = 0;
    void SetPropertys() override {
        head(head_);
        field("dwMailID", JT_DWORD, dwMailID, W_DWORD);
    }
};

// Takes a mail's attachments (request and reply); 19 bytes as a request.
class SGetMailItemVO : public stRecord<0x08, 0x07> {
public:
    stHead head_;
    uint32_t dwMailID = 0;
    uint8_t nErrorCode_tip = 255;
    void SetPropertys() override {
        head(head_);
        field("dwMailID",       JT_DWORD, dwMailID,       W_DWORD);
        field("nErrorCode_tip", JT_BYTE,  nErrorCode_tip, W_BYTE);
    }
};

// Deletes mails (request and reply); 19 + 4 per id as a request.
class SDelMailVO : public stRecord<0x08, 0x08> {
public:
    // The server reads at most this many ids from one request.
    static constexpr size_t kMaxMailIds = 100;

    stHead head_;
    uint8_t nErrorCode_tip = 0;
    std::list<uint32_t> mailIDlist;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_BYTE, nErrorCode_tip, W_BYTE);
        scalarList("mailIDlist", JT_DWORD, mailIDlist, W_INT32, W_DWORD);
    }
    bool acceptRequest() override;
};

class RGetMailInfoVO : public stRecord<0x08, 0x09> {
public:
    stHead head_;
    uint8_t nErrorCode_tip = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_BYTE, nErrorCode_tip, W_BYTE);
    }
};

// ---------------------------------------------------------------- friends

// Asks for a friend list; 15 bytes.
class SGetFriendListVO : public stRecord<0x0a, 0x01> {
public:
    stHead head_;
    uint8_t btType = 0;
    void SetPropertys() override {
        head(head_);
        field("btType", JT_BYTE, btType, W_BYTE);
    }
};

// A friend list.
class RGetFriendListVO : public stRecord<0x0a, 0x02> {
public:
    stHead head_;
    uint8_t btType = 0;
    int32_t nFriendCount = 0;
    ObjVector<FrendVO> friedsInfo;
    void SetPropertys() override {
        head(head_);
        field("btType",       JT_BYTE, btType,       W_BYTE);
        field("nFriendCount", JT_INT,  nFriendCount, W_INT32);
        list("friedsInfo", friedsInfo, W_INT32);
    }
};

// Adds a friend (request and reply); 19 bytes as a request. The id is a
// 16-bit property held in a 32-bit field.
class SAddFriendVO : public stRecord<0x0a, 0x04> {
public:
    stHead head_;
    uint8_t btType = 0;
    uint32_t dwAddId = 0;
    void SetPropertys() override {
        head(head_);
        field("btType",  JT_BYTE, btType,  W_BYTE);
        field("dwAddId", JT_LONG, dwAddId, W_DWORD);
    }
};

// Removes a friend (request and reply); 19 bytes as a request.
class SDelFriendVO : public stRecord<0x0a, 0x05> {
public:
    stHead head_;
    uint8_t btType = 0;
    uint32_t dwOnlyId = 0;
    void SetPropertys() override {
        head(head_);
        field("btType",   JT_BYTE, btType,   W_BYTE);
        field("dwOnlyId", JT_LONG, dwOnlyId, W_DWORD);
    }
};

// Result of removing a friend or answering a request.
class RDelFriendVO : public stRecord<0x0a, 0x0b> {
public:
    stHead head_;
    uint8_t btType = 0;
    uint32_t dwOnlyId = 0;
    uint8_t btOperate = 0;
    uint8_t btResult = 0;
    uint8_t nErrorCode_tip = 0;
    void SetPropertys() override {
        head(head_);
        field("btType",         JT_BYTE, btType,         W_BYTE);
        field("dwOnlyId",       JT_LONG, dwOnlyId,       W_DWORD);
        field("btOperate",      JT_BYTE, btOperate,      W_BYTE);
        field("btResult",       JT_BYTE, btResult,       W_BYTE);
        field("nErrorCode_tip", JT_BYTE, nErrorCode_tip, W_BYTE);
    }
};

// Asks for the friend count; 16 bytes.
class RFriendNumVO : public stRecord<0x0a, 0x0d> {
public:
    stHead head_;
    uint8_t btCount = 0;
    uint8_t nErrorCode_tip = 0;
    void SetPropertys() override {
        head(head_);
        field("btCount",        JT_BYTE, btCount,        W_BYTE);
        field("nErrorCode_tip", JT_BYTE, nErrorCode_tip, W_BYTE);
    }
};

// Who gave stamina and when (request and reply); 19 + 8 per gift.
class RAllFriendGiveIDListVO : public stRecord<0x0a, 0x21> {
public:
    stHead head_;
    uint8_t btType = 0;
    ObjVector<GiveSpOneVO> info;
    void SetPropertys() override {
        head(head_);
        field("btType", JT_BYTE, btType, W_BYTE);
        list("info", info, W_INT32);
    }
};

// Names of the friends who gave stamina.
class RAllFriendGiveNameListVO : public stRecord<0x0a, 0x22> {
public:
    stHead head_;
    ObjVector<UserNameVO> namelist;
    void SetPropertys() override {
        head(head_);
        list("namelist", namelist, W_INT32);
    }
};

// Changes of the stamina gifts.
class RGiveSpChangeListVO : public stRecord<0x0a, 0x23> {
public:
    stHead head_;
    ObjVector<GiveSpChangeOneVO> info;
    void SetPropertys() override {
        head(head_);
        list("info", info, W_INT32);
    }
};

// Gives stamina to a friend (request and reply); 22 bytes as a request.
class SGiveSPVO : public stRecord<0x0a, 0x24> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    int32_t nOnlyID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
        field("nOnlyID",    JT_INT, nOnlyID,    W_INT32);
    }
};

// Collects one stamina gift (request and reply); 31 bytes as a request.
class RSGetOneSPVO : public stRecord<0x0a, 0x25> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    int32_t nOnlyID = 0;
    int32_t nTime = 0;
    uint8_t boSend = 0;
    int32_t nGiveCount = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT,  nErrorCode, W_INT32);
        field("nOnlyID",    JT_INT,  nOnlyID,    W_INT32);
        field("nTime",      JT_INT,  nTime,      W_INT32);
        field("boSend",     JT_BOOL, boSend,     W_BOOL);
        field("nGiveCount", JT_INT,  nGiveCount, W_INT32);
    }
};

class RChangeSPVO : public stRecord<0x0a, 0x26> {
public:
    stHead head_;
    int32_t nAddCount = 0;
    int32_t nDelCount = 0;
    void SetPropertys() override {
        head(head_);
        field("nAddCount", JT_INT, nAddCount, W_INT32);
        field("nDelCount", JT_INT, nDelCount, W_INT32);
    }
};

// Ids of the friends already given to.
class RAllFriendHaveGivenVO : public stRecord<0x0a, 0x27> {
public:
    stHead head_;
    ObjVector<FriendIntVO> info;
    void SetPropertys() override {
        head(head_);
        list("info", info, W_INT32);
    }
};

// Searches players by name (request and reply); 70 + 62 per player.
class RSearchFriendListVO : public stRecord<0x0a, 0x2c> {
public:
    stHead head_;
    char szFindName[48] = {};
    int32_t nErrorCode = 0;
    ObjVector<FriendRecommendOneVO> info;
    void SetPropertys() override {
        head(head_);
        field("szFindName", JT_CHARS, szFindName, W_TEXT);
        field("nErrorCode", JT_INT,   nErrorCode, W_INT32);
        list("info", info, W_INT32);
    }
};

// Recommended players (request and reply); 22 + 62 per player.
class RRecommendFriendListVO : public stRecord<0x0a, 0x2d> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    ObjVector<FriendRecommendOneVO> info;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
        list("info", info, W_INT32);
    }

protected:
    void afterRead() override;
};

class stSendRejectionState : public stRecord<0x0a, 0x33> {
public:
    stHead head_;
    int32_t nState = 0;
    uint32_t dwNestSetTime = 0;
    void SetPropertys() override {
        head(head_);
        field("nState",        JT_INT,   nState,        W_INT32);
        field("dwNestSetTime", JT_DWORD, dwNestSetTime, W_DWORD);
    }
};

// Gives stamina to every friend (request and reply); 18 bytes.
class stSendAllFriendSp : public stRecord<0x0a, 0x34> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
    }
};

// Refuses every friend request (request and reply); 18 bytes.
class stRefuseAllRequre : public stRecord<0x0a, 0x35> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
    }
};

// Sets whether friend requests are refused (request and reply); 22 bytes.
class stSetRejectionState : public stRecord<0x0a, 0x36> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    int32_t nState = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
        field("nState",     JT_INT, nState,     W_INT32);
    }
};

// ---------------------------------------------------------------- friend equipment

// Asks for another player's equipment; 22 bytes.
class SGetFriendEquipListVO : public stRecord<0x02, 0xab> {
public:
    stHead head_;
    int32_t OnlyID = 0;
    int32_t MyOnlyID = 0;
    void SetPropertys() override {
        head(head_);
        field("OnlyID",   JT_INT, OnlyID,   W_INT32);
        field("MyOnlyID", JT_INT, MyOnlyID, W_INT32);
    }
};

// One piece of another player's equipment: the bag item's layout (90 bytes).
class equip : public stItem {};

// Another player's equipment.
class RFriendEquipList : public stRecord<0x02, 0xac> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    int32_t OnlyID = 0;
    int32_t MyOnlyID = 0;
    ObjList<equip> item;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
        field("OnlyID",     JT_INT, OnlyID,     W_INT32);
        field("MyOnlyID",   JT_INT, MyOnlyID,   W_INT32);
        list("item", item, W_INT32);
    }
};
