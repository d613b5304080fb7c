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
// DeSerialize return false (readJson says why) and leaves the record
// untouched. Writing and reading never touch the session globals: a header
// is written from the WireSession passed in, and reading reports the values
// of the last header read to the caller.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <type_traits>
#include <vector>

#include "Classes/Protocol/FastJson.h"
#include "Classes/Protocol/WireSession.h"
#include "Classes/Protocol/WireStatus.h"

class ByteBuffer;
class ByteReader;
class JsonOut;
class SourceValue;

// Wire encodings of the catalogue tables (all little-endian).
enum class WireType : unsigned char {
    None = 0,
    Byte,   // 1 byte: the low byte of the field
    Bool,   // 1 byte: 1 when the field is non-zero, else 0
    Int16,  // 2 bytes, signed (a 32-bit field sends its low half)
    Int32,  // 4 bytes, signed
    Dword,  // 4 bytes, unsigned
    Int64,  // 8 bytes, signed
    Text,   // the char field's full width (or an explicit narrower width)
};

// Property types. The codes are those the JSON registry stores.
enum class JsonType : int {
    Bool = 1, Int, UInt, Dword, Long, Byte, Short, Chars, Float, Double,
    Int64, UInt64, String, Object, Vector, List, Array, ObjArray, UInt64Num,
};

// Declarations name their types with these tags (W_INT32, JT_BYTE, ...), so
// that a field whose C++ type does not fit its property or wire type fails
// to build instead of reading its neighbour's bytes. Each tag converts to
// its runtime code.
template <WireType W>
struct WireTag {
    static constexpr WireType value = W;
    constexpr operator WireType() const { return W; }
};
template <JsonType J>
struct JsonTag {
    static constexpr JsonType value = J;
    constexpr operator JsonType() const { return J; }
};

inline constexpr WireTag<WireType::None> W_NONE{};
inline constexpr WireTag<WireType::Byte> W_BYTE{};
inline constexpr WireTag<WireType::Bool> W_BOOL{};
inline constexpr WireTag<WireType::Int16> W_INT16{};
inline constexpr WireTag<WireType::Int32> W_INT32{};
inline constexpr WireTag<WireType::Dword> W_DWORD{};
inline constexpr WireTag<WireType::Int64> W_INT64{};
inline constexpr WireTag<WireType::Text> W_TEXT{};

const char* wireTypeName(WireType w);  // "int32", "dword", ...
int wireTypeWidth(WireType w);          // bytes on the wire; 0 for None and Text

// Compile-time rules of the declarations (see the table in CJsonSerialize).
namespace jscheck {

template <class T>
using bare_t = typename std::remove_cv<T>::type;
template <class T>
constexpr bool isCharArray = std::is_array<T>::value &&
                             std::is_same<bare_t<typename std::remove_extent<T>::type>, char>::value;
template <class T>
constexpr bool isInteger = std::is_integral<bare_t<T>>::value || std::is_enum<bare_t<T>>::value;
template <class T>
constexpr bool widthIn(size_t a, size_t b = 0, size_t c = 0) {
    return sizeof(T) == a || sizeof(T) == b || sizeof(T) == c;
}

// A scalar or text property on a field of type T.
template <JsonType J, class T>
constexpr void property() {
    if constexpr (J == JsonType::Chars) {
        static_assert(isCharArray<T>, "JT_CHARS needs a char array field");
    } else if constexpr (J == JsonType::String) {
        static_assert(std::is_same<bare_t<T>, std::string>::value, "JT_STRING needs a std::string field");
    } else if constexpr (J == JsonType::Float) {
        static_assert(std::is_same<bare_t<T>, float>::value, "JT_FLOAT needs a float field");
    } else if constexpr (J == JsonType::Double) {
        static_assert(std::is_same<bare_t<T>, double>::value, "JT_DOUBLE needs a double field");
    } else if constexpr (J == JsonType::Object || J == JsonType::Vector || J == JsonType::List ||
                         J == JsonType::Array || J == JsonType::ObjArray) {
        static_assert(sizeof(T) == 0, "objects and containers are declared with object/list/array/objArray");
    } else {
        static_assert(isInteger<T>, "an integer property needs an integer field");
        if constexpr (J == JsonType::Bool)
            static_assert(widthIn<T>(1), "JT_BOOL needs a one-byte field");
        else if constexpr (J == JsonType::Int || J == JsonType::UInt || J == JsonType::Dword)
            static_assert(widthIn<T>(4), "JT_INT, JT_UINT and JT_DWORD need a 32-bit field");
        else if constexpr (J == JsonType::Long)
            static_assert(widthIn<T>(2, 4), "JT_LONG needs a 16- or 32-bit field");
        else if constexpr (J == JsonType::Byte)
            static_assert(widthIn<T>(1, 2, 4), "JT_BYTE needs an 8-, 16- or 32-bit field");
        else if constexpr (J == JsonType::Short)
            static_assert(widthIn<T>(2, 4), "JT_SHORT needs a 16- or 32-bit field");
        else if constexpr (J == JsonType::Int64 || J == JsonType::UInt64)
            static_assert(widthIn<T>(8), "JT_INT64 and JT_UINT64 need a 64-bit field");
        else if constexpr (J == JsonType::UInt64Num)
            static_assert(widthIn<T>(4, 8), "JT_UINT64NUM needs a 32- or 64-bit field");
    }
}

// A field of type T sent with wire type W. A wire type is never wider than
// its field; a narrower one sends the field's low bytes.
template <WireType W, class T>
constexpr void wire() {
    if constexpr (W == WireType::Text) {
        static_assert(isCharArray<T>, "W_TEXT needs a char array field");
    } else if constexpr (W != WireType::None) {
        static_assert(isInteger<T> && !std::is_array<T>::value, "an integer wire type needs an integer field");
        if constexpr (W == WireType::Byte || W == WireType::Bool)
            static_assert(widthIn<T>(1, 2, 4), "W_BYTE and W_BOOL need an 8-, 16- or 32-bit field");
        else if constexpr (W == WireType::Int16)
            static_assert(widthIn<T>(2, 4), "W_INT16 needs a 16- or 32-bit field");
        else if constexpr (W == WireType::Int32 || W == WireType::Dword)
            static_assert(widthIn<T>(4), "W_INT32 and W_DWORD need a 32-bit field");
        else if constexpr (W == WireType::Int64)
            static_assert(widthIn<T>(8), "W_INT64 needs a 64-bit field");
    }
}

// An element of a fixed array (JT_ARRAY) of element type J.
template <JsonType J, class T>
constexpr void arrayElement() {
    if constexpr (J == JsonType::Float || J == JsonType::Double) {
        property<J, T>();
    } else if constexpr (J == JsonType::Int || J == JsonType::Dword || J == JsonType::Long) {
        static_assert(isInteger<T> && widthIn<T>(4), "JT_ARRAY of JT_INT, JT_DWORD or JT_LONG needs 32-bit elements");
    } else if constexpr (J == JsonType::Byte) {
        static_assert(isInteger<T> && widthIn<T>(1), "JT_ARRAY of JT_BYTE needs byte elements");
    } else if constexpr (J == JsonType::Short) {
        static_assert(isInteger<T> && widthIn<T>(2), "JT_ARRAY of JT_SHORT needs 16-bit elements");
    } else if constexpr (J == JsonType::Int64 || J == JsonType::UInt64) {
        static_assert(isInteger<T> && widthIn<T>(8), "JT_ARRAY of JT_INT64 or JT_UINT64 needs 64-bit elements");
    } else {
        static_assert(sizeof(T) == 0, "JT_ARRAY does not support this element type");
    }
}

// An element of a std::vector (isList false) or std::list of scalars.
template <JsonType J, bool isList, class T>
constexpr void listElement() {
    if constexpr (J == JsonType::Bool) {
        static_assert(isList, "a JT_VECTOR of JT_BOOL is not supported (use a list)");
        static_assert(isInteger<T> && widthIn<T>(1), "JT_BOOL elements are one byte");
    } else if constexpr (J == JsonType::Int || J == JsonType::UInt || J == JsonType::Dword || J == JsonType::Long) {
        static_assert(isInteger<T> && widthIn<T>(4), "JT_INT, JT_UINT, JT_DWORD and JT_LONG elements are 32-bit");
    } else if constexpr (J == JsonType::Chars) {
        static_assert(isInteger<T> && widthIn<T>(1), "JT_CHARS elements are chars");
    } else if constexpr (J == JsonType::Int64 || J == JsonType::UInt64) {
        static_assert(isInteger<T> && widthIn<T>(8), "JT_INT64 and JT_UINT64 elements are 64-bit");
    } else {
        static_assert(sizeof(T) == 0, "containers do not support this element type");
    }
}

template <WireType W>
constexpr void countWire() {
    static_assert(W != WireType::Text, "a count is an integer on the wire");
}

}  // namespace jscheck

/*
 * Base of every protocol record.
 *
 * Property types: what each gives in JSON (Serialize), takes from JSON
 * (DeSerialize; a missing key stores the default in brackets) and the
 * fields and wire types a declaration accepts (checked when it compiles).
 *
 * | type         | field                    | JSON out                          | JSON in [missing]                  |
 * |--------------|--------------------------|-----------------------------------|------------------------------------|
 * | JT_BOOL      | 1 byte                   | true when not 0                   | asBool [false]                     |
 * | JT_INT       | 32-bit                   | signed integer                    | asInt [0]                          |
 * | JT_UINT      | 32-bit                   | unsigned integer                  | asUInt [0]                         |
 * | JT_DWORD     | 32-bit                   | unsigned integer                  | asUInt [0]                         |
 * | JT_LONG      | 16 or 32-bit             | first two bytes, signed 16-bit    | asUInt at the field's width [0]    |
 * | JT_BYTE      | 8, 16 or 32-bit          | first byte, 0..255                | asInt at the field's width [0]     |
 * | JT_SHORT     | 16 or 32-bit             | first two bytes, signed 16-bit    | asInt at the field's width [0]     |
 * | JT_CHARS     | char[N], GBK text        | UTF-8 string up to the first NUL; | UTF-8 string converted to GBK, cut |
 * |              |                          | invalid bytes become U+FFFD       | at a whole character; a character  |
 * |              |                          |                                   | GBK lacks refuses the record [kept]|
 * | JT_FLOAT     | float                    | real                              | never stored                       |
 * | JT_DOUBLE    | double                   | real                              | never stored                       |
 * | JT_INT64     | 64-bit                   | "%lld" string                     | decimal string [0]                 |
 * | JT_UINT64    | 64-bit                   | "%lld" string (bits as signed)    | decimal string [0]                 |
 * | JT_STRING    | std::string              | string                            | string [""]                        |
 * | JT_OBJECT    | nested record            | object                            | filled when present [kept]         |
 * | JT_VECTOR    | std::vector              | array, null when empty            | elements appended [kept]           |
 * | JT_LIST      | std::list                | array, null when empty            | elements appended [kept]           |
 * | JT_ARRAY     | T[N]                     | N elements                        | from index 0, at most N [kept]     |
 * | JT_OBJARRAY  | record[N]                | N objects                         | from index 0, at most N [kept]     |
 * | JT_UINT64NUM | 32 or 64-bit             | unsigned number                   | asUInt, 32 bits [0]                |
 *
 * Wire types: W_BYTE and W_BOOL 1 byte, W_INT16 2, W_INT32 and W_DWORD 4,
 * W_INT64 8, W_TEXT the char array's width. A wire type never passes its
 * field; a narrower one (a byte property in a 32-bit field sent as W_BYTE)
 * sends the low bytes. Fixed arrays support JT_INT, JT_DWORD and JT_LONG
 * (32-bit elements), JT_BYTE (bytes), JT_SHORT (16-bit), JT_FLOAT,
 * JT_DOUBLE and the 64-bit types; scalar lists JT_INT, JT_UINT, JT_DWORD,
 * JT_LONG (32-bit), JT_CHARS (chars), the 64-bit types and, in a std::list
 * only, JT_BOOL. Any other pair fails to build.
 */
class CJsonSerialize {
public:
    using CJsonType = JsonType;
    static constexpr JsonTag<JsonType::Bool> JT_BOOL{};
    static constexpr JsonTag<JsonType::Int> JT_INT{};
    static constexpr JsonTag<JsonType::UInt> JT_UINT{};
    static constexpr JsonTag<JsonType::Dword> JT_DWORD{};
    static constexpr JsonTag<JsonType::Long> JT_LONG{};
    static constexpr JsonTag<JsonType::Byte> JT_BYTE{};
    static constexpr JsonTag<JsonType::Short> JT_SHORT{};
    static constexpr JsonTag<JsonType::Chars> JT_CHARS{};
    static constexpr JsonTag<JsonType::Float> JT_FLOAT{};
    static constexpr JsonTag<JsonType::Double> JT_DOUBLE{};
    static constexpr JsonTag<JsonType::Int64> JT_INT64{};
    static constexpr JsonTag<JsonType::UInt64> JT_UINT64{};
    static constexpr JsonTag<JsonType::String> JT_STRING{};
    static constexpr JsonTag<JsonType::Object> JT_OBJECT{};
    static constexpr JsonTag<JsonType::Vector> JT_VECTOR{};
    static constexpr JsonTag<JsonType::List> JT_LIST{};
    static constexpr JsonTag<JsonType::Array> JT_ARRAY{};
    static constexpr JsonTag<JsonType::ObjArray> JT_OBJARRAY{};
    static constexpr JsonTag<JsonType::UInt64Num> JT_UINT64NUM{};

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

    // Compact JSON text with a final newline, keys sorted; text values in
    // UTF-8 (converted from the fields' GBK one value at a time).
    std::string Serialize();
    // False when the text is not JSON, the root is not an object, or a value
    // cannot be converted to its field; the record is then left untouched.
    bool DeSerialize(const char* text) { return readJson(text).isOk(); }
    // The record's JSON content as a document (members in key order).
    fastjson::Document DoSerialize();
    // From a document (parsed, or built by hand from a script's table): the
    // same conversions and refusals as the JSON text that spells it.
    bool DoDeSerialize(const fastjson::Document& doc) { return readJson(doc).isOk(); }
    // The top-level keys of a JSON object that the record does not declare,
    // and those it declares that the object lacks ("head" aside: a header
    // always carries the session's values).
    struct KeyReport {
        std::vector<std::string> unknown;
        std::vector<std::string> missing;
    };
    // The same two, saying why: BadJson (naming the field whose value does
    // not convert) or TextRefused (a text GBK cannot hold, naming the field).
    // With `keys`, a read that succeeds also reports the keys.
    WireStatus readJson(const char* text, KeyReport* keys = nullptr);
    WireStatus readJson(const fastjson::Document& doc, KeyReport* keys = nullptr);
    // A value read from elsewhere (a script's table, see JsonSource.h), into
    // a record made for this one read: the same conversions and refusals in
    // one pass (a record that refuses is thrown away, so nothing is judged
    // before it is stored).
    WireStatus readJsonFresh(const SourceValue& root, KeyReport* keys = nullptr);
    // The keys the reader looks for in a JSON object, each once: the
    // layout's own strings, which live for the process (for a source that
    // fetches an object's members by name).
    std::vector<const std::string*> jsonKeys();

    // Appends the record's wire layout to `buf`; a header carries `session`.
    void writeWire(ByteBuffer* buf, const WireSession& session = WireSession());
    // Appends what a request of this record sends: the layout up to
    // requestEnds() (the whole layout when the record declares none).
    void writeRequest(ByteBuffer* buf, const WireSession& session);
    // Reads the record's wire layout; false when the bytes run out or a
    // count/length passes what is left (the reader is then marked failed).
    // `header`, when given, receives the values of each header read, so it
    // ends with the last one.
    bool readWire(ByteReader* r, HeaderSeen* header = nullptr);

    // Node `index` of a document (the root by default) as compact JSON text
    // with a final newline, members in document order, in Serialize's forms.
    static std::string JsonValueToString(const fastjson::Document& value, uint32_t index = 0);

    template <class Container>
    static void release(Container& c) {
        for (auto* e : c) delete e;
        c.clear();
    }

    // Raw registration: width is the field's size in bytes (element size for
    // arrays). The declaration helpers below fill it from the field's type.
    void SetProperty(std::string name, CJsonType type, void* addr, CJsonType elemType, int count, int size,
                     int width = 0, const ContainerOps* ops = nullptr);

    // One step of the record's wire layout, in wire order (see wireLayout).
    struct Step {
        enum Kind { Scalar, Text, Nested, Array, ObjArray, Container, Const, LengthText };
        Kind kind = Scalar;
        const char* key = nullptr;  // JSON key; null for wire-only steps
        WireType wire = WireType::None;
        void* addr = nullptr;
        int width = 0;  // field width, or element width for arrays
        bool isSigned = false;
        int count = 0;  // text: bytes on the wire; array: elements
        CJsonSerialize* nested = nullptr;
        std::vector<CJsonSerialize*> elems;
        const ContainerOps* ops = nullptr;
        WireType elemWire = WireType::None;
        const char* countLog = nullptr;
        long long constant = 0;
        bool sendText = true;
    };
    // The class's registry and layout: built by SetPropertys on the first
    // instance of each class, then shared (offsets from the record's base).
    struct Layout;
    struct Prop;
    struct StepDef;

    // A use of the record's wire layout. walkLayout() hands it the steps in
    // wire order, one call per step. A nested record, and each element of a
    // fixed array of records (index 0, 1, ...; -1 for a plain nested record),
    // comes to nested(), which walks into it (rec.walkLayout(*this), or with
    // another visitor) or not; the Step it gets then has no `nested` and no
    // `elems`. A call that answers false ends the walk. Reading, writing,
    // sizes, samples, layout listings and annotated dumps are each one
    // visitor of this one walk, so a new kind of step is added in one place
    // (the walk) and then in each visitor, where the compiler asks for it.
    class LayoutVisitor {
    public:
        virtual ~LayoutVisitor() = default;
        virtual bool scalar(const Step& s) = 0;
        virtual bool text(const Step& s) = 0;
        virtual bool nested(const Step& s, CJsonSerialize& rec, int index) = 0;
        virtual bool array(const Step& s) = 0;
        virtual bool container(const Step& s) = 0;
        virtual bool constant(const Step& s) = 0;
        virtual bool lengthText(const Step& s) = 0;
        // Before the first step that requests do not send (see requestEnds).
        virtual void requestEnd(CJsonSerialize&) {}
    };
    // Walks the first `end` steps (all of them by default); false when a
    // visitor's call ended the walk.
    bool walkLayout(LayoutVisitor& v, size_t end = static_cast<size_t>(-1));

    // The declared wire layout with this record's addresses (registering the
    // class first), as a list (a visitor that collects the steps).
    std::vector<Step> wireLayout();
    // Appends the compact JSON text of the record (no final newline): the
    // bytes JsonValueToString(DoSerialize()) gives, written straight from the
    // fields.
    void appendJson(std::string& out);
    // The same content, value by value, into another writer (see JsonOut).
    void emitJson(JsonOut& out);
    // How many steps of wireLayout() a request sends (see requestEnds).
    size_t requestSteps();

protected:
    // ---- declarations used by SetPropertys, one per table row ----
    // Each names its property and wire type with the JT_ and W_ tags; the
    // pair is checked against the field's C++ type when it compiles.

    // Scalar or text property that also travels on the wire. A text may be
    // sent narrower than its array (textWidth), never wider.
    template <JsonType J, WireType W, class T>
    void field(const char* key, JsonTag<J>, T& f, WireTag<W>, int textWidth = 0) {
        jscheck::property<J, T>();
        jscheck::wire<W, T>();
        static_assert(J != JsonType::Chars || W == WireType::Text || W == WireType::None,
                      "JT_CHARS travels as W_TEXT");
        static_assert(W != WireType::Text || J == JsonType::Chars, "W_TEXT carries JT_CHARS properties");
        SetProperty(key, J, &f, JsonType::Int, 0, 0, static_cast<int>(sizeof(T)));
        if (W != WireType::None)
            addStep(key, W, &f, static_cast<int>(sizeof(T)), std::is_signed<base_t<T>>::value, textWidth);
    }
    // JSON-only property.
    template <JsonType J, class T>
    void field(const char* key, JsonTag<J> type, T& f) {
        field(key, type, f, W_NONE);
    }
    template <JsonType J, class T>
    void jsonOnly(const char* key, JsonTag<J> type, T& f) {
        field(key, type, f, W_NONE);
    }
    // Wire-only field (a value the protocol carries but the JSON does not).
    template <WireType W, class T>
    void wireOnly(T& f, WireTag<W>) {
        static_assert(W != WireType::None && W != WireType::Text, "wireOnly carries integers");
        jscheck::wire<W, T>();
        addStep(nullptr, W, &f, static_cast<int>(sizeof(T)), std::is_signed<base_t<T>>::value, 0);
    }
    // A constant written into requests; on reading, the bytes are skipped.
    template <WireType W>
    void writeConst(WireTag<W>, long long value) {
        static_assert(W != WireType::None && W != WireType::Text, "a constant is an integer on the wire");
        addConstStep(W, value);
    }
    // Nested record registered under `key` and written in place.
    void object(const char* key, CJsonSerialize& nested);
    // The packet header: the "head" property, written from and read into the
    // session (see stHead).
    void head(CJsonSerialize& h);
    // The header on the wire only (records that do not register it).
    void headWireOnly(CJsonSerialize& h);
    // Fixed array of scalars, each element written with `wire`.
    template <JsonType J, class T, size_t N, WireType W = WireType::None>
    void array(const char* key, JsonTag<J>, T (&a)[N], WireTag<W> = {}) {
        jscheck::arrayElement<J, T>();
        jscheck::wire<W, T>();
        SetProperty(key, JsonType::Array, a, J, static_cast<int>(N), 0, static_cast<int>(sizeof(T)));
        if (W != WireType::None)
            addArrayStep(key, W, a, static_cast<int>(sizeof(T)), std::is_signed<T>::value, static_cast<int>(N));
    }
    // Fixed array of nested records, written in place one after another.
    template <class T, size_t N>
    void objArray(const char* key, T (&a)[N]) {
        static_assert(std::is_base_of<CJsonSerialize, T>::value, "objArray needs records");
        std::vector<CJsonSerialize*> elems;
        for (auto& e : a) elems.push_back(&e);
        SetProperty(key, JsonType::ObjArray, a, JsonType::Object, static_cast<int>(N), static_cast<int>(sizeof(T)));
        addObjElems(elems);
        addObjArrayStep(key, elems);
    }
    // std::vector / std::list of record pointers (owned: see ObjList),
    // preceded on the wire by an element count of encoding `countWire`
    // (W_NONE: JSON only). `countLog` is logged with the count when read.
    template <class C, WireType CW>
    void list(const char* key, C& c, WireTag<CW>, const char* countLog = nullptr);
    // std::vector / std::list of scalars, each element written with `wire`.
    template <JsonType J, class C, WireType CW, WireType W>
    void scalarList(const char* key, JsonTag<J>, C& c, WireTag<CW>, WireTag<W>);
    // Text preceded by its length (int32) on the wire. Reading stores at most
    // the field's width and fails when the length passes the bytes left;
    // writing sends the text up to its NUL.
    // With sendText false a request writes only a zero length.
    template <size_t N>
    void lengthText(const char* key, char (&f)[N], bool sendText = true) {
        SetProperty(key, JsonType::Chars, f, JsonType::Int, 0, 0, static_cast<int>(N));
        addLengthTextStep(key, f, static_cast<int>(N), sendText);
    }

    // Records that serve as request and reply of one code but whose request
    // sends less: the steps declared after this are read from replies and
    // never written into requests (their properties still take JSON).
    void requestEnds();

    // How a nested record travels inside another; the header overrides
    // these to write the session passed in and to report what it read.
    virtual void writeNested(ByteBuffer* buf, const WireSession& session) { writeWire(buf, session); }
    virtual bool readNested(ByteReader* r, HeaderSeen* header) { return readWire(r, header); }

    // Called after readWire has read every step (record-specific log lines).
    virtual void afterRead() {}

private:
    template <class T>
    using base_t = typename std::remove_cv<typename std::remove_all_extents<T>::type>::type;

    void addStep(const char* key, WireType wire, void* addr, int width, bool isSigned, int textWidth);
    void addArrayStep(const char* key, WireType wire, void* addr, int elemWidth, bool isSigned, int count);
    void addObjArrayStep(const char* key, const std::vector<CJsonSerialize*>& elems);
    void addObjElems(const std::vector<CJsonSerialize*>& elems);
    void addLengthTextStep(const char* key, char* f, int width, bool sendText);
    void addConstStep(WireType wire, long long value);
    void addContainerStep(const char* key, void* c, const ContainerOps* ops, WireType countWire, WireType elemWire,
                          const char* countLog);
    const Layout& layout() { return layout_ ? *layout_ : findLayout(); }
    const Layout& findLayout();  // the first time an instance asks
    void ensureRegistered() { layout(); }
    // One pass over a JSON object: with apply false only judges the
    // conversions, with apply true (after a dry run that passed) stores.
    // V is a fastjson::FastValue or a SourceValue (the same questions).
    // `present`, when given, counts the properties the object holds.
    template <class V>
    WireStatus deserializeInto(const V& value, bool apply, unsigned* present = nullptr);
    // Whether the keys need no report: the object holds each property
    // (under distinct names) and nothing else, by deserializeInto's count.
    bool keysAllMatched(unsigned present, unsigned members);
    template <class V>
    void reportKeys(const V& root, KeyReport& out);
    // The one walk over the layout (see LayoutVisitor); V is a visitor of
    // StepDefs: the reader and writer below, or the adapter for a
    // LayoutVisitor.
    template <class V>
    bool walkSteps(V& v, size_t end);
    struct WireWrite;
    struct WireRead;
    struct VisitorWalk;
    // The one walk of the registry behind appendJson and emitJson.
    template <class Out>
    void emitTo(Out& out);
    char* base() { return reinterpret_cast<char*>(this); }

    const Layout* layout_ = nullptr;
    Layout* building_ = nullptr;  // while SetPropertys registers the class

public:
    // Implementation detail shared with the container templates below.
    struct ContainerOps {
        virtual ~ContainerOps() = default;
        virtual size_t size(const void* c) const = 0;
        // Scalar containers: appends one converted element.
        virtual void appendScalar(void*, long long) const {}
        // Object containers: takes ownership of `e`; false (and `e` deleted)
        // when it is not of the element type.
        virtual bool append(void*, CJsonSerialize* e) const {
            delete e;
            return false;
        }
        virtual void write(void* c, ByteBuffer* b, WireType elemWire, const WireSession& session) const = 0;
        // Reads one element and appends it; false when the bytes ran out.
        virtual bool readOne(void* c, ByteReader* r, WireType elemWire, HeaderSeen* header) const = 0;
        virtual CJsonSerialize* create() const { return nullptr; }
        virtual bool holdsObjects() const { return false; }
        // Appends the JSON array of a non-empty container.
        virtual void appendJson(void* c, CJsonType elemType, std::string& out) const = 0;
        // The same elements into another writer.
        virtual void emit(void* c, CJsonType elemType, JsonOut& out) const = 0;
    };

    // Element conversions shared by containers and fixed arrays.
    static void appendScalarJson(CJsonType elemType, long long v, std::string& out);
    static void emitScalarJson(CJsonType elemType, long long v, JsonOut& out);
    static void beginJsonArray(JsonOut& out, size_t n);
    static void endJsonArray(JsonOut& out);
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
    bool append(void* c, CJsonSerialize* e) const override {
        auto* typed = dynamic_cast<Elem*>(e);
        if (!typed) {
            delete e;
            return false;
        }
        static_cast<C*>(c)->push_back(typed);
        return true;
    }
    void write(void* c, ByteBuffer* b, WireType, const WireSession& session) const override {
        for (auto* e : *static_cast<C*>(c)) e->writeWire(b, session);
    }
    bool readOne(void* c, ByteReader* r, WireType, HeaderSeen* header) const override {
        auto* e = new Elem();
        if (!e->readWire(r, header)) {
            delete e;
            return false;
        }
        static_cast<C*>(c)->push_back(e);
        return true;
    }
    CJsonSerialize* create() const override { return new Elem(); }
    bool holdsObjects() const override { return true; }
    void appendJson(void* c, CJsonSerialize::CJsonType, std::string& out) const override {
        char sep = '[';
        for (auto* e : *static_cast<C*>(c)) {
            out += sep;
            sep = ',';
            e->appendJson(out);
        }
        out += ']';
    }
    void emit(void* c, CJsonSerialize::CJsonType, JsonOut& out) const override {
        const C& list = *static_cast<C*>(c);
        CJsonSerialize::beginJsonArray(out, list.size());
        for (auto* e : list) e->emitJson(out);
        CJsonSerialize::endJsonArray(out);
    }
};

template <class C>
struct ScalarContainerOps : CJsonSerialize::ContainerOps {
    using Elem = typename C::value_type;
    static const ScalarContainerOps& instance() {
        static ScalarContainerOps ops;
        return ops;
    }
    size_t size(const void* c) const override { return static_cast<const C*>(c)->size(); }
    void appendScalar(void* c, long long v) const override { static_cast<C*>(c)->push_back(static_cast<Elem>(v)); }
    void write(void* c, ByteBuffer* b, WireType wire, const WireSession&) const override {
        for (const auto& e : *static_cast<C*>(c)) CJsonSerialize::writeScalar(b, wire, static_cast<long long>(e));
    }
    void appendJson(void* c, CJsonSerialize::CJsonType elemType, std::string& out) const override {
        char sep = '[';
        for (const auto& e : *static_cast<C*>(c)) {
            out += sep;
            sep = ',';
            CJsonSerialize::appendScalarJson(elemType, static_cast<long long>(e), out);
        }
        out += ']';
    }
    void emit(void* c, CJsonSerialize::CJsonType elemType, JsonOut& out) const override {
        const C& list = *static_cast<C*>(c);
        CJsonSerialize::beginJsonArray(out, list.size());
        for (const auto& e : list) CJsonSerialize::emitScalarJson(elemType, static_cast<long long>(e), out);
        CJsonSerialize::endJsonArray(out);
    }
    bool readOne(void* c, ByteReader* r, WireType wire, HeaderSeen*) const override;
};

}  // namespace jsdetail

template <class C, WireType CW>
void CJsonSerialize::list(const char* key, C& c, WireTag<CW>, const char* countLog) {
    using Elem = typename std::remove_pointer<typename C::value_type>::type;
    static_assert(std::is_pointer<typename C::value_type>::value && std::is_base_of<CJsonSerialize, Elem>::value,
                  "list() holds record pointers; scalar containers use scalarList()");
    jscheck::countWire<CW>();
    const ContainerOps* o = &jsdetail::ObjectContainerOps<C>::instance();
    SetProperty(key, jsdetail::IsList<C>::value ? JsonType::List : JsonType::Vector, &c, JsonType::Object, 0, 0, 0, o);
    if (CW != WireType::None) addContainerStep(key, &c, o, CW, WireType::None, countLog);
}

template <JsonType J, class C, WireType CW, WireType W>
void CJsonSerialize::scalarList(const char* key, JsonTag<J>, C& c, WireTag<CW>, WireTag<W>) {
    using Elem = typename C::value_type;
    jscheck::listElement<J, jsdetail::IsList<C>::value, Elem>();
    jscheck::countWire<CW>();
    jscheck::wire<W, Elem>();
    static_assert(CW == WireType::None || W != WireType::None, "a list on the wire needs its element wire type");
    const ContainerOps* o = &jsdetail::ScalarContainerOps<C>::instance();
    SetProperty(key, jsdetail::IsList<C>::value ? JsonType::List : JsonType::Vector, &c, J, 0, 0,
                static_cast<int>(sizeof(Elem)), o);
    if (CW != WireType::None) addContainerStep(key, &c, o, CW, W, nullptr);
}

template <class C>
bool jsdetail::ScalarContainerOps<C>::readOne(void* c, ByteReader* r, WireType wire, HeaderSeen*) const {
    long long v = CJsonSerialize::readScalar(r, wire);
    static_cast<C*>(c)->push_back(static_cast<Elem>(v));
    return true;
}
