// Item, equipment and gem records: the bag and its items, selling, using,
// composing and locking items, gem holes and gems, refining, inheriting,
// devouring and smelting equipment. Most requests share their class and
// command code with the reply of that code, which is why several of them
// carry reply fields (an error code the script normally leaves at 0).
// One line per field, in wire order: JSON key, property type, field, wire.
#pragma once

#include <cstdint>

#include "Classes/Protocol/stCmdBase.h"
#include "Classes/Protocol/stHead.h"

// ---------------------------------------------------------------- nested

// Where an item lies; travels as its single byte.
class ItemLocationVO : public CJsonSerialize {
public:
    uint8_t btLocation = 0;
    void SetPropertys() override { field("btLocation", JT_BYTE, btLocation, W_BYTE); }
};

// A gem hole of an item (5 bytes).
class HoleUpVO : public CJsonSerialize {
public:
    uint8_t btOpen = 0;
    int32_t nHoleItemID = 0;
    void SetPropertys() override {
        field("btOpen",      JT_BYTE, btOpen,      W_BYTE);
        field("nHoleItemID", JT_INT,  nHoleItemID, W_INT32);
    }
};

// One item of the bag (90 bytes); also the element of a friend's equipment.
// The fixed arrays always travel whole: an attribute the JSON leaves out is
// sent with its defaults (attribute 0, value id 1).
class stItem : public CJsonSerialize {
public:
    int64_t i64ItemID = 0;
    uint32_t dwBaseID = 0;
    ItemLocationVO Location;
    uint32_t dwCount = 0;
    uint8_t btLock = 0, btStrengthenLvl = 0, nQuality = 0;
    AttributeVO QualityUp[4];
    AttributeVO GodUp[2];
    HoleUpVO HoleUp[4];
    int64_t i64UseLimit = 0;
    void SetPropertys() override {
        field("i64ItemID",       JT_INT64, i64ItemID,       W_INT64);
        field("dwBaseID",        JT_DWORD, dwBaseID,        W_DWORD);
        object("Location", Location);
        field("dwCount",         JT_DWORD, dwCount,         W_DWORD);
        field("btLock",          JT_BYTE,  btLock,          W_BYTE);
        field("btStrengthenLvl", JT_BYTE,  btStrengthenLvl, W_BYTE);
        field("nQuality",        JT_BYTE,  nQuality,        W_BYTE);
        objArray("QualityUp", QualityUp);
        objArray("GodUp", GodUp);
        objArray("HoleUp", HoleUp);
        field("i64UseLimit",     JT_INT64, i64UseLimit,     W_INT64);
    }
    void toBuffer(ByteBuffer* buf) { writeWire(buf); }
    bool initStruct(ByteReader* r) { return readWire(r); }
};

// An item sold and how many of it (12 bytes).
class SellItemVO : public CJsonSerialize {
public:
    int64_t i64ID = 0;
    int32_t nCount = 0;
    void SetPropertys() override {
        field("i64ID",  JT_INT64, i64ID,  W_INT64);
        field("nCount", JT_INT,   nCount, W_INT32);
    }
};

// An item and whether to lock it (12 bytes).
class LockItemVO : public CJsonSerialize {
public:
    int64_t i64ItemID = 0;
    int32_t nLock = 0;
    void SetPropertys() override {
        field("i64ItemID", JT_INT64, i64ItemID, W_INT64);
        field("nLock",     JT_INT,   nLock,     W_INT32);
    }
};

// What smelting gave back: its kind and the item (9 bytes).
class newItemVO : public CJsonSerialize {
public:
    uint8_t byType = 0;
    int64_t i64ItemID = 0;
    void SetPropertys() override {
        field("byType",    JT_BYTE,  byType,    W_BYTE);
        field("i64ItemID", JT_INT64, i64ItemID, W_INT64);
    }
};

// ---------------------------------------------------------------- with lists

// The whole bag (request and reply).
class RAllItemsInfo : public stRecord<0x03, 0x03> {
public:
    stHead head_;
    int32_t nOpenCellCount = 0;
    uint32_t nOpenItemCellCount = 0;
    ObjList<stItem> item;
    void SetPropertys() override {
        head(head_);
        field("nOpenCellCount",     JT_INT,   nOpenCellCount,     W_INT32);
        field("nOpenItemCellCount", JT_DWORD, nOpenItemCellCount, W_DWORD);
        list("item", item, W_INT32, "items count = %d");
    }
};

// Items added or changed.
class RUpdateAddsItems : public stRecord<0x03, 0x02> {
public:
    stHead head_;
    ObjList<stItem> item;
    void SetPropertys() override {
        head(head_);
        list("item", item, W_INT32);
    }
};

// Items removed, by id.
class RDeleteItems : public stRecord<0x03, 0x01> {
public:
    stHead head_;
    ObjList<Int64VO> i64ID;
    void SetPropertys() override {
        head(head_);
        list("i64ID", i64ID, W_INT32);
    }
};

// Sells items (request and reply).
class RSSellItemsInfo : public stRecord<0x03, 0x07> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    ObjList<SellItemVO> itemlist;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
        list("itemlist", itemlist, W_INT32);
    }
};

// Smelts equipment (request only). The list is keyed "i64ID" although its
// elements carry "i64ItemID".
class RSRonglianZB : public stRecord<0x03, 0x0d> {
public:
    stHead head_;
    ObjList<ItemVO> i64ID;
    void SetPropertys() override {
        head(head_);
        list("i64ID", i64ID, W_INT32);
    }
};

// What smelting returned (reply only).
class RSRonglianZBBack : public stRecord<0x03, 0x17> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    ObjList<newItemVO> itemSmeltList;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
        list("itemSmeltList", itemSmeltList, W_INT32);
    }
};

// Locks or unlocks equipment (request and reply).
class RSLockZB : public stRecord<0x03, 0x18> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    ObjList<LockItemVO> item;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT, nErrorCode, W_INT32);
        list("item", item, W_INT32);
    }
};

// One piece of equipment devours another (request and reply); both flags
// always travel.
class RSZBTunShi : public stRecord<0x03, 0x15> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    int64_t i64SrcID = 0, i64DestID = 0;
    ByteVO btIsOK[2];
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT,   nErrorCode_tip, W_INT32);
        field("i64SrcID",       JT_INT64, i64SrcID,       W_INT64);
        field("i64DestID",      JT_INT64, i64DestID,      W_INT64);
        objArray("btIsOK", btIsOK);
    }
};

// ---------------------------------------------------------------- header and scalars

// Extends the bag (request and reply).
class RSExtensionPackage : public stRecord<0x03, 0x04> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    int64_t i64ID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT,   nErrorCode_tip, W_INT32);
        field("i64ID",          JT_INT64, i64ID,          W_INT64);
    }
};

// Refreshes the bag (request and reply).
class RSRefreshPackage : public stRecord<0x03, 0x05> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    int64_t i64ID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT,   nErrorCode_tip, W_INT32);
        field("i64ID",          JT_INT64, i64ID,          W_INT64);
    }
};

// Strengthens an item (request and reply).
class RSStronghPackage : public stRecord<0x03, 0x06> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    int64_t i64ID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT,   nErrorCode_tip, W_INT32);
        field("i64ID",          JT_INT64, i64ID,          W_INT64);
    }
};

// Uses items (request and reply).
class RSUseItemsInfo : public stRecord<0x03, 0x08> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    int64_t i64ID = 0;
    int32_t nItemCount = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT,   nErrorCode_tip, W_INT32);
        field("i64ID",          JT_INT64, i64ID,          W_INT64);
        field("nItemCount",     JT_INT,   nItemCount,     W_INT32);
    }
};

// Composes every gem that can be composed (request and reply).
class RSYiJianHeChengBaoShi : public stRecord<0x03, 0x09> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
    }
};

// Composes an item (request and reply).
class RSHeChengPackage : public stRecord<0x03, 0x0a> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    int64_t i64ID = 0;
    int32_t nComposeType = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT,   nErrorCode_tip, W_INT32);
        field("i64ID",          JT_INT64, i64ID,          W_INT64);
        field("nComposeType",   JT_INT,   nComposeType,   W_INT32);
    }
};

// A count of bag expansions (reply only).
class RSKRXXPackage : public stRecord<0x03, 0x0b> {
public:
    stHead head_;
    int32_t nTimes = 0;
    void SetPropertys() override {
        head(head_);
        field("nTimes", JT_INT, nTimes, W_INT32);
    }
};

// Expands the bag (request and reply); the key is spelled so.
class RSKRPackage : public stRecord<0x03, 0x0c> {
public:
    stHead head_;
    int32_t nErroeCode = 0;
    void SetPropertys() override {
        head(head_);
        field("nErroeCode", JT_INT, nErroeCode, W_INT32);
    }
};

// Opens a gem hole (request and reply).
class RSZhuangbeiDaKong : public stRecord<0x03, 0x0e> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    int64_t i64ID = 0;
    int32_t nPosition = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT,   nErrorCode, W_INT32);
        field("i64ID",      JT_INT64, i64ID,      W_INT64);
        field("nPosition",  JT_INT,   nPosition,  W_INT32);
    }
};

// Inlays a gem (request and reply).
class RSZhuangbeiXiangQian : public stRecord<0x03, 0x0f> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    int64_t i64ItemID = 0, i64StoneID = 0;
    int32_t nPosition = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT,   nErrorCode, W_INT32);
        field("i64ItemID",  JT_INT64, i64ItemID,  W_INT64);
        field("i64StoneID", JT_INT64, i64StoneID, W_INT64);
        field("nPosition",  JT_INT,   nPosition,  W_INT32);
    }
};

// Takes a gem out (request and reply).
class RSBaoshiXiexia : public stRecord<0x03, 0x11> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    int64_t i64ID = 0;
    int32_t nPosition = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT,   nErrorCode, W_INT32);
        field("i64ID",      JT_INT64, i64ID,      W_INT64);
        field("nPosition",  JT_INT,   nPosition,  W_INT32);
    }
};

// Inlays gems in every open hole at once (request and reply).
class RSYijianXQ : public stRecord<0x03, 0x12> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    int64_t i64ID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT,   nErrorCode, W_INT32);
        field("i64ID",      JT_INT64, i64ID,      W_INT64);
    }
};

// Refines equipment (request and reply).
class RSZBCuilian : public stRecord<0x03, 0x13> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    int64_t i64ID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT,   nErrorCode_tip, W_INT32);
        field("i64ID",          JT_INT64, i64ID,          W_INT64);
    }
};

// One piece of equipment inherits from another (request and reply).
class RSZBChuangCheng : public stRecord<0x03, 0x14> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    int64_t i64SrcID = 0;
    int64_t i64DestID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT,   nErrorCode_tip, W_INT32);
        field("i64SrcID",       JT_INT64, i64SrcID,       W_INT64);
        field("i64DestID",      JT_INT64, i64DestID,      W_INT64);
    }
};

// Takes every gem out at once (request and reply).
class RSYJXXBasohi : public stRecord<0x03, 0x16> {
public:
    stHead head_;
    int32_t nErrorCode = 0;
    int64_t i64ID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode", JT_INT,   nErrorCode, W_INT32);
        field("i64ID",      JT_INT64, i64ID,      W_INT64);
    }
};

// Composes equipment from a material (request and reply).
class RSHCGoodsZB : public stRecord<0x03, 0x19> {
public:
    stHead head_;
    int32_t nErrorCode_tip = 0;
    int32_t nMaterialID = 0;
    void SetPropertys() override {
        head(head_);
        field("nErrorCode_tip", JT_INT, nErrorCode_tip, W_INT32);
        field("nMaterialID",    JT_INT, nMaterialID,    W_INT32);
    }
};

// Strengthening points (reply only).
class SStrongZBPoints : public stRecord<0x02, 0xa9> {
public:
    stHead head_;
    int32_t nStrengthPoint = 0;
    void SetPropertys() override {
        head(head_);
        field("nStrengthPoint", JT_INT, nStrengthPoint, W_INT32);
    }
};

// Smelting points (reply only).
class SRongLianZBPoints : public stRecord<0x02, 0xaa> {
public:
    stHead head_;
    int32_t nSmeltPoint = 0;
    void SetPropertys() override {
        head(head_);
        field("nSmeltPoint", JT_INT, nSmeltPoint, W_INT32);
    }
};
