// The 12-byte packet header and the small records that many messages share.
//
// The header on the wire always carries the only id, hash key and server id
// of the WireSession it is written with, whatever a script's "head" object
// held; reading a reply header keeps its values in the record and reports
// them to the caller of the read (CJsonSerialize::readWire), which gives
// them to the session. Nothing here touches the session globals.
// Main thread only.
#pragma once

#include <cstdint>

#include "Classes/Protocol/CJsonSerialize.h"

class stHead : public CJsonSerialize {
public:
    uint32_t dwOnlyID = 0;
    uint32_t dwHashKey = 0xFFFFFFFFu;
    int32_t serverID = 0;

    void SetPropertys() override {
        field("dwOnlyID", JT_DWORD, dwOnlyID, W_DWORD);
        field("dwHashKey", JT_DWORD, dwHashKey, W_DWORD);
        field("serverID", JT_INT, serverID, W_INT32);
    }

    // Takes the session's values into the fields, then writes them.
    void toBuffer(ByteBuffer* buf, const WireSession& session);
    // Reads the three fields; false (fields untouched) when cut short.
    bool initStruct(ByteReader* r);
    WireSession values() const { return WireSession{dwOnlyID, dwHashKey, serverID}; }

protected:
    void writeNested(ByteBuffer* buf, const WireSession& session) override { toBuffer(buf, session); }
    bool readNested(ByteReader* r, HeaderSeen* header) override {
        if (!initStruct(r)) return false;
        if (header) header->seen(values());
        return true;
    }
};

class Value : public CJsonSerialize {
public:
    uint8_t btID = 1;
    int32_t nValue = 0;
    void SetPropertys() override {
        field("btID", JT_BYTE, btID, W_BYTE);
        field("nValue", JT_INT, nValue, W_INT32);
    }
    void toBuffer(ByteBuffer* buf) { writeWire(buf); }
    bool initStruct(ByteReader* r) { return readWire(r); }
};

class IntVO : public CJsonSerialize {
public:
    int32_t nValue = 0;
    void SetPropertys() override { field("nValue", JT_INT, nValue, W_INT32); }
};

// A separate class with the same content as IntVO (both names are used).
class intVO : public IntVO {};

class Int64VO : public CJsonSerialize {
public:
    int64_t i64Value = 0;
    void SetPropertys() override { field("i64Value", JT_INT64, i64Value, W_INT64); }
};

class ByteVO : public CJsonSerialize {
public:
    uint8_t btValue = 0;
    void SetPropertys() override { field("btValue", JT_BYTE, btValue, W_BYTE); }
};

class ItemVO : public CJsonSerialize {
public:
    int64_t i64ItemID = 0;
    void SetPropertys() override { field("i64ItemID", JT_INT64, i64ItemID, W_INT64); }
};

class GiveSpOneVO : public CJsonSerialize {
public:
    uint32_t nOnlyID = 0;
    uint32_t nTime = 0;
    void SetPropertys() override {
        field("nOnlyID", JT_DWORD, nOnlyID, W_DWORD);
        field("nTime", JT_DWORD, nTime, W_DWORD);
    }
};

class AttributeVO : public CJsonSerialize {
public:
    int16_t btAttributeID = 0;
    Value value;
    void SetPropertys() override {
        field("btAttributeID", JT_LONG, btAttributeID, W_INT16);
        object("value", value);
    }
};

// The same fields as AttributeVO, a separate class.
class equipAttributeVO : public AttributeVO {};
