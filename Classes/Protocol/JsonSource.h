// A JSON value that lives outside the record framework (a script's table),
// read by the record reader in place of a document's value: it answers the
// questions fastjson::FastValue answers, with the conversions of the value
// that the text spelling it would read to (the same functions).
//
// A scalar is held in the value itself (a text as a pointer to its bytes,
// which stay the source's); an object or an array is a handle that its
// source resolves (members by key, elements by index). Values are only
// valid while the source and what it reads stay as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Classes/Protocol/FastJson.h"

class JsonSource;

class SourceValue {
public:
    using Type = fastjson::Node::Type;

    static SourceValue null() { return SourceValue(); }
    static SourceValue boolean(bool b) {
        SourceValue v;
        v.n_.type = Type::Bool;
        v.n_.b = b;
        return v;
    }
    static SourceValue integer(int64_t i) {
        SourceValue v;
        v.n_.type = Type::Int;
        v.n_.i = i;
        return v;
    }
    static SourceValue real(double d) {
        SourceValue v;
        v.n_.type = Type::Real;
        v.n_.d = d;
        return v;
    }
    static SourceValue string(const char* s, uint32_t n) {
        SourceValue v;
        v.n_.type = Type::String;
        v.text_ = s;
        v.n_.len = n;
        return v;
    }
    // An array of `count` elements or an object of `count` members.
    static SourceValue container(bool array, JsonSource* src, uint32_t handle, uint32_t count) {
        SourceValue v;
        v.n_.type = array ? Type::Array : Type::Object;
        v.src_ = src;
        v.n_.first = handle;
        v.n_.count = count;
        return v;
    }

    bool isNull() const { return n_.type == Type::Null; }
    bool isObject() const { return n_.type == Type::Object; }
    bool isArray() const { return n_.type == Type::Array; }
    Type kind() const { return n_.type; }
    unsigned size() const { return isArray() || isObject() ? n_.count : 0; }
    SourceValue operator[](const std::string& key) const;  // null when missing or not an object
    SourceValue operator[](unsigned index) const;          // null when out of range or not an array
    std::vector<std::string> getMemberNames() const;       // in the source's order

    bool toBool(bool& out) const { return fastjson::scalarToBool(n_, out); }
    bool toInt(int& out) const { return fastjson::scalarToInt(n_, out); }
    bool toUInt(unsigned& out) const { return fastjson::scalarToUInt(n_, out); }
    bool toDouble(double& out) const { return fastjson::scalarToDouble(n_, out); }
    bool toText(std::string& out) const {
        switch (n_.type) {
            case Type::Null: out.clear(); return true;
            case Type::Bool: out = n_.b ? "true" : "false"; return true;
            case Type::Int: out = std::to_string(n_.i); return true;
            case Type::Real: out = fastjson::realText(n_.d); return true;
            case Type::String: out.assign(text_, n_.len); return true;
            default: return false;
        }
    }

private:
    fastjson::Node n_;  // containers: `first` is the source's handle
    const char* text_ = nullptr;
    JsonSource* src_ = nullptr;
};

class JsonSource {
public:
    virtual ~JsonSource() = default;
    virtual SourceValue member(uint32_t handle, const std::string& key) = 0;
    virtual SourceValue element(uint32_t handle, unsigned index) = 0;
    virtual std::vector<std::string> memberNames(uint32_t handle) = 0;
};

inline SourceValue SourceValue::operator[](const std::string& key) const {
    return isObject() ? src_->member(n_.first, key) : SourceValue();
}
inline SourceValue SourceValue::operator[](unsigned index) const {
    return isArray() && index < n_.count ? src_->element(n_.first, index) : SourceValue();
}
inline std::vector<std::string> SourceValue::getMemberNames() const {
    return isObject() ? src_->memberNames(n_.first) : std::vector<std::string>();
}
