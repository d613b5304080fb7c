// The one JSON writer interface: what a JSON value looks like value by
// value. Its writers: the JSON text (JsonText), a document (DocumentOut), a
// script table (LuaTables).
//
// CJsonSerialize::emitJson walks a record's registry in key order and calls
// these in the order the JSON text writer writes its bytes, with the same
// values: each text already converted to UTF-8, 64-bit values as the decimal
// text the JSON carries, a real as the double the text spells (NaN as null,
// as the text writer writes it). Objects and arrays announce their member
// count. Main thread only, like the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class JsonOut {
public:
    virtual ~JsonOut() = default;

    virtual void null() = 0;
    virtual void boolean(bool b) = 0;
    virtual void integer(long long v) = 0;            // every integer up to 32 bits
    virtual void unsignedInteger(unsigned long long v) = 0;
    virtual void int64Text(long long v) = 0;          // "%lld" as a JSON string
    virtual void real(double d) = 0;                  // never NaN
    virtual void text(const char* utf8, size_t n) = 0;
    // n elements of the open array, all signed (integer) or all unsigned
    // (unsignedInteger): a fixed array of a record in one call.
    virtual void integers(const long long* v, size_t n, bool isUnsigned);

    virtual void beginObject(size_t members) = 0;
    virtual void key(const std::string& name) = 0;    // then the member's value
    virtual void endObject() = 0;
    virtual void beginArray(size_t elements) = 0;
    virtual void endArray() = 0;
};

// The JSON text writer: compact, in the record text's forms (jsoncpp's
// number forms and escapes, bytes above 0x7F as they are), appended to a
// string the caller holds. A record's Serialize writes the same bytes.
class JsonText : public JsonOut {
public:
    explicit JsonText(std::string& out) : out_(out) {}
    void null() override;
    void boolean(bool b) override;
    void integer(long long v) override;
    void unsignedInteger(unsigned long long v) override;
    void int64Text(long long v) override;
    void real(double d) override;
    void text(const char* utf8, size_t n) override;
    void beginObject(size_t members) override;
    void key(const std::string& name) override;
    void endObject() override;
    void beginArray(size_t elements) override;
    void endArray() override;

private:
    template <class F>
    void write(F f);
    std::string& out_;
    bool needSep_ = false;
};

namespace fastjson {

class Document;

// Node `index` of a document (the root by default) into a writer, members in
// document order; an index past the nodes is null.
void emit(const Document& d, JsonOut& out, uint32_t index = 0);

// A writer that builds a document: what is written becomes its nodes (the
// first value written is the root), 64-bit texts as strings.
class DocumentOut : public JsonOut {
public:
    explicit DocumentOut(Document& d);
    void null() override;
    void boolean(bool b) override;
    void integer(long long v) override;
    void unsignedInteger(unsigned long long v) override;
    void int64Text(long long v) override;
    void real(double d) override;
    void text(const char* utf8, size_t n) override;
    void beginObject(size_t members) override;
    void key(const std::string& name) override;
    void endObject() override;
    void beginArray(size_t elements) override;
    void endArray() override;

private:
    uint32_t value(int type);
    void close();
    Document& d_;
    struct Open {
        uint32_t node;
        std::vector<uint32_t> children;
    };
    std::vector<Open> open_;
    std::string key_;
    bool hasKey_ = false;
};

}  // namespace fastjson
