// What the record framework's own files share (CJsonSerialize.cpp: the
// registration; RecordWire.cpp: the layout walk, reading and writing;
// RecordJsonOut.cpp and RecordJsonIn.cpp: JSON out and in). Not for use
// outside Classes/Protocol/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Classes/Protocol/CJsonSerialize.h"
#include "engine/core/Log.h"

// One registered property; the field lies `off` bytes from the record's base.
struct CJsonSerialize::Prop {
    std::string name;
    std::string quotedKey;  // "name": as the writer puts it
    CJsonType type = JsonType::Int;
    CJsonType elemType = JsonType::Int;
    int count = 0;
    int size = 0;
    int width = 0;
    ptrdiff_t off = 0;
    const ContainerOps* ops = nullptr;
    std::vector<ptrdiff_t> elems;  // JT_OBJARRAY elements
};

// One wire step, with offsets in place of addresses.
struct CJsonSerialize::StepDef {
    Step::Kind kind = Step::Scalar;
    const char* key = nullptr;
    WireType wire = WireType::None;
    ptrdiff_t off = 0;
    int width = 0;
    bool isSigned = false;
    int count = 0;
    ptrdiff_t nestedOff = 0;
    std::vector<ptrdiff_t> elems;
    const ContainerOps* ops = nullptr;
    WireType elemWire = WireType::None;
    const char* countLog = nullptr;
    long long constant = 0;
    bool sendText = true;
};

struct CJsonSerialize::Layout {
    std::vector<Prop> props;     // registration order
    std::vector<StepDef> steps;  // wire order
    size_t requestEnd = static_cast<size_t>(-1);  // steps a request sends
    std::vector<size_t> order;   // props in the order of their JSON keys; a
                                 // later registration of a key replaces an earlier
};

namespace recorddetail {

inline long long loadInt(const void* addr, int width, bool isSigned) {
    switch (width) {
        case 1: {
            uint8_t v;
            std::memcpy(&v, addr, 1);
            return isSigned ? static_cast<int8_t>(v) : v;
        }
        case 2: {
            uint16_t v;
            std::memcpy(&v, addr, 2);
            return isSigned ? static_cast<int16_t>(v) : v;
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, addr, 4);
            return isSigned ? static_cast<int32_t>(v) : static_cast<long long>(v);
        }
        case 8: {
            uint64_t v;
            std::memcpy(&v, addr, 8);
            return static_cast<long long>(v);
        }
        default:
            return 0;
    }
}

// Stores the low-order bytes of v at the field's own width.
inline void storeInt(void* addr, int width, long long v) {
    switch (width) {
        case 1: {
            uint8_t t = static_cast<uint8_t>(v);
            std::memcpy(addr, &t, 1);
            break;
        }
        case 2: {
            uint16_t t = static_cast<uint16_t>(v);
            std::memcpy(addr, &t, 2);
            break;
        }
        case 4: {
            uint32_t t = static_cast<uint32_t>(v);
            std::memcpy(addr, &t, 4);
            break;
        }
        case 8: {
            uint64_t t = static_cast<uint64_t>(v);
            std::memcpy(addr, &t, 8);
            break;
        }
        default:
            break;
    }
}

inline std::string int64Text(long long v) {
    eng::logDebug("ConvertValue_convertChar");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", v);
    return buf;
}

inline CJsonSerialize* nestedAt(char* base, ptrdiff_t off) { return reinterpret_cast<CJsonSerialize*>(base + off); }

// Container/element pairs that convert (the others write "" and read nothing).
inline bool listElemSupported(CJsonSerialize::CJsonType type, CJsonSerialize::CJsonType elem) {
    using C = CJsonSerialize;
    switch (elem) {
        case C::JT_BOOL:
            return type == C::JT_LIST;
        case C::JT_INT:
        case C::JT_UINT:
        case C::JT_DWORD:
        case C::JT_LONG:
        case C::JT_CHARS:
        case C::JT_INT64:
        case C::JT_UINT64:
        case C::JT_OBJECT:
            return true;
        default:
            return false;
    }
}

inline bool arrayElemSupported(CJsonSerialize::CJsonType elem) {
    using C = CJsonSerialize;
    switch (elem) {
        case C::JT_INT:
        case C::JT_DWORD:
        case C::JT_LONG:
        case C::JT_BYTE:
        case C::JT_SHORT:
        case C::JT_FLOAT:
        case C::JT_DOUBLE:
        case C::JT_INT64:
        case C::JT_UINT64:
            return true;
        default:
            return false;
    }
}

// Keys are written as jsoncpp writes them (escaped the same way as values).
std::string quoted(const std::string& s);

}  // namespace recorddetail
