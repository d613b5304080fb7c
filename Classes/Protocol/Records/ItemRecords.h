// Item, equipment and gem records: the bag and its items, selling, using,
// composing and locking items, gem holes and gems, refining, inheriting,
// devouring and smelting equipment. Most requests share their class and
// command code with the reply of that code, which is why several of them
// carry reply fields (an error code the script normally leaves at 0).
// One line per field, in wire order: JSON key, property type, field, wire.
#pragma once

#include <cstdint>

#include "Protocol/stCmdBase.h"
#include "Protocol/stHead.h"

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
