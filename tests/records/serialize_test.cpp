#include <gtest/gtest.h>

#include <limits>

#include <cstring>
#include <vector>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/AppShell/wire/TextConvert.h"
#include "Classes/AppShell/wire/Utils.h"
#include "Classes/Protocol/CJsonSerialize.h"
#include "Classes/Protocol/JsonOut.h"
#include "Classes/Protocol/FastJson.h"
#include "Classes/Protocol/stHead.h"
#include "engine/core/Log.h"
#include "hex.h"
#include "json_value.h"

namespace {

// Registration order is wire order, whereas JSON keys come out sorted. With the explicit widths a
// record takes 4 + 1 + 8 = 13 bytes and no padding, the size the wire tests below count on.
class Item : public CJsonSerialize {
public:
    int32_t nLevel = 0;
    uint8_t btType = 0;
    int64_t i64ItemID = 0;
    void SetPropertys() override {
        field("nLevel", JT_INT, nLevel, W_INT32);
        field("btType", JT_BYTE, btType, W_BYTE);
        field("i64ItemID", JT_INT64, i64ItemID, W_INT64);
    }
};

// Holds one property of nearly every kind. The nonzero starting values matter: they let a test
// tell a field that was reset to 0 from one that was left alone.
class Mixed : public CJsonSerialize {
public:
    int32_t nCount = 5;
    char szName[4] = {'x', 'y', 'z', 0};
    uint64_t big = 0;
    uint8_t small[4] = {1, 2, 3, 4};
    uint32_t wide = 0;  // a byte property held in 32 bits
    uint8_t narrow = 0;
    bool flag = false;
    float ratio = 2.5f;
    Value nested;
    ObjList<Item> items;
    ObjVector<Item> vec;
    std::list<int32_t> ints;
    Item pair[2];
    void SetPropertys() override {
        field("nCount", JT_INT, nCount);
        field("szName", JT_CHARS, szName);
        field("big", JT_UINT64, big);
        array("small", JT_BYTE, small);
        field("wide", JT_BYTE, wide);
        field("narrow", JT_BYTE, narrow);
        field("flag", JT_BOOL, flag);
        field("ratio", JT_FLOAT, ratio);
        object("nested", nested);
        list("items", items, W_NONE);
        list("vec", vec, W_NONE);
        scalarList("ints", JT_INT, ints, W_NONE, W_NONE);
        objArray("pair", pair);
    }
};

// With no property registered, the JSON value is never filled and stays null. For reading, no
// field can cause a refusal, so the result depends on the parser and the kind of root alone.
class Empty : public CJsonSerialize {
public:
    void SetPropertys() override {}
};

}  // namespace

TEST(Serialize, KeysSortedCompactWithNewline) {
    eng::LogCapture log;
    Item it;
    it.nLevel = -3;
    it.btType = 200;
    it.i64ItemID = 12345678901LL;
    // The 64-bit id travels as a quoted string while the narrower integers are plain numbers. A
    // script that holds numbers as doubles would otherwise lose digits above 2^53.
    EXPECT_EQ(it.Serialize(), "{\"btType\":200,\"i64ItemID\":\"12345678901\",\"nLevel\":-3}\n");
    EXPECT_EQ(log.count("ConvertValue_convertChar"), 1u);
    Empty e;
    EXPECT_EQ(e.Serialize(), "null\n");
}

TEST(Serialize, TypeRenderings) {
    Mixed m;
    m.big = ~0ull;
    m.wide = 0x105;
    Json::Value v = valueOf(m);
    EXPECT_EQ(v["big"].asString(), "-1");
    EXPECT_EQ(jsonText(v["small"]), "[1,2,3,4]\n");
    EXPECT_EQ(v["wide"].asInt(), 5);  // the field's lowest byte
    EXPECT_EQ(v["szName"].asString(), "xyz");
    EXPECT_TRUE(v["items"].isNull());  // empty list
    EXPECT_TRUE(v["ints"].isNull());
    EXPECT_DOUBLE_EQ(v["ratio"].asDouble(), 2.5);
    EXPECT_EQ(v["nested"]["btID"].asInt(), 1);
    ASSERT_TRUE(v["pair"].isArray());
    EXPECT_EQ(v["pair"].size(), 2u);

    m.items.push_back(new Item);
    m.items.push_back(new Item);
    EXPECT_EQ(valueOf(m)["items"].size(), 2u);
}

TEST(Serialize, CharArrayWithoutTerminatorStopsAtItsEnd) {
    Mixed m;
    std::memcpy(m.szName, "abcd", 4);  // no NUL inside the array
    EXPECT_EQ(valueOf(m)["szName"].asString(), "abcd");
}

TEST(Serialize, GbkTextIsWrittenAsUtf8) {
    class Named : public CJsonSerialize {
    public:
        // Zeroed in full, so the GBK bytes copied in without a terminator are still followed by
        // one.
        char szName[48] = {};
        void SetPropertys() override { field("szName", JT_CHARS, szName); }
    } n;
    // Fields hold GBK, two bytes for each of these characters, so four bytes are copied. Serialize
    // has to turn them back into the six UTF-8 bytes expected below.
    std::string gbk = u2a("\xE5\xBC\xA0\xE4\xB8\x89");  // 张三
    std::memcpy(n.szName, gbk.data(), gbk.size());
    EXPECT_EQ(n.Serialize(), "{\"szName\":\"\xE5\xBC\xA0\xE4\xB8\x89\"}\n");
}

// An empty object is valid input, but it is not a patch that changes nothing: absent integers are
// overwritten with 0. Reusing a record for a second parse therefore loses its earlier integers,
// while text, nested records and floats stay.
TEST(DeSerialize, MissingKeysTakeTheTypeDefault) {
    Mixed m;
    ASSERT_TRUE(m.DeSerialize("{}"));
    EXPECT_EQ(m.nCount, 0);              // not the constructor's 5
    EXPECT_STREQ(m.szName, "xyz");       // text left as it was
    EXPECT_EQ(m.nested.btID, 1);         // nested record untouched
    EXPECT_FLOAT_EQ(m.ratio, 2.5f);      // floats are never stored
}

TEST(DeSerialize, ValuesAreStoredAtTheFieldWidth) {
    Mixed m;
    // 300 is 0x12C: the 32-bit field keeps it whole and the 8-bit one keeps 0x2C, which is 44.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through floating point
    // would end in 992.
    ASSERT_TRUE(m.DeSerialize(R"({"wide":300,"narrow":300,"szName":"ab","big":"9007199254740993",
                                  "flag":1,"ratio":9,"nested":{"nValue":-7}})"));
    EXPECT_EQ(m.wide, 300u);
    EXPECT_EQ(m.narrow, 44);
    // Compares all four bytes. "ab" replaces only the first two of "xyz", so the old 'z' stays
    // behind the shorter text.
    EXPECT_EQ(std::string(m.szName, 4), std::string("abz\0", 4));  // no terminator written
    EXPECT_EQ(m.big, 9007199254740993ull);
    EXPECT_TRUE(m.flag);
    EXPECT_EQ(m.nested.nValue, -7);
    EXPECT_EQ(m.nested.btID, 0);  // present object: missing key takes the default
}

TEST(DeSerialize, TextLongerThanItsFieldIsCut) {
    Mixed m;
    ASSERT_TRUE(m.DeSerialize(R"({"szName":"abcdefgh"})"));
    // The cut text fills the array and leaves no room for a terminator, so the length is given
    // explicitly; reading the field as a C string would run past its end.
    EXPECT_EQ(std::string(m.szName, 4), "abcd");
}

TEST(DeSerialize, ContainersAndArrays) {
    Mixed m;
    // Five numbers go into an array of four: the surplus one is ignored and is no error. The
    // single element for "pair" likewise fills index 0 only.
    ASSERT_TRUE(m.DeSerialize(R"({"small":[9,8,7,6,5],"items":[{"nLevel":2},{"nLevel":3}],
                                  "vec":[{}],"ints":[1,-2],"pair":[{"btType":4}]})"));
    EXPECT_EQ(toHex(reinterpret_cast<char*>(m.small), 4), "09080706");
    ASSERT_EQ(m.items.size(), 2u);
    EXPECT_EQ(m.items.back()->nLevel, 3);
    EXPECT_EQ(m.vec.size(), 1u);
    EXPECT_EQ(m.ints, (std::list<int32_t>{1, -2}));
    EXPECT_EQ(m.pair[0].btType, 4);

    // A second parse into the same record shows the difference between the two kinds: fixed arrays
    // are overwritten index by index, whereas lists grow, here from 2 to 3. An unknown key such as
    // "small2" is skipped.
    ASSERT_TRUE(m.DeSerialize(R"({"small":[1],"items":[{}],"small2":5})"));
    EXPECT_EQ(toHex(reinterpret_cast<char*>(m.small), 4), "01080706");  // only index 0 replaced
    EXPECT_EQ(m.items.size(), 3u);  // appended, nothing removed
}

TEST(DeSerialize, BadInputReturnsFalseAndLeavesTheRecordUnharmed) {
    // Three groups: texts that do not parse, texts whose root is not an object, and objects with a
    // value of the wrong kind or range. 4294967296 is 2^32, one more than 32 bits can hold.
    const char* bad[] = {
        "",
        "{",
        "not json",
        "[1,2]",
        "5",
        "null",
        R"({"nCount":"seven"})",
        R"({"nCount":4294967296})",
        R"({"nCount":[1]})",
        R"({"flag":"yes"})",
        R"({"szName":{"a":1}})",
        R"({"nested":5})",
        R"({"items":[5]})",
        R"({"small":["x"]})",
        R"({"nested":{"btID":"x"}})",
    };
    for (const char* text : bad) {
        Mixed m;
        // nCount is the first property registered and is absent from most of these texts, which
        // would normally set it to 0. Keeping 77 shows that a refusal over a later field, such as
        // "nested", leaves the earlier ones unwritten too.
        m.nCount = 77;
        EXPECT_FALSE(m.DeSerialize(text)) << text;
        EXPECT_EQ(m.nCount, 77) << text;
        EXPECT_STREQ(m.szName, "xyz") << text;
        EXPECT_TRUE(m.items.empty()) << text;
    }
    // Nesting this deep has to come back as false instead of exhausting the call stack, once
    // through arrays and once through objects.
    std::string deep(5000, '[');
    Mixed m;
    EXPECT_FALSE(m.DeSerialize(deep.c_str()));
    std::string nestedObjects;
    for (int i = 0; i < 3000; ++i) nestedObjects += "{\"a\":";
    EXPECT_FALSE(m.DeSerialize(nestedObjects.c_str()));
}

TEST(DeSerialize, CommentsAndUnknownKeysAreAccepted) {
    Item it;
    // Comments may stand before a key and after the document, and a key without a property is
    // skipped whatever it holds.
    ASSERT_TRUE(it.DeSerialize("{/* c */ \"nLevel\": 4, \"other\": [1,2,{}]} // end"));
    EXPECT_EQ(it.nLevel, 4);
}

TEST(Wire, LayoutRoundTripsThroughBytes) {
    Item it;
    it.nLevel = -3;
    it.btType = 200;
    it.i64ItemID = 12345678901LL;
    ByteBuffer b;
    it.writeWire(&b);
    // -3 is fdffffff in two's complement, 200 is c8, and 12345678901 is 0x2DFDC1C35, stored low
    // byte first in eight bytes.
    EXPECT_EQ(toHex(b.getBuffer(), static_cast<size_t>(b.getLength())), "fdffffff" "c8" "351cdcdf02000000");
}

namespace {

// The two lists differ in their counts: "items" is preceded by a 32-bit count and "ids" by a
// 16-bit one, with four bytes for each id.
class Bag : public CJsonSerialize {
public:
    stHead head_;
    ObjList<Item> items;
    std::list<uint32_t> ids;
    void SetPropertys() override {
        head(head_);
        list("items", items, W_INT32);
        scalarList("ids", JT_DWORD, ids, W_INT16, W_DWORD);
    }
};

}  // namespace

TEST(Wire, CountedListsRoundTrip) {
    Bag out;
    ASSERT_TRUE(out.DeSerialize(R"({"items":[{"nLevel":1},{"nLevel":2,"btType":9}],"ids":[7,4294967295]})"));
    ByteBuffer b;
    out.writeWire(&b);
    std::string hex = toHex(b.getBuffer(), static_cast<size_t>(b.getLength()));
    // Skips the head, 12 bytes or 24 hex digits. Then come the count 2, two items of 13 bytes
    // each, the two-byte count 0200 and the ids, where 4294967295 is ffffffff.
    EXPECT_EQ(hex.substr(24), "02000000" "01000000" "00" "0000000000000000" "02000000" "09" "0000000000000000"
                              "0200" "07000000" "ffffffff");
    ByteReader r(b.getBuffer(), static_cast<size_t>(b.getLength()));
    Bag in;
    ASSERT_TRUE(in.readWire(&r));
    // Nothing left over shows that reading consumes exactly what writing produced; a count read at
    // the wrong width would leave bytes or run short.
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(in.Serialize(), out.Serialize());
}

TEST(Wire, ListsThatPassTheBufferAreMarked) {
    Bag big;
    for (int i = 0; i < 100; ++i) big.items.push_back(new Item);  // 100 x 13 bytes > 1024
    ByteBuffer b;
    big.writeWire(&b);
    // The items alone need 1300 bytes. The buffer does not grow past 1024 but raises its flag, so
    // whoever sends it must ask isOverflowed to learn that the content is incomplete.
    EXPECT_TRUE(b.isOverflowed());
    EXPECT_LE(b.getLength(), 1024);
}

namespace {

// The object adds a level of its own: nested(2) is {"a":[[]]}, three levels deep. So nested(999)
// reaches 1000 levels, the deepest accepted below, and nested(1000) is one too many.
std::string nested(int depth) {
    return "{\"a\":" + std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']') + "}";
}

}  // namespace

// A document built from a script's table carries what the reader never
// makes (reals, 64-bit unsigned) and its bytes in its own store: as a jsoncpp
// value it is the document of the same JSON text.
TEST(FastJson, BuiltDocumentsReadAsTheValuesOfTheirText) {
    fastjson::Document d;
    d.start();
    const uint32_t root = d.add(fastjson::Node::Object);
    std::vector<uint32_t> members;
    auto member = [&](const char* key, fastjson::Node::Type type) {
        const uint32_t i = d.add(type);
        d.setKey(i, key, std::strlen(key));
        members.push_back(i);
        return i;
    };
    d.nodes[member("n", fastjson::Node::Int)].i = -3;
    d.nodes[member("u", fastjson::Node::UInt)].u = 18446744073709551615ull;
    d.nodes[member("r", fastjson::Node::Real)].d = 1.5;
    const uint32_t s = member("s", fastjson::Node::String);
    d.setString(s, "\xe4\xb8\xad", 3);
    d.nodes[member("b", fastjson::Node::Bool)].b = true;
    member("z", fastjson::Node::Null);
    const uint32_t a = member("a", fastjson::Node::Array);
    const uint32_t one = d.add(fastjson::Node::Int);
    d.nodes[one].i = 1;
    const uint32_t inner = d.add(fastjson::Node::Object);
    const uint32_t empty = d.add(fastjson::Node::Array);
    d.setKey(empty, "k", 1);
    d.close(inner, &empty, 1);
    const uint32_t items[] = {one, inner};
    d.close(a, items, 2);
    d.close(root, members.data(), members.size());
    d.finish();

    Json::Value expected;
    ASSERT_TRUE(Json::Reader().parse(
        "{\"n\":-3,\"u\":18446744073709551615,\"r\":1.5,\"s\":\"\xe4\xb8\xad\",\"b\":true,\"z\":null,\"a\":[1,{\"k\":[]}]}",
        expected));
    Json::FastWriter writer;
    EXPECT_EQ(writer.write(toJsonValue(d)), writer.write(expected));
    EXPECT_EQ(writer.write(toJsonValue(d, a)), writer.write(expected["a"]));
    EXPECT_TRUE(toJsonValue(d, static_cast<uint32_t>(d.nodes.size())).isNull());
    EXPECT_TRUE(toJsonValue(fastjson::Document()).isNull());
}

// Requests are judged by Json::Reader with its default features: the quick
// reader may take only texts it takes, with the same values, and the
// fallback takes exactly what it takes.
TEST(DeSerialize, AcceptsExactlyWhatJsonReaderAccepts) {
    struct Case {
        std::string text;
        bool accepted;  // by Json::Reader; checked against it below
    } cases[] = {
        {R"({"n":1})", true},
        {R"({"n":+1})", false},
        {R"({"n":-1})", true},
        {R"({"n":-0})", true},
        {R"({"n":-})", true},  // the classic reader reads a lone sign as 0
        {R"({"n":--1})", false},
        {R"({"n":01})", true},
        {R"({"n":-007})", true},
        {R"({"n":1.})", true},
        {R"({"n":.5})", false},
        {R"({"n":1.5e3})", true},
        {R"({"n":1e})", false},
        {R"({"n":1e+})", false},
        {R"({"n":9223372036854775807})", true},
        {R"({"n":-9223372036854775808})", true},
        {R"({"n":18446744073709551615})", true},
        {R"({"n":18446744073709551616})", true},
        {R"({"n":NaN})", false},
        {R"({"n":Infinity})", false},
        {R"({"n":-Infinity})", false},
        {R"({"n":nan})", false},
        {R"({"b":true,"f":false,"z":null})", true},
        {R"({"b":tru})", false},
        {R"({"b":truex})", false},
        {"{/* c */\"n\":1}", true},
        {"{\"n\":1 // to the end\n}", true},
        {"{\"n\":1 # hash\n}", false},
        {"{\"n\":1} /* open", true},
        {"{\"n\":/**/1}", true},
        {R"({"n":1,})", false},
        {R"({"":1,})", true},  // its empty-key quirk
        {R"({"a":[1,]})", false},
        {R"({"a":[1,,2]})", false},
        {R"({,})", false},
        {R"({'n':1})", false},
        {R"({1:2})", false},
        {R"({"n" 1})", false},
        {R"({"s":"a\u0041\n\t\"\\\/b"})", true},
        {R"({"s":"\x"})", false},
        {R"({"s":"\u12"})", false},
        {R"({"s":"\ud83d\ude00"})", true},
        {R"({"s":"\ud800"})", false},
        {R"({"s":"\udc00"})", true},
        {"{\"s\":\"tab\there\"}", true},
        {"{\"s\":\"\xe4\xb8\xad\xff\"}", true},
        {R"({"s":"open})", false},
        {R"({"n":1,"n":2})", true},
        {R"({"n":1} x)", true},
        {R"({"n":1}})", true},
        {R"({"n":1}{"n":2})", true},
        {"\xef\xbb\xbf{\"n\":1}", false},
        {" \t\r\n{ \"n\" : [ 1 , { } ] } \n", true},
        {"", false},
        {"   ", false},
        {"[1,2]", true},
        {"5", true},
        {"null", true},
        {nested(998), true},
        {nested(999), true},
        {nested(1000), false},
        {nested(5000), false},
    };
    Json::FastWriter writer;
    for (const Case& c : cases) {
        const char* b = c.text.c_str();
        const char* e = b + c.text.size();
        const std::string shown = c.text.substr(0, 40);
        Json::Value classic;
        bool classicOk = false;
        try {
            Json::Reader reader;
            classicOk = reader.parse(b, e, classic, true);
        } catch (const std::exception&) {
            classicOk = false;
        }
        EXPECT_EQ(classicOk, c.accepted) << shown;

        // The one form of every text: the quick reader's, else the classic
        // reader's copied into the same nodes.
        fastjson::Document read;
        const bool readOk = read.read(b, c.text.size());
        EXPECT_EQ(readOk, classicOk) << "read: " << shown;
        if (readOk && classicOk) {
            EXPECT_EQ(writer.write(toJsonValue(read)), writer.write(classic)) << shown;
            // Written by the JSON writer: jsoncpp's own text of it.
            fastjson::Document classicOnly;
            ASSERT_TRUE(classicOnly.readClassic(b, c.text.size())) << shown;
            EXPECT_EQ(CJsonSerialize::JsonValueToString(classicOnly), jsonText(classic)) << shown;
        }

        fastjson::Document quick;
        if (quick.parse(b, c.text.size())) {
            EXPECT_TRUE(classicOk) << "quick reader took " << shown;
            if (classicOk) {
                EXPECT_EQ(writer.write(toJsonValue(quick)), writer.write(classic)) << shown;
            }
        }

        Empty record;
        EXPECT_EQ(record.DeSerialize(b), classicOk && classic.isObject()) << "record: " << shown;
    }
}

// Reals reach the records only through the classic reader or a script's
// table: as Json::Value converts them, answering false where it throws, and
// written as jsoncpp writes them.
TEST(FastJson, RealsConvertAndWriteAsJsoncppDoes) {
    const double cases[] = {0.0, -0.0, 1.5, -1.5, 0.1, 3.0, 100.0, 1e20, 1e21, -1e300, 123456789.123,
                            2147483647.0, 2147483647.9, 2147483648.0, -2147483648.0, -2147483648.5, -2147483649.0,
                            4294967295.0, 4294967295.5, 4294967296.0, -0.5, 1e-7, 5e-324,
                            std::numeric_limits<double>::max(), std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (double d : cases) {
        SCOPED_TRACE(d);
        EXPECT_EQ(fastjson::realText(d), Json::valueToString(d));
        fastjson::Document doc;
        doc.start();
        doc.nodes[doc.add(fastjson::Node::Real)].d = d;
        doc.finish();
        const fastjson::FastValue v(&doc, 0);
        const Json::Value j(d);
        // Each conversion, then what jsoncpp gives (or that it throws).
        auto expect = [](auto ours, auto theirs) {
            decltype(theirs()) got{};
            const bool ok = ours(got);
            try {
                const auto want = theirs();
                EXPECT_TRUE(ok);
                if (ok) {
                    EXPECT_EQ(got, want);
                }
            } catch (const std::exception&) {
                EXPECT_FALSE(ok) << "jsoncpp refuses it";
            }
        };
        expect([&](bool& o) { return v.toBool(o); }, [&] { return j.asBool(); });
        expect([&](int& o) { return v.toInt(o); }, [&] { return j.asInt(); });
        expect([&](unsigned& o) { return v.toUInt(o); }, [&] { return j.asUInt(); });
        expect([&](std::string& o) { return v.toText(o); }, [&] { return j.asString(); });
        std::string written;
        JsonText out(written);
        fastjson::emit(doc, out);
        EXPECT_EQ(written + "\n", jsonText(j));
    }
}

// A document that holds its own bytes (the classic reader's, a built one)
// keeps reading them when it is copied or moved, short strings included.
TEST(FastJson, CopiesAndMovesReadTheirOwnBytes) {
    const std::string text = R"({"a":"b\n","k":[1.5,"x"]})";  // an escape: the classic reader's
    fastjson::Document original;
    ASSERT_TRUE(original.read(text.data(), text.size()));
    const std::string expected = CJsonSerialize::JsonValueToString(original);
    EXPECT_EQ(expected, "{\"a\":\"b\\n\",\"k\":[1.5,\"x\"]}\n");
    auto copy = std::make_unique<fastjson::Document>(original);
    fastjson::Document moved(std::move(original));
    original = fastjson::Document();
    fastjson::Document assigned;
    assigned = *copy;
    copy.reset();
    EXPECT_EQ(CJsonSerialize::JsonValueToString(moved), expected);
    EXPECT_EQ(CJsonSerialize::JsonValueToString(assigned), expected);
}
