// Base of every protocol record.
//
// A record declares its fields once, in wire order, in SetPropertys(): each
// declaration registers the JSON property (key, type, field address, field
// width) and, when the field travels on the wire, one step of the record's
// binary layout. Serialize/DeSerialize walk the JSON registry; writeWire and
// readWire walk the layout. The irregular records (a constant trailing int, a
// length before a text, a header read but not registered) use a few explicit
// extra declarations.
//
// Records are registered lazily on first use and hold the addresses of their
// own fields, so they are never copied or moved. Main thread only.
// No exceptions leave this class: JSON that cannot be converted makes
// DeSerialize return false and leaves the record untouched.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <list>
#include <string>
#include <type_traits>
#include <vector>

class ByteBuffer;
class ByteReader;

// Wire encodings of the catalogue tables (all little-endian).
enum WireType {
    W_NONE = 0,
    W_BYTE,   // 1 byte: the low byte of the field
    W_BOOL,   // 1 byte: 1 when the field is non-zero, else 0
    W_INT16,  // 2 bytes, signed
    W_INT32,  // 4 bytes, signed
    W_DWORD,  // 4 bytes, unsigned
    W_INT64,  // 8 bytes, signed
    W_TEXT,   // the char field's full width (or an explicit narrower width)
};

class CJsonSerialize {
public:
    enum CJsonType {
        JT_BOOL = 1,
        JT_INT = 2,
        JT_UINT = 3,
        JT_DWORD = 4,
        JT_LONG = 5,
        JT_BYTE = 6,
        JT_SHORT = 7,
        JT_CHARS = 8,
        JT_FLOAT = 9,
        JT_DOUBLE = 10,
        JT_INT64 = 11,
        JT_UINT64 = 12,
        JT_STRING = 13,
        JT_OBJECT = 14,
        JT_VECTOR = 15,
        JT_LIST = 16,
        JT_ARRAY = 17,
        JT_OBJARRAY = 18,
        JT_UINT64NUM = 19,
    };

    // Type-erased operations on a std::vector / std::list property.
    struct ContainerOps;

    CJsonSerialize() = default;
    virtual ~CJsonSerialize() = default;
    CJsonSerialize(const CJsonSerialize&) = delete;
    CJsonSerialize& operator=(const CJsonSerialize&) = delete;

    virtual void SetPropertys() = 0;
    // New element record for the object-container property `name`, or null.
    // The default serves every container declared with list().
    virtual CJsonSerialize* GenerateJsonObjForDeSerialize(const std::string& name);

    // Compact JSON text with a final newline; bytes above 0x7F pass unchanged
    // (reply texts are GBK until they are converted for the scripts).
    std::string Serialize();
    // False when the text is not JSON, the root is not an object, or a value
    // cannot be converted to its field; the record is then left untouched.
    bool DeSerialize(const char* text);
    Json::Value DoSerialize();
    bool DoDeSerialize(Json::Value& value);

    // Appends the record's wire layout to `buf`.
    void writeWire(ByteBuffer* buf);
    // Reads the record's wire layout; false when the bytes run out or a
    // count/length passes what is left (the reader is then marked failed).
    bool readWire(ByteReader* r);

    static std::string JsonValueToString(const Json::Value& value);
    // Parses text as the record reader does; false on any parse error.
    static bool ParseJson(const char* begin, const char* end, Json::Value& out);

    template <class Container>
    static void release(Container& c) {
        for (auto* e : c) delete e;
        c.clear();
    }

    // Raw registration: width is the field's size in bytes (element size for
    // arrays). The declaration helpers below fill it from the field's type.
    void SetProperty(std::string name, CJsonType type, void* addr, CJsonType elemType, int count, int size,
                     int width = 0, const ContainerOps* ops = nullptr);

protected:
    // ---- declarations used by SetPropertys, one per table row ----

    // Scalar or text property that also travels on the wire (W_NONE: JSON only).
    template <class T>
    void field(const char* key, CJsonType type, T& f, WireType wire = W_NONE, int textWidth = 0) {
        SetProperty(key, type, &f, JT_INT, 0, 0, static_cast<int>(sizeof(T)));
        if (wire != W_NONE) addStep(wire, &f, static_cast<int>(sizeof(T)), std::is_signed<base_t<T>>::value, textWidth);
    }
    // JSON-only property.
    template <class T>
    void jsonOnly(const char* key, CJsonType type, T& f) {
        field(key, type, f, W_NONE);
    }
    // Wire-only field (a value the protocol carries but the JSON does not).
    template <class T>
    void wireOnly(T& f, WireType wire) {
        addStep(wire, &f, static_cast<int>(sizeof(T)), std::is_signed<base_t<T>>::value, 0);
    }
    // A constant written into requests; on reading, the bytes are skipped.
    void writeConst(WireType wire, long long value);
    // Nested record registered under `key` and written in place.
    void object(const char* key, CJsonSerialize& nested);
    // The packet header: the "head" property, written from and read into the
    // session (see stHead).
    void head(CJsonSerialize& h);
    // The header on the wire only (records that do not register it).
    void headWireOnly(CJsonSerialize& h);
    // Fixed array of scalars, each element written with `wire`.
    template <class T, size_t N>
    void array(const char* key, CJsonType elemType, T (&a)[N], WireType wire = W_NONE) {
        SetProperty(key, JT_ARRAY, a, elemType, static_cast<int>(N), 0, static_cast<int>(sizeof(T)));
        if (wire != W_NONE) addArrayStep(wire, a, static_cast<int>(sizeof(T)), std::is_signed<T>::value, static_cast<int>(N));
    }
    // Fixed array of nested records, written in place one after another.
    template <class T, size_t N>
    void objArray(const char* key, T (&a)[N]) {
        static_assert(std::is_base_of<CJsonSerialize, T>::value, "objArray needs records");
        std::vector<CJsonSerialize*> elems;
        for (auto& e : a) elems.push_back(&e);
        SetProperty(key, JT_OBJARRAY, a, JT_OBJECT, static_cast<int>(N), static_cast<int>(sizeof(T)));
        objElems.back() = elems;
        addObjArrayStep(elems);
    }
    // std::vector / std::list of record pointers (owned: see ObjList),
    // preceded on the wire by an element count of encoding `countWire`
    // (W_NONE: JSON only). `countLog` is logged with the count when read.
    template <class C>
    void list(const char* key, C& c, WireType countWire, const char* countLog = nullptr);
    // std::vector / std::list of scalars, each element written with `wire`.
    template <class C>
    void scalarList(const char* key, CJsonType elemType, C& c, WireType countWire, WireType wire);
    // Text preceded by its length (int32) on the wire. Reading stores at most
    // the field's width and fails when the length passes the bytes left;
    // writing sends the text up to its NUL.
    // With sendText false a request writes only a zero length.
    template <size_t N>
    void lengthText(const char* key, char (&f)[N], bool sendText = true) {
        SetProperty(key, JT_CHARS, f, JT_INT, 0, 0, static_cast<int>(N));
        addLengthTextStep(f, static_cast<int>(N), sendText);
    }

    // How a nested record travels inside another; the header overrides
    // these to take its values from, and give them to, the session.
    virtual void writeNested(ByteBuffer* buf) { writeWire(buf); }
    virtual bool readNested(ByteReader* r) { return readWire(r); }

    // Called after readWire has read every step (record-specific log lines).
    virtual void afterRead() {}

private:
    template <class T>
    using base_t = typename std::remove_cv<typename std::remove_all_extents<T>::type>::type;

    struct Step {
        enum Kind { Scalar, Text, Nested, Array, ObjArray, Container, Const, LengthText };
        Kind kind = Scalar;
        WireType wire = W_NONE;
        void* addr = nullptr;
        int width = 0;  // field width, or element width for arrays
        bool isSigned = false;
        int count = 0;
        CJsonSerialize* nested = nullptr;
        std::vector<CJsonSerialize*> elems;
        const ContainerOps* ops = nullptr;
        WireType elemWire = W_NONE;
        const char* countLog = nullptr;
        long long constant = 0;
        bool sendText = true;
    };
    void addStep(WireType wire, void* addr, int width, bool isSigned, int textWidth);
    void addArrayStep(WireType wire, void* addr, int elemWidth, bool isSigned, int count);
    void addObjArrayStep(const std::vector<CJsonSerialize*>& elems);
    void addLengthTextStep(char* f, int width, bool sendText);
    void addContainerStep(void* c, const ContainerOps* ops, WireType countWire, WireType elemWire, const char* countLog);
    void ensureRegistered();
    // One pass over the JSON: with apply false only checks the conversions
    // (throws on failure), with apply true stores.
    void deserializeInto(const Json::Value& value, bool apply);

    bool registered_ = false;
    std::vector<std::string> names;
    std::vector<void*> fields;
    std::vector<CJsonType> types;
    std::vector<CJsonType> elemTypes;
    std::vector<int> counts;
    std::vector<int> sizes;
    std::vector<int> widths;
    std::vector<const ContainerOps*> ops;
    std::vector<std::vector<CJsonSerialize*>> objElems;  // JT_OBJARRAY elements
    std::vector<Step> steps;

public:
    // Implementation detail shared with the container templates below.
    struct ContainerOps {
        virtual ~ContainerOps() = default;
        virtual size_t size(const void* c) const = 0;
        virtual Json::Value toJson(void* c, CJsonType elemType) const = 0;
        // Scalar containers: appends the JSON array's elements (apply) or only
        // checks them; throws on a conversion failure.
        virtual void fromJson(void*, CJsonType, const Json::Value&, bool) const {}
        // Object containers: takes ownership of `e`; false (and `e` deleted)
        // when it is not of the element type.
        virtual bool append(void*, CJsonSerialize* e) const {
            delete e;
            return false;
        }
        virtual void write(void* c, ByteBuffer* b, WireType elemWire) const = 0;
        // Reads one element and appends it; false when the bytes ran out.
        virtual bool readOne(void* c, ByteReader* r, WireType elemWire) const = 0;
        virtual CJsonSerialize* create() const { return nullptr; }
        virtual bool holdsObjects() const { return false; }
    };

    // Element conversions shared by containers and fixed arrays.
    static Json::Value scalarToJson(CJsonType elemType, long long v);
    static long long scalarFromJson(CJsonType elemType, const Json::Value& v);  // throws
    static void writeScalar(ByteBuffer* b, WireType wire, long long v);
    static long long readScalar(ByteReader* r, WireType wire);
};

// Owning containers of element records: their destructor destroys the
// elements before the container itself.
template <class T>
struct ObjList : std::list<T*> {
    ObjList() = default;
    ObjList(const ObjList&) = delete;
    ObjList& operator=(const ObjList&) = delete;
    ~ObjList() { CJsonSerialize::release(*this); }
};
template <class T>
struct ObjVector : std::vector<T*> {
    ObjVector() = default;
    ObjVector(const ObjVector&) = delete;
    ObjVector& operator=(const ObjVector&) = delete;
    ~ObjVector() { CJsonSerialize::release(*this); }
};

namespace jsdetail {

template <class C>
struct IsList : std::false_type {};
template <class T>
struct IsList<ObjList<T>> : std::true_type {};
template <class T, class A>
struct IsList<std::list<T, A>> : std::true_type {};

template <class C>
struct ObjectContainerOps : CJsonSerialize::ContainerOps {
    using Elem = typename std::remove_pointer<typename C::value_type>::type;
    static const ObjectContainerOps& instance() {
        static ObjectContainerOps ops;
        return ops;
    }
    size_t size(const void* c) const override { return static_cast<const C*>(c)->size(); }
    Json::Value toJson(void* c, CJsonSerialize::CJsonType) const override {
        Json::Value out;
        for (auto* e : *static_cast<C*>(c)) out.append(e->DoSerialize());
        return out;  // null when empty
    }
    bool append(void* c, CJsonSerialize* e) const override {
        auto* typed = dynamic_cast<Elem*>(e);
        if (!typed) {
            delete e;
            return false;
        }
        static_cast<C*>(c)->push_back(typed);
        return true;
    }
    void write(void* c, ByteBuffer* b, WireType) const override {
        for (auto* e : *static_cast<C*>(c)) e->writeWire(b);
    }
    bool readOne(void* c, ByteReader* r, WireType) const override {
        auto* e = new Elem();
        if (!e->readWire(r)) {
            delete e;
            return false;
        }
        static_cast<C*>(c)->push_back(e);
        return true;
    }
    CJsonSerialize* create() const override { return new Elem(); }
    bool holdsObjects() const override { return true; }
};

template <class C>
struct ScalarContainerOps : CJsonSerialize::ContainerOps {
    using Elem = typename C::value_type;
    static const ScalarContainerOps& instance() {
        static ScalarContainerOps ops;
        return ops;
    }
    size_t size(const void* c) const override { return static_cast<const C*>(c)->size(); }
    Json::Value toJson(void* c, CJsonSerialize::CJsonType elemType) const override {
        Json::Value out;
        for (const auto& e : *static_cast<C*>(c))
            out.append(CJsonSerialize::scalarToJson(elemType, static_cast<long long>(e)));
        return out;
    }
    void fromJson(void* c, CJsonSerialize::CJsonType elemType, const Json::Value& arr, bool apply) const override {
        for (Json::ArrayIndex i = 0; i < arr.size(); ++i) {
            long long v = CJsonSerialize::scalarFromJson(elemType, arr[i]);
            if (apply) static_cast<C*>(c)->push_back(static_cast<Elem>(v));
        }
    }
    void write(void* c, ByteBuffer* b, WireType wire) const override {
        for (const auto& e : *static_cast<C*>(c)) CJsonSerialize::writeScalar(b, wire, static_cast<long long>(e));
    }
    bool readOne(void* c, ByteReader* r, WireType wire) const override;
};

}  // namespace jsdetail

template <class C>
void CJsonSerialize::list(const char* key, C& c, WireType countWire, const char* countLog) {
    const ContainerOps* o = &jsdetail::ObjectContainerOps<C>::instance();
    SetProperty(key, jsdetail::IsList<C>::value ? JT_LIST : JT_VECTOR, &c, JT_OBJECT, 0, 0, 0, o);
    if (countWire != W_NONE) addContainerStep(&c, o, countWire, W_NONE, countLog);
}

template <class C>
void CJsonSerialize::scalarList(const char* key, CJsonType elemType, C& c, WireType countWire, WireType wire) {
    const ContainerOps* o = &jsdetail::ScalarContainerOps<C>::instance();
    SetProperty(key, jsdetail::IsList<C>::value ? JT_LIST : JT_VECTOR, &c, elemType, 0, 0,
                static_cast<int>(sizeof(typename C::value_type)), o);
    if (countWire != W_NONE) addContainerStep(&c, o, countWire, wire, nullptr);
}

template <class C>
bool jsdetail::ScalarContainerOps<C>::readOne(void* c, ByteReader* r, WireType wire) const {
    long long v = CJsonSerialize::readScalar(r, wire);
    static_cast<C*>(c)->push_back(static_cast<Elem>(v));
    return true;
}
