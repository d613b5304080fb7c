// A JSON value that lives outside the record framework (a script's table),
// read by the record reader in place of a document's value: it answers the
// questions fastjson::FastValue answers, with the conversions of the value
// that the text spelling it would read to (the same functions).
//
// A scalar is held in the value itself (a text as a pointer to its bytes,
// which stay the source's); an object or an array is a handle that its
// source resolves (members by key, elements by index). A value is three
// words, so the reader copies it freely. Values are only
// valid while the source and what it reads stay as they are.
#pragma once

#include <climits>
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
        v.type_ = Type::Bool;
        v.b_ = b;
        return v;
    }
    static SourceValue integer(int64_t i) {
        SourceValue v;
        v.type_ = Type::Int;
        v.i_ = i;
        return v;
    }
    static SourceValue real(double d) {
        SourceValue v;
        v.type_ = Type::Real;
        v.d_ = d;
        return v;
    }
    static SourceValue string(const char* s, uint32_t n) {
        SourceValue v;
        v.type_ = Type::String;
        v.text_ = s;
        v.len_ = n;
        return v;
    }
    // An array of `count` elements or an object of `count` members.
    static SourceValue container(bool array, JsonSource* src, uint32_t handle, uint32_t count) {
        SourceValue v;
        v.type_ = array ? Type::Array : Type::Object;
        v.src_ = src;
        v.handle_ = handle;
        v.len_ = count;
        return v;
    }

    bool isNull() const { return type_ == Type::Null; }
    bool isObject() const { return type_ == Type::Object; }
    bool isArray() const { return type_ == Type::Array; }
    Type kind() const { return type_; }
    unsigned size() const { return isArray() || isObject() ? len_ : 0; }
    SourceValue operator[](const std::string& key) const;  // null when missing or not an object
    SourceValue operator[](unsigned index) const;          // null when out of range or not an array
    std::vector<std::string> getMemberNames() const;       // in the source's order

    // An integer, the common case, is converted in place; the rest as a
    // document's node is.
    bool toBool(bool& out) const { return fastjson::scalarToBool(node(), out); }
    bool toInt(int& out) const {
        if (type_ != Type::Int) return fastjson::scalarToInt(node(), out);
        if (i_ < INT_MIN || i_ > INT_MAX) return false;
        out = static_cast<int>(i_);
        return true;
    }
    bool toUInt(unsigned& out) const {
        if (type_ != Type::Int) return fastjson::scalarToUInt(node(), out);
        if (i_ < 0 || i_ > static_cast<int64_t>(UINT_MAX)) return false;
        out = static_cast<unsigned>(i_);
        return true;
    }
    bool toDouble(double& out) const { return fastjson::scalarToDouble(node(), out); }
    bool toText(std::string& out) const {
        switch (type_) {
            case Type::Null: out.clear(); return true;
            case Type::Bool: out = b_ ? "true" : "false"; return true;
            case Type::Int: out = std::to_string(i_); return true;
            case Type::Real: out = fastjson::realText(d_); return true;
            case Type::String: out.assign(text_, len_); return true;
            default: return false;
        }
    }
    // A string's bytes, as they are (no copy); false for any other value.
    bool textBytes(const char*& p, size_t& n) const {
        if (type_ != Type::String) return false;
        p = text_;
        n = len_;
        return true;
    }

private:
    // The scalar as a document's node, for the conversions they share.
    fastjson::Node node() const {
        fastjson::Node n;
        n.type = type_;
        n.b = b_;
        if (type_ == Type::Int) n.i = i_;
        if (type_ == Type::Real) n.d = d_;
        return n;
    }

    // Kept small: values are passed and copied by the reader freely.
    Type type_ = Type::Null;
    bool b_ = false;
    uint32_t len_ = 0;  // a string's bytes, a container's count
    union {
        int64_t i_ = 0;
        double d_;
        const char* text_;
        uint32_t handle_;  // containers: the source's handle
    };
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
    return isObject() ? src_->member(handle_, key) : SourceValue();
}
inline SourceValue SourceValue::operator[](unsigned index) const {
    return isArray() && index < len_ ? src_->element(handle_, index) : SourceValue();
}
inline std::vector<std::string> SourceValue::getMemberNames() const {
    return isObject() ? src_->memberNames(handle_) : std::vector<std::string>();
}
