// What a record's JSON content looks like value by value, for writers other
// than the JSON text writer (a script table, say).
//
// CJsonSerialize::emitJson walks a record's registry in key order and calls
// these in the order the JSON text writer writes its bytes, with the same
// values: each text already converted to UTF-8, 64-bit values as the decimal
// text the JSON carries, a real as the double the text spells (NaN as null,
// as the text writer writes it). Objects and arrays announce their member
// count. Main thread only, like the records.
#pragma once

#include <cstddef>
#include <string>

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

    virtual void beginObject(size_t members) = 0;
    virtual void key(const std::string& name) = 0;    // then the member's value
    virtual void endObject() = 0;
    virtual void beginArray(size_t elements) = 0;
    virtual void endArray() = 0;
};
