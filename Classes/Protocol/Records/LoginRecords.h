// Login, account and device records: the requests that open a session and
// the replies of the login exchange and of the player's account state.
// One line per field, in wire order: JSON key, property type, field, wire.
#pragma once

#include <cstdint>

#include "Classes/Protocol/stCmdBase.h"
#include "Classes/Protocol/stHead.h"

// ---------------------------------------------------------------- nested

// A character's appearance.
class stSimpleFeature : public CJsonSerialize {
public:
    // Together with the three four-byte fields below, these single bytes make 3 + 3 * 4 = 15 bytes
    // on the wire.
    uint8_t sex = 0, job = 0, hair = 0;
    int32_t dwFaceId = 0;
    uint32_t weapon = 0, dress = 0;  // byte properties held in 32-bit fields
    void SetPropertys() override {
        field("sex",      JT_BYTE, sex,      W_BYTE);
        field("job",      JT_BYTE, job,      W_BYTE);
        field("hair",     JT_BYTE, hair,     W_BYTE);
        field("dwFaceId", JT_INT,  dwFaceId, W_INT32);
        // The property is a byte but the wire form is an int32, so the value takes four bytes.
        // Changing W_INT32 to W_BYTE here would shorten the appearance by three bytes and shift
        // what follows it in stSelectPlayerInfo.
        field("weapon",   JT_BYTE, weapon,   W_INT32);
        field("dress",    JT_BYTE, dress,    W_INT32);
    }
    // A thin wrapper over writeWire, so the field order in SetPropertys alone decides the layout.
    // initStruct below is its counterpart and hands readWire's result on to the caller.
    void initByteBuffer(ByteBuffer* buf) { writeWire(buf); }
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// One character of an account (94 bytes).
class stSelectPlayerInfo : public CJsonSerialize {
public:
    // A fixed field: a short name still takes all 48 bytes, which the 94-byte total counts on.
    char szName[48] = {};
    int32_t nlevel = 0;
    uint32_t mapid = 0;
    uint8_t countryId = 0, ngmlvl = 0;
    stSimpleFeature Feature;
    uint32_t dwUserOnlyId = 0;
    uint8_t btisdel = 0;
    uint32_t posdeltime = 0, lastlogintime = 0, remaindeltime = 0;
    uint8_t lastloginip[4] = {};
    // The sizes add up as 48 + 4 + 4 + 1 + 1 for the fields before Feature, 15 for Feature, then 4
    // + 1 + 3 * 4 + 4, which gives 94. The same record goes out in SCreateCharacterVO and comes
    // back in the list of UserAuthDecoder, so a changed line alters both messages.
    void SetPropertys() override {
        field("szName",        JT_CHARS, szName,        W_TEXT);
        field("nlevel",        JT_INT,   nlevel,        W_INT32);
        field("mapid",         JT_DWORD, mapid,         W_DWORD);
        field("countryId",     JT_BYTE,  countryId,     W_BYTE);
        field("ngmlvl",        JT_BYTE,  ngmlvl,        W_BYTE);
        // The nested record is written in place, without a header of its own. It covers bytes 58
        // to 72, and dwUserOnlyId follows at byte 73.
        object("Feature", Feature);
        field("dwUserOnlyId",  JT_DWORD, dwUserOnlyId,  W_DWORD);
        field("btisdel",       JT_BYTE,  btisdel,       W_BYTE);
        field("posdeltime",    JT_DWORD, posdeltime,    W_DWORD);
        field("lastlogintime", JT_DWORD, lastlogintime, W_DWORD);
        field("remaindeltime", JT_DWORD, remaindeltime, W_DWORD);
        // The address travels as four separate bytes, not as one integer, so the order of the
        // array elements is the order on the wire.
        array("lastloginip",   JT_BYTE,  lastloginip,   W_BYTE);
    }
    void initByteBuffer(ByteBuffer* buf) { writeWire(buf); }
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// ---------------------------------------------------------------- requests

// Account login; no header; 263 bytes.
class stUserLogin : public stRecord<0x01, 0x03> {
public:
    uint8_t queryhistory = 0, tokenlogin = 0, force_login = 0, reserva3 = 0, ip_type = 0;
    uint32_t fclientver = 0;  // a byte property sent as a whole int32
    char szAccount[100] = {};
    uint32_t dwTradeID = 0, tokencheck = 0;
    char checkParam1[48] = {}, szPassMd5Str[48] = {}, checkParam2[48] = {};
    // The fields take 5 + 4 + 100 + 4 + 4 + 3 * 48 = 261 bytes. The stated 263 has two more, which
    // fits one byte each for the class and command codes.
    void SetPropertys() override {
        field("queryhistory", JT_BYTE,  queryhistory, W_BYTE);
        field("tokenlogin",   JT_BYTE,  tokenlogin,   W_BYTE);
        field("force_login",  JT_BYTE,  force_login,  W_BYTE);
        field("reserva3",     JT_BYTE,  reserva3,     W_BYTE);
        field("ip_type",      JT_BYTE,  ip_type,      W_BYTE);
        field("fclientver",   JT_BYTE,  fclientver,   W_INT32);
        field("szAccount",    JT_CHARS, szAccount,    W_TEXT);
        // Held as unsigned but written as W_INT32, like tokencheck below; both forms are four
        // bytes wide, so the layout is the same as with W_DWORD.
        field("dwTradeID",    JT_DWORD, dwTradeID,    W_INT32);
        field("tokencheck",   JT_DWORD, tokencheck,   W_INT32);
        // This text and the two after it are 48 bytes each. Swapping them would leave the message
        // length unchanged, so a size check would not reveal the mistake.
        field("checkParam1",  JT_CHARS, checkParam1,  W_TEXT);
        field("szPassMd5Str", JT_CHARS, szPassMd5Str, W_TEXT);
        field("checkParam2",  JT_CHARS, checkParam2,  W_TEXT);
    }
};

// Login to a game server; no header; 197 bytes.
class SLoginNewly : public stRecord<0x01, 0x05> {
public:
    uint32_t svridtype = 0;
    // Four separate bytes here, whereas stUserLogin has a single 32-bit number under the same key.
    // The JSON must therefore supply an array for this record and a number for that one.
    uint8_t tokencheck[4] = {};
    // Starts at 255, unlike the other members, which start at zero; a record whose idtype was not
    // set thus differs from one where it was set to 0.
    uint8_t idtype = 255;
    int32_t clinetver = 0;
    uint8_t logintoken[24] = {};
    uint32_t gamesvridtype = 0;
    uint8_t loginnewlytype = 0;
    char account[100] = {};
    char playername[48] = {};
    uint32_t dwOnlyID = 0;
    uint8_t subline = 0;
    // The fields take 4 + 4 + 1 + 4 + 24 + 4 + 1 + 100 + 48 + 4 + 1 = 195 bytes, again two less
    // than the stated message size of 197.
    void SetPropertys() override {
        field("svridtype",      JT_DWORD, svridtype,      W_INT32);
        array("tokencheck",     JT_BYTE,  tokencheck,     W_BYTE);
        field("idtype",         JT_BYTE,  idtype,         W_BYTE);
        field("clinetver",      JT_INT,   clinetver,      W_INT32);
        array("logintoken",     JT_BYTE,  logintoken,     W_BYTE);
        field("gamesvridtype",  JT_DWORD, gamesvridtype,  W_INT32);
        field("loginnewlytype", JT_BYTE,  loginnewlytype, W_BYTE);
        field("account",        JT_CHARS, account,        W_TEXT);
        field("playername",     JT_CHARS, playername,     W_TEXT);
        field("dwOnlyID",       JT_DWORD, dwOnlyID,       W_INT32);
        field("subline",        JT_BYTE,  subline,        W_BYTE);
    }
};

// Character creation; no header; 292 bytes.
class SCreateCharacterVO : public stRecord<0x01, 0x2c> {
public:
    char szCountry[48] = {}, szAccount[100] = {}, szOnlyKeyID[48] = {};
    stSelectPlayerInfo playerinfo;
    void SetPropertys() override {
        field("szCountry",   JT_CHARS, szCountry,   W_TEXT);
        field("szAccount",   JT_CHARS, szAccount,   W_TEXT);
        field("szOnlyKeyID", JT_CHARS, szOnlyKeyID, W_TEXT);
        // The complete 94-byte character record closes the request: 48 + 100 + 48 + 94 = 290 bytes
        // of fields, plus two for the stated 292. Any change to stSelectPlayerInfo or
        // stSimpleFeature changes this length too.
        object("playerinfo", playerinfo);
    }
};

// Asks for the server time; 14 bytes.
class SGetSeverTime : public stRecord<0x02, 0x14> {
public:
    stHead head_;
    // No field follows the header, so the 14 bytes stated for this request are also the share of
    // the header in the records below.
    void SetPropertys() override { head(head_); }
};

// Tells the server that the client is ready; 14 bytes.
class SWebAppReady : public stRecord<0x03, 0xff> {
public:
    stHead head_;
    void SetPropertys() override { head(head_); }
};

// Renames the player (request and reply); 35 bytes. The name field is 17 bytes.
class rsChangeName : public stRecord<0x02, 0x64> {
public:
    stHead head_;
    // Much shorter than the 48-byte szName of stSelectPlayerInfo, so a name that fits there may
    // not fit here. The error code comes right after it, at byte 14 + 17 = 31.
    char szName[17] = {};
    int32_t nErrorCode = 0;
    void SetPropertys() override {
        head(head_);
        field("szName",     JT_CHARS, szName,     W_TEXT);
        field("nErrorCode", JT_INT,   nErrorCode, W_INT32);
    }
};

// Device and client report (request and the server's echo); 290 bytes.
class SRDeviceInfo : public stRecord<0x03, 0xfd> {
public:
    stHead head_;
    char vGameAppkey[32] = {};
    int32_t PlatID = 0;
    char ClientVersion[20] = {}, ChannelID[20] = {}, DeviceId[64] = {};
    char TelecomOper[32] = {}, SystemHardware[32] = {}, Network[32] = {}, SystemSoftware[32] = {};
    int32_t ScreenWidth = 0, ScreenHight = 0;
    // The total is 14 + 32 + 4 + 20 + 20 + 64 + 4 * 32 + 2 * 4 = 290 bytes. The text widths come
    // from the array sizes, so resizing an array moves all fields after it.
    void SetPropertys() override {
        head(head_);
        field("vGameAppkey",    JT_CHARS, vGameAppkey,    W_TEXT);
        field("PlatID",         JT_INT,   PlatID,         W_INT32);
        field("ClientVersion",  JT_CHARS, ClientVersion,  W_TEXT);
        field("ChannelID",      JT_CHARS, ChannelID,      W_TEXT);
        field("DeviceId",       JT_CHARS, DeviceId,       W_TEXT);
        field("TelecomOper",    JT_CHARS, TelecomOper,    W_TEXT);
        field("SystemHardware", JT_CHARS, SystemHardware, W_TEXT);
        field("Network",        JT_CHARS, Network,        W_TEXT);
        field("SystemSoftware", JT_CHARS, SystemSoftware, W_TEXT);
        field("ScreenWidth",    JT_INT,   ScreenWidth,    W_INT32);
        // The JSON key is spelled like the member; correcting the spelling would change the key
        // that the JSON side has to use.
        field("ScreenHight",    JT_INT,   ScreenHight,    W_INT32);
    }
};

// Redeems a gift code; 114 bytes.
class SConversionCode : public stRecord<0x09, 0x23> {
public:
    stHead head_;
    char szCDKey[100] = {};
    void SetPropertys() override {
        head(head_);
        // The code field has a fixed width: 14 + 100 = 114 bytes, however short the code is.
        field("szCDKey", JT_CHARS, szCDKey, W_TEXT);
    }
};

// Notice state. As a request (22 bytes) the text is never sent: a zero length
// stands in its place. As a reply the length is followed by that many bytes.
class RCnoticeinfo : public stRecord<0x19, 0x06> {
public:
    stHead head_;
    int32_t nState = 0;
    // Room for the text of a reply; none of it counts towards a request.
    char state[4000] = {};
    void SetPropertys() override {
        head(head_);
        field("nState", JT_INT, nState, W_INT32);
        // With sendText false a request ends in a zero length: 14 + 4 + 4 = 22 bytes, even when
        // the state buffer holds text.
        lengthText("state", state, /*sendText=*/false);
    }
};

// ---------------------------------------------------------------- replies

// Account check: error code, login-server data and the account's characters.
class UserAuthDecoder : public stRecord<0x01, 0x04> {
public:
    int32_t nErrorCode = 0;
    uint32_t loginsvr_id_type = 0;
    int32_t fsvrver = 0;
    // Each of these is 16 bits wide and takes two bytes on the wire, although the property type
    // used below is JT_LONG. Widening the members would no longer match W_INT16.
    int16_t nSvrZoneid = 0, nSvrIndex = 0, nFaction = 0, nCountry = 0;
    int32_t nCurrSelPlayer = 0;
    ObjList<stSelectPlayerInfo> stPlayerInfo;
    void SetPropertys() override {
        field("nErrorCode",       JT_INT,   nErrorCode,       W_INT32);
        field("loginsvr_id_type", JT_DWORD, loginsvr_id_type, W_INT32);
        field("fsvrver",          JT_INT,   fsvrver,          W_INT32);
        field("nSvrZoneid",       JT_LONG,  nSvrZoneid,       W_INT16);
        field("nSvrIndex",        JT_LONG,  nSvrIndex,        W_INT16);
        field("nFaction",         JT_LONG,  nFaction,         W_INT16);
        field("nCountry",         JT_LONG,  nCountry,         W_INT16);
        field("nCurrSelPlayer",   JT_INT,   nCurrSelPlayer,   W_INT32);
        // An int32 count comes first, then 94 bytes per character. The fixed fields before it take
        // 24 bytes, so an account with two characters gives 24 + 4 + 2 * 94 = 216 bytes of fields,
        // and an empty one gives 28.
        list("stPlayerInfo", stPlayerInfo, W_INT32, " iCount = %d");
    }
};

// Game-server login reply; no header.
class RLoginNewly : public stRecord<0x01, 0x06> {
public:
    int32_t nErrorCode = 0, svrver = 0;
    int16_t svrzoneid = 0, svrindex = 0, nfaction = 0, ncountry = 0;
    int32_t encodetype = 0;
    // Raw bytes handled as an array and not as text, so a zero among them does not end the value.
    // All 16 belong to the layout, which comes to 8 + 8 + 4 + 16 = 36 bytes of fields.
    uint8_t mkey[16] = {};
    void SetPropertys() override {
        field("nErrorCode", JT_INT,  nErrorCode, W_INT32);
        field("svrver",     JT_INT,  svrver,     W_INT32);
        field("svrzoneid",  JT_LONG, svrzoneid,  W_INT16);
        field("svrindex",   JT_LONG, svrindex,   W_INT16);
        field("nfaction",   JT_LONG, nfaction,   W_INT16);
        field("ncountry",   JT_LONG, ncountry,   W_INT16);
        field("encodetype", JT_INT,  encodetype, W_INT32);
        array("mkey",       JT_BYTE, mkey,       W_BYTE);
    }
};

// Character creation reply; no header.
class RCreateCharacterVO : public stRecord<0x01, 0x2d> {
public:
    // A single byte under a lower-case key, unlike the int32 nErrorCode of the two login replies
    // above. With it, dwUserOnlyId starts 1 + 48 + 100 + 48 = 197 bytes into the fields.
    uint8_t errorcode = 0;
    char szPlayerName[48] = {}, szAccount[100] = {}, szOnlyKeyID[48] = {};
    uint32_t dwUserOnlyId = 0;
    void SetPropertys() override {
        field("errorcode",    JT_BYTE,  errorcode,    W_BYTE);
        field("szPlayerName", JT_CHARS, szPlayerName, W_TEXT);
        field("szAccount",    JT_CHARS, szAccount,    W_TEXT);
        field("szOnlyKeyID",  JT_CHARS, szOnlyKeyID,  W_TEXT);
        field("dwUserOnlyId", JT_DWORD, dwUserOnlyId, W_INT32);
    }

protected:
    // Logs dwUserOnlyId, cast to int to suit the %d format, and leaves the fields as they are.
    void afterRead() override;
};

// Answers SGetSeverTime, whose command code is one lower. The time is a 64-bit value, so the
// record takes 14 + 8 = 22 bytes.
class RGetSeverTime : public stRecord<0x02, 0x15> {
public:
    stHead head_;
    int64_t i64Time = 0;
    void SetPropertys() override {
        head(head_);
        field("i64Time", JT_INT64, i64Time, W_INT64);
    }
};

// Carries two currency amounts in different forms: gold is a nested Value, zhuGold a plain int32.
// By the 43 bytes stated for CSBeautyYouLiInfo, a Value takes 43 - 14 - 5 * 4 - 4 = 5 bytes, so
// zhuGold starts at byte 19.
class RGetCurrency : public stRecord<0x02, 0x49> {
public:
    stHead head_;
    Value gold;
    int32_t zhuGold = 0;
    void SetPropertys() override {
        head(head_);
        object("gold", gold);
        field("zhuGold", JT_INT, zhuGold, W_INT32);
    }
};

// Three int32 values are followed by a 64-bit time, 14 + 3 * 4 + 8 = 34 bytes in all. The time
// must keep its W_INT64 form; reading it as 32 bits would leave four bytes of the message unread.
class RVigorUpdate : public stRecord<0x02, 0x55> {
public:
    stHead head_;
    int32_t nSp = 0, nMaxSp = 0, nAdd = 0;
    int64_t i64NextTime = 0;
    void SetPropertys() override {
        head(head_);
        field("nSp",         JT_INT,   nSp,         W_INT32);
        field("nMaxSp",      JT_INT,   nMaxSp,      W_INT32);
        field("nAdd",        JT_INT,   nAdd,        W_INT32);
        field("i64NextTime", JT_INT64, i64NextTime, W_INT64);
    }
};

// The version is text in a fixed 48-byte field, not a number like fsvrver or svrver in the login
// replies.
class RserverVersion : public stRecord<0x02, 0x56> {
public:
    stHead head_;
    char szVer[48] = {};
    void SetPropertys() override {
        head(head_);
        field("szVer", JT_CHARS, szVer, W_TEXT);
    }
};

// The two face ids differ in width: FaceID is an int32, while dwFirstFaceId is one byte despite
// its prefix. The record is therefore 14 + 4 + 1 = 19 bytes long.
class rPlayHead : public stRecord<0x02, 0xa3> {
public:
    stHead head_;
    int32_t FaceID = 0;
    uint8_t dwFirstFaceId = 0;
    void SetPropertys() override {
        head(head_);
        field("FaceID",        JT_INT,  FaceID,        W_INT32);
        field("dwFirstFaceId", JT_BYTE, dwFirstFaceId, W_BYTE);
    }
};

// Belongs with rsChangeName but has its own command code. Both values are int32, so their order in
// SetPropertys is all that tells them apart on the wire.
class rsChangeNameNeedMoney : public stRecord<0x02, 0xa4> {
public:
    stHead head_;
    int32_t nNeedZhuGold = 0, nTimesChange = 0;
    void SetPropertys() override {
        head(head_);
        field("nNeedZhuGold", JT_INT, nNeedZhuGold, W_INT32);
        field("nTimesChange", JT_INT, nTimesChange, W_INT32);
    }
};

// The time is an unsigned 32-bit value here, while RGetSeverTime carries a 64-bit one; code that
// compares the two has to widen this one first.
class getOpenTime : public stRecord<0x02, 0xa8> {
public:
    stHead head_;
    uint32_t dwOpenSvrTime = 0;
    void SetPropertys() override {
        head(head_);
        field("dwOpenSvrTime", JT_DWORD, dwOpenSvrTime, W_DWORD);
    }
};

// The server's generic error reply.
class RCommonErrorMessages : public stRecord<0x03, 0xfe> {
public:
    stHead head_;
    // Starts at -1 where the other error codes in these records start at 0, so a record that has
    // not been filled is distinct from one that carries code 0.
    int32_t nErrorCode_tip = -1;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
    }

protected:
    // Logs nErrorCode_tip and does nothing else; handling the error is left to whoever receives
    // the record.
    void afterRead() override;
};

// Answers SConversionCode, whose command code is one lower, with nothing but an error code after
// the header.
class RConversionCode : public stRecord<0x09, 0x24> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
    }
};

// Carries the gain, the current and the maximum experience together with the level, so a receiver
// need not add up the values itself. The size is 14 + 4 + 3 * 8 + 4 + 2 * 4 = 54 bytes.
class RExperienceUpdate : public stRecord<0x02, 0x38> {
public:
    stHead head_;
    uint32_t dwOnlyId = 0;
    int64_t i64AddExp = 0, i64NowExp = 0, i64MaxExp = 0;
    uint32_t dwLevel = 0;
    int32_t nPreSp = 0, nSp = 0;
    void SetPropertys() override {
        head(head_);
        field("dwOnlyId",  JT_DWORD, dwOnlyId,  W_DWORD);
        field("i64AddExp", JT_INT64, i64AddExp, W_INT64);
        field("i64NowExp", JT_INT64, i64NowExp, W_INT64);
        field("i64MaxExp", JT_INT64, i64MaxExp, W_INT64);
        field("dwLevel",   JT_DWORD, dwLevel,   W_DWORD);
        // nPreSp goes before nSp, and both are int32, so exchanging the two lines would swap the
        // values without changing the length.
        field("nPreSp",    JT_INT,   nPreSp,    W_INT32);
        field("nSp",       JT_INT,   nSp,       W_INT32);
    }
};
