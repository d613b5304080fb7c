// XML documents: the reader and writer over expat, and the Xml module that
// scripts use.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "engine/core/Files.h"
#include "engine/core/Settings.h"
#include "engine/xml/XmlDocument.h"
#include "engine/xml/XmlModule.h"
#include "engine_test_util.h"

namespace {

// Reads the text into a tree and writes that tree back out. An empty error means both steps
// worked. When parsing fails the writer is not called, so the result is an empty string and error
// holds the reader's message.
std::string roundTrip(const std::string& text, std::string& error) {
    eng::XmlElement root;
    error = eng::parseXml(text.data(), text.size(), root);
    std::string out;
    if (error.empty()) error = eng::writeXml(root, out);
    return out;
}

}  // namespace

// Each text is read and written back; what comes out is the canonical form.
TEST(XmlDocument, ReadsAndWritesBack) {
    // The rows mix accepted and refused texts, and an empty written field is what marks a refusal,
    // so an accepted row must expect some output. Positions in messages count from 1: in
    // "<a><b></a>" the closing tag starts at column 7 and its name at column 9, which is where the
    // mismatch is reported.
    struct Case {
        const char* name;
        std::string text;
        std::string written;  // "" when the text is refused
        const char* error;    // part of the message when refused
    } cases[] = {
        {"empty element", "<a/>", "<a/>", ""},
        {"declaration, comment and PI dropped", "<?xml version=\"1.0\"?><!-- c --><a><?pi x?></a>", "<a/>", ""},
        {"attributes keep their order", "<a z=\"1\" b='2'/>", "<a z=\"1\" b=\"2\"/>", ""},
        {"nested with text", "<a>x<b>y</b>z</a>", "<a>x<b>y</b>z</a>", ""},
        {"whitespace-only text dropped", "<a>\n  <b/>\n</a>", "<a><b/></a>", ""},
        {"escapes", "<a q=\"&quot;&lt;&amp;\">&lt;&gt;&amp;&#65;</a>", "<a q=\"&quot;&lt;&amp;\">&lt;&gt;&amp;A</a>", ""},
        {"CDATA is text", "<a><![CDATA[<x>&]]></a>", "<a>&lt;x&gt;&amp;</a>", ""},
        {"UTF-8 text", "<a n=\"\xe4\xb8\xad\">\xe6\x96\x87</a>", "<a n=\"\xe4\xb8\xad\">\xe6\x96\x87</a>", ""},
        {"internal entity", "<!DOCTYPE a [<!ENTITY e \"hi\">]><a>&e;</a>", "<a>hi</a>", ""},
        {"tab and newline in an attribute", "<a v=\"&#9;&#10;\"/>", "<a v=\"&#9;&#10;\"/>", ""},
        {"empty text", "", "", "no element"},
        {"unclosed", "<a><b></a>", "", "line 1, column 9: mismatched tag"},
        {"not XML", "hello", "", "syntax error"},
        {"two roots", "<a/><b/>", "", "junk after document element"},
        {"undefined entity", "<a>&nope;</a>", "", "undefined entity"},
        {"external entity not loaded", "<!DOCTYPE a [<!ENTITY e SYSTEM \"/etc/passwd\">]><a>&e;</a>", "<a/>", ""},
        {"bad UTF-8", "<a>\xff</a>", "", "invalid token"},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"GBK\"?><a/>", "", "unknown encoding"},
        {"control character", "<a>&#1;</a>", "", "reference to invalid character number"},
        {"deep nesting", [] {
             // 300 opening tags with no closing ones are wrong in two ways. The expected message
             // is the one about depth, so the limit of 256 has to stop the reader while tags are
             // still opening, before it reaches the end and finds them unclosed.
             std::string s;
             for (int i = 0; i < 300; ++i) s += "<a>";
             return s;
         }(), "", "nesting deeper than 256 levels"},
        {"billion laughs",
         "<!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
         "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]><a>&h;</a>",
         "", "amplification"},
    };
    // In the last row each entity is ten of the one before: a is 10 bytes, b is 100, and h comes
    // to 100,000,000 bytes from an input of a few hundred. The reader must refuse it with an error
    // instead of expanding it.
    for (const Case& c : cases) {
        std::string error;
        const std::string out = roundTrip(c.text, error);
        if (c.written.empty()) {
            // Searching an empty error for a non-empty message finds nothing, so a text that is
            // wrongly accepted fails here too. Only part of the message is compared, which leaves
            // its wording and position free in most rows.
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
            EXPECT_EQ(out, "") << c.name;
        } else {
            EXPECT_EQ(error, "") << c.name;
            EXPECT_EQ(out, c.written) << c.name;
            // The written form reads back to itself.
            EXPECT_EQ(roundTrip(out, error), out) << c.name;
        }
    }
}

// Trees built in code can hold what no parsed document could, so the writer has to check names,
// values and text itself. Each tree here has one fault, and the writer must name it and leave the
// caller's string as it was.
TEST(XmlDocument, WriterRefusesWhatIsNotXml) {
    struct Case {
        const char* name;
        eng::XmlElement el;
        const char* error;
    };
    // Builds an element with at most one attribute and one text child. An empty attr or text means
    // that part is left out, and value is then ignored, so a row sets only the part it wants to be
    // wrong.
    auto make = [](std::string name, std::string attr, std::string value, std::string text) {
        eng::XmlElement el;
        el.name = std::move(name);
        if (!attr.empty()) el.attributes.emplace_back(attr, value);
        if (!text.empty()) {
            // A node with only its text filled in stands for character data; no element is set on
            // it.
            eng::XmlNode n;
            n.text = std::move(text);
            el.children.push_back(std::move(n));
        }
        return el;
    };
    // The expected message depends on where the bad bytes are. In a name, broken UTF-8 is reported
    // as a bad name, the same as a space or a leading digit. In a value or text the writer tells
    // three faults apart: a control character, a well-formed character that XML excludes, and
    // bytes that are not UTF-8. An overlong form such as C0 BC, which spells '<' in two bytes,
    // must be refused and not taken for markup.
    Case cases[] = {
        {"empty name", make("", "", "", ""), "is not an element name"},
        {"space in a name", make("a b", "", "", ""), "is not an element name"},
        {"name starting with a digit", make("1a", "", "", ""), "is not an element name"},
        {"bad attribute name", make("a", "x=y", "1", ""), "is not an attribute name"},
        {"control byte in a value", make("a", "v", std::string("\x01", 1), ""), "control character"},
        {"control byte in text", make("a", "", "", "\x02"), "control character"},
        {"a byte of 0x80 or more that is no name character", make("a\xc3\x97", "", "", ""), "is not an element name"},
        {"a name that is not UTF-8", make("a\xff", "", "", ""), "is not an element name"},
        {"an overlong form in a name", make("a\xc1\x81", "", "", ""), "is not an element name"},
        {"a surrogate in an attribute name", make("a", "b\xed\xa0\x80", "1", ""), "is not an attribute name"},
        {"U+FFFE in a value", make("a", "v", "\xef\xbf\xbe", ""), "a character XML cannot hold"},
        {"U+FFFF in text", make("a", "", "", "\xef\xbf\xbf"), "a character XML cannot hold"},
        {"a surrogate in text", make("a", "", "", "\xed\xb2\x80"), "not UTF-8"},
        {"an overlong '<' in a value", make("a", "v", "\xc0\xbc", ""), "not UTF-8"},
        {"bad UTF-8 in text", make("a", "", "", "x\x80y"), "not UTF-8"},
        {"a cut character at the end", make("a", "", "", "\xe4\xb8"), "not UTF-8"},
    };
    for (Case& c : cases) {
        // The marker shows that a refusal leaves the output alone. Starting from an empty string
        // would not reveal a writer that cleared it or left half a document in it.
        std::string out = "kept";
        EXPECT_NE(eng::writeXml(c.el, out).find(c.error), std::string::npos) << c.name;
        EXPECT_EQ(out, "kept") << c.name;
    }
    // The attributes are a list of pairs, so the type does not prevent a repeated name. XML
    // forbids one within an element, and the writer has to catch it. The tree is finished by hand
    // because make adds one attribute at most.
    eng::XmlElement twice = make("a", "v", "1", "");
    twice.attributes.emplace_back("v", "2");
    std::string out;
    EXPECT_NE(eng::writeXml(twice, out).find("given twice"), std::string::npos);
}

// What the writer accepts reads back as the same tree.
TEST(XmlDocument, WhatIsWrittenReadsBack) {
    // The rows hold what a careless writer would lose. An XML reader turns a literal tab or line
    // feed in an attribute value into a space, and a literal "\r\n" in text into "\n", so these
    // survive only as character references. "]]>" may not stand unescaped in text. A combining
    // mark is allowed inside a name but not as its first character.
    const struct {
        const char* name;
        std::string element, attribute, value, text;
    } cases[] = {
        {"CJK names", "\xe8\x8b\xb1\xe9\x9b\x84", "\xe7\xad\x89\xe7\xba\xa7", "3", "\xe6\x9d\x8e"},
        {"Latin and combining characters", "caf\xc3\xa9", "n\xcc\x81", "\xc3\xbc", "na\xc3\xafve"},
        {"a character past U+FFFF", "a", "v", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"markup characters in values and text", "a", "v", "<\"&'>", "]]> & <b>"},
        {"tab, line feed and carriage return", "a", "v", "\t\n\r", "x\r\ny"},
        {"a colon and a dot in names", "ns:a.b", "x:y", "1", "t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        eng::XmlElement el;
        el.name = c.element;
        el.attributes.emplace_back(c.attribute, c.value);
        eng::XmlNode text;
        text.text = c.text;
        el.children.push_back(std::move(text));
        std::string out;
        // Fatal on failure, because reading back an unwritten document would only add a second,
        // misleading failure.
        ASSERT_EQ(eng::writeXml(el, out), "");
        eng::XmlElement back;
        ASSERT_EQ(eng::parseXml(out.data(), out.size(), back), "") << out;
        EXPECT_EQ(back.name, c.element);
        // The count has to be right before the first attribute is indexed below.
        ASSERT_EQ(back.attributes.size(), 1u);
        EXPECT_EQ(back.attributes[0].second, c.value);
        EXPECT_EQ(back.text(), c.text);
    }
}

// The expanded text is bounded whatever its ratio to the input: entities
// below the reader's amplification factor still cannot ask for more.
TEST(XmlDocument, ExpandedTextIsBounded) {
    // Entity t is 1,000 bytes and h is ten of them, so each &h; adds 10,000 bytes of text for four
    // bytes of input. The whole input stays near 1,100 bytes, and three references make 30,000,
    // under thirty times its size.
    const std::string entities =
        "<!DOCTYPE a [<!ENTITY t \"" + std::string(1000, 'x') + "\">"
        "<!ENTITY h \"&t;&t;&t;&t;&t;&t;&t;&t;&t;&t;\">]>";
    // The bound is inclusive: two references give exactly 20,000 bytes and pass, three give 30,000
    // and fail. In the attribute row v alone reaches 20,000 and w takes it past, so the count runs
    // on across attributes instead of starting again for each.
    const struct {
        const char* name;
        std::string text;
        size_t bound;
        bool accepted;
    } cases[] = {
        {"text within the bound", entities + "<a>&h;&h;</a>", 20000, true},
        {"entity text past the bound", entities + "<a>&h;&h;&h;</a>", 20000, false},
        {"entities in attribute values count", entities + "<a v=\"&h;&h;\" w=\"&h;\"/>", 20000, false},
        {"plain text past the bound", "<a>" + std::string(30000, 'y') + "</a>", 20000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        eng::XmlElement root;
        // The fourth argument sets the bound for this call; the other tests leave it out and get
        // the default.
        const std::string error = eng::parseXml(c.text.data(), c.text.size(), root, c.bound);
        if (c.accepted) {
            EXPECT_EQ(error, "");
        } else {
            // The message quotes the bound, so a refused row with a bound other than 20000 would
            // need its own expected text.
            EXPECT_NE(error.find("expanded text larger than 20000 bytes"), std::string::npos) << error;
            // A refused document must leave no partial tree behind, even though the reader had
            // already seen the opening tag.
            EXPECT_TRUE(root.name.empty() && root.children.empty());
        }
    }
}

// Runs Lua chunks against the module. Each test gets its own Lua state and temporary folder, so
// script globals do not carry over, but Files and Settings are reached through get() and outlive a
// test: a test that changes a setting has to put it back or leave a harmless value.
class XmlModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        // A fatal failure here skips the test body, while TearDown still runs and closes the
        // state.
        ASSERT_TRUE(eng::openXml(L));
        // Puts the temporary folder ahead of the other search folders, so a script's "ui/menu.xml"
        // resolves to the file the test wrote.
        eng::Files::get().prependSearchFolder(dir.path());
    }
    void TearDown() override { lua_close(L); }
    // Runs a chunk that returns a string.
    std::string run(const std::string& code) {
        // A syntax error stops at the load and a runtime error at the call. Either way one message
        // is left on the stack, so both take the same path and one pop restores it.
        if (luaL_loadstring(L, code.c_str()) || lua_pcall(L, 0, 1, 0)) {
            std::string e = lua_tostring(L, -1);
            lua_pop(L, 1);
            return "error: " + e;
        }
        // lua_isstring also accepts numbers, so a chunk may return a length and get its digits. A
        // nil or boolean gives the placeholder, which is why the scripts wrap such values in
        // tostring. The text is copied before the pop because Lua may free the string once it
        // leaves the stack.
        std::string out = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
        lua_pop(L, 1);
        return out;
    }
    lua_State* L = nullptr;
    testutil::TempDir dir;
};

TEST_F(XmlModuleTest, ScriptsParseLoadAndSerialise) {
    // The line breaks and indentation between the items are whitespace-only text and are dropped,
    // which is why the root has two children and not five.
    testutil::writeFile(dir.file("ui/menu.xml"),
                        "<?xml version=\"1.0\"?>\n<menu title=\"Main\">\n  <item id=\"1\">Start</item>\n"
                        "  <item id=\"2\">Quit <b>now</b></item>\n</menu>\n");
    // Text children are plain strings and element children are tables, in document order. An
    // element's text field covers its own text only: the second item gives "Quit " with its
    // trailing space, without the "now" inside <b>.
    EXPECT_EQ(run(R"(
        local doc = Xml.load("ui/menu.xml")
        local second = doc.children[2]
        return table.concat({doc.name, doc.attrs.title, #doc.children, doc.children[1].text,
                             second.attrs.id, second.children[1], second.children[2].name, second.text}, "|")
    )"), "menu|Main|2|Start|2|Quit |b|Quit ");
    EXPECT_EQ(run(R"(return Xml.serialize(Xml.load("ui/menu.xml")))"),
              "<menu title=\"Main\"><item id=\"1\">Start</item><item id=\"2\">Quit <b>now</b></item></menu>");
    EXPECT_EQ(run(R"(return Xml.serialize(Xml.parse('<a x="1">t</a>')))"), "<a x=\"1\">t</a>");
    // A tree built by hand: attributes sorted by name, numbers as text,
    // text as the content when there are no children.
    EXPECT_EQ(run(R"(return Xml.serialize({name = "hero", attrs = {lv = 3, id = "a&b"},
                                          children = {{name = "skill", text = "<fire>"}, 7}}))"),
              "<hero id=\"a&amp;b\" lv=\"3\"><skill>&lt;fire&gt;</skill>7</hero>");
    // Xml is one table, while xml and LuaXml are two names for another; require must return the
    // same tables as the globals.
    EXPECT_EQ(run(R"(return tostring(require("Xml") == Xml and require("xml") == xml and require("LuaXml") == xml))"),
              "true");
}

// Two kinds of failure are kept apart. Bad data returns nil and a message that a script can
// handle, while an argument of the wrong type raises a Lua error, which run reports with its
// "error: " prefix.
TEST_F(XmlModuleTest, BadInputGivesNilAndAMessage) {
    // luaL_loadstring uses the code itself as the chunk name, so the raised errors quote the whole
    // script: changing the code of those rows means changing the expected text too.
    struct Case {
        const char* code;
        const char* result;
    } cases[] = {
        {R"(local d, e = Xml.parse("<a><b></a>") return tostring(d) .. " " .. e)",
         "nil line 1, column 9: mismatched tag"},
        {R"(local d, e = Xml.load("missing.xml") return tostring(d) .. " " .. e)", "nil cannot read missing.xml"},
        {R"(local s, e = Xml.serialize({name = "a b"}) return tostring(s) .. " " .. e)",
         "nil \"a b\" is not an element name"},
        {R"(local s, e = Xml.serialize({}) return tostring(s) .. " " .. e)", "nil an element needs a string name"},
        {R"(local s, e = Xml.serialize({name = "a", children = {true}}) return tostring(s) .. " " .. e)",
         "nil an element is a table, not a boolean"},
        {R"(local s, e = Xml.serialize({name = "a", attrs = {[1] = "x"}}) return tostring(s) .. " " .. e)",
         "nil attributes of <a> map names to strings"},
        {R"(local t = {name = "a"} t.children = {t} local s, e = Xml.serialize(t) return tostring(s) .. " " .. e)",
         "nil nesting deeper than 256 levels (or a table inside itself)"},
        {R"(local r = Xml.parse(nil) return r)",
         "error: [string \"local r = Xml.parse(nil) return r\"]:1: bad argument #1 to 'parse' (string expected, got nil)"},
        {R"(local r = Xml.serialize("<a/>") return r)",
         "error: [string \"local r = Xml.serialize(\"<a/>\") return r\"]:1: bad argument #1 to 'serialize' (table expected, got string)"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.result) << c.code;
}

TEST_F(XmlModuleTest, TheDocumentBoundIsASetting) {
    // Xml.parse and xml.eval must both obey this setting. 101 bytes of text are refused at column
    // 4, where the text starts after "<a>", and exactly 100 are accepted.
    eng::Settings::get().setInt(eng::kXmlMaxTextKey, 100);
    EXPECT_EQ(run(R"(local d, e = Xml.parse("<a>" .. ("x"):rep(101) .. "</a>") return tostring(d) .. " " .. e)"),
              "nil line 1, column 4: expanded text larger than 100 bytes");
    EXPECT_EQ(run(R"(local d, e = xml.eval("<a>" .. ("x"):rep(101) .. "</a>") return tostring(d) .. " " .. e)"),
              "nil line 1, column 4: expanded text larger than 100 bytes");
    EXPECT_EQ(run(R"(return Xml.parse("<a>" .. ("x"):rep(100) .. "</a>").text:len())"), "100");
    // This value also stays behind when the test ends; as it counts as the default, later tests
    // are not held to 100 bytes.
    eng::Settings::get().setInt(eng::kXmlMaxTextKey, -5);  // not a positive number: the default
    EXPECT_EQ(run(R"(return Xml.parse("<a>" .. ("x"):rep(1000) .. "</a>").text:len())"), "1000");
}

// A table that holds one table many times multiplies the text it writes
// (26 levels of {t, t} are 2^26 elements: gigabytes before any message), and
// a long registered code referred to many times multiplies what the reader
// is given: each stops at its bound with nil and a message.
TEST_F(XmlModuleTest, TextsThatMultiplyStopAtTheirBound) {
    eng::Settings& settings = eng::Settings::get();
    // 1 << 20 is the 1048576 quoted in the messages. Twenty doublings give 2^20 innermost elements
    // of several bytes each, well past it. The row just under the bound writes 1,048,000 bytes of
    // text plus 7 for "<a>" and "</a>", hence 1048007.
    settings.setInt(eng::setting::kFilesMaxReadBytes.key, 1 << 20);
    // The 100-byte code fits ten times, exactly 1,000 bytes, and fails at eleven. It counts after
    // the root element as well, where the message has no line and column.
    settings.setInt(eng::kXmlMaxTextKey, 1000);
    // In the NUL row the __index function raises an error for any absent key. A writer that cut
    // "b\0c" short would look up "b", which does not exist, and fail; using the key's full length
    // finds the child.
    const struct {
        const char* name;
        const char* code;
        const char* result;
    } cases[] = {
        {"xml.str of a table holding one table twice, 20 levels deep",
         R"(local t = {[0] = "a", "text"} for _ = 1, 20 do t = {[0] = "a", t, t} end
            local s, e = xml.str(t) return tostring(s) .. " " .. e)",
         "nil the text would be larger than files.maxReadBytes (1048576 bytes)"},
        {"xml.str of the same through string keys",
         R"(local t = {[0] = "a"} for _ = 1, 20 do t = {[0] = "a", x = t, y = t} end
            local s, e = xml.str(t) return tostring(s) .. " " .. e)",
         "nil the text would be larger than files.maxReadBytes (1048576 bytes)"},
        {"Xml.serialize of a table holding one table twice, 20 levels deep",
         R"(local t = {name = "a", text = "text"} for _ = 1, 20 do t = {name = "a", children = {t, t}} end
            local s, e = Xml.serialize(t) return tostring(s) .. " " .. e)",
         "nil the text would be larger than files.maxReadBytes (1048576 bytes)"},
        {"Xml.serialize just under the bound writes",
         R"(return #Xml.serialize({name = "a", text = ("x"):rep(1048000)}))", "1048007"},
        {"a registered code of 100 bytes referred to 11 times, after the root",
         R"(xml.registerCode(("x"):rep(100), "&long;")
            local d, e = xml.eval("<a/>" .. ("&long;"):rep(11)) return tostring(d) .. " " .. e)",
         "nil expanded text larger than 1000 bytes"},
        {"the same code 10 times inside the root reads",
         R"(return #xml.eval("<a>" .. ("&long;"):rep(10) .. "</a>")[1])", "1000"},
        {"a key with a NUL byte is not read as the key before it",
         R"(local t = setmetatable({[0] = "a", ["b\0c"] = {[0] = "d"}}, {__index = function() error("no") end})
            return xml.str(t))",
         "<a>\n  <d />\n</a>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.code), c.result);
    }
    // Settings outlive the test, so both bounds go back to their defaults. The checks above are
    // non-fatal, so a failing row still reaches these lines.
    settings.setInt(eng::setting::kFilesMaxReadBytes.key, eng::setting::kFilesMaxReadBytes.defaultInt);
    settings.setInt(eng::kXmlMaxTextKey, eng::setting::kXmlMaxTextBytes.defaultInt);
}

// The tag-table API: each function, entity codes, and a round trip.
TEST_F(XmlModuleTest, TagTables) {
    testutil::writeFile(dir.file("ui/shop.xml"),
                        "<shop name=\"Main\"><item id=\"1\" price=\"5\">Sword</item>"
                        "<group><item id=\"2\">Shield &amp; gem</item></group></shop>");
    // The rows run in order in one Lua state, so a registered code can still be in force in later
    // rows. In the written form each level indents by two spaces, an element whose only content is
    // one text stays on one line, and the result ends with a line feed.
    const struct {
        const char* name;
        const char* code;
        const char* result;
    } cases[] = {
        {"load: [0] the tag, string keys attributes, integer keys children",
         R"(local s = xml.load("ui/shop.xml")
            return table.concat({s[0], s.name, #s, s[1][0], s[1].id, s[1][1], s[2][1][1]}, "|"))",
         "shop|Main|2|item|1|Sword|Shield & gem"},
        {"eval and methods through the shared metatable",
         R"(local s = xml.eval('<a><b k="v">t</b></a>') return s:find("b").k .. s:find("b"):tag())", "vb"},
        {"eval keeps mixed content in order",
         R"(local s = xml.eval('<a>x<b/>y</a>') return s[1] .. s[2][0] .. s[3])", "xby"},
        {"find by tag, depth first", R"(return xml.load("ui/shop.xml"):find("item")[1])", "Sword"},
        {"find by tag and attribute value",
         R"(return xml.find(xml.load("ui/shop.xml"), "item", "id", "2")[1])", "Shield & gem"},
        {"find by attribute key alone", R"(return xml.find(xml.load("ui/shop.xml"), nil, "price")[0])", "item"},
        {"find gives nil when nothing matches",
         R"(return tostring(xml.find(xml.load("ui/shop.xml"), "item", "id", "9")))", "nil"},
        {"find of a table inside itself ends",
         R"(local t = {[0] = "a"} t[1] = t return tostring(xml.find(t, "b")))", "nil"},
        {"find of a non-table", R"(return tostring(xml.find("x", "a")))", "nil"},
        {"new, append and tag build a tree",
         R"(local r = xml.new("root") local c = r:append("child") c.n = 3 c[1] = "hi"
            r:append("empty") xml.tag(r, "top") return r:str())",
         "<top>\n  <child n=\"3\">hi</child>\n  <empty />\n</top>\n"},
        {"new of a table gives it the methods", R"(return xml.new({[0] = "x"}):tag())", "x"},
        {"str: attributes sorted, one text inline, texts and elements indented",
         R"(return xml.str({[0] = "a", z = 1, b = true, "text", {[0] = "c"}}))",
         "<a b=\"true\" z=\"1\">\n  text\n  <c />\n</a>\n"},
        {"str: a table under a string key is an element named by the key",
         R"(return xml.str({[0] = "a", hero = {lv = 2}}))", "<a>\n  <hero lv=\"2\" />\n</a>\n"},
        {"str: indent and a tag for a table without one", R"(return xml.str({x = "1"}, 1, "p"))", "  <p x=\"1\" />\n"},
        {"str: a scalar", R"(return xml.str(5))", "<number> 5 </number>\n"},
        {"str: escapes", R"(return xml.str({[0] = "a", v = "<'&\">", "x<y"}))",
         "<a v=\"&lt;&apos;&amp;&quot;&gt;\">x&lt;y</a>\n"},
        {"tostring of an element is its text", R"(return tostring(xml.eval("<a/>")))", "<a />\n"},
        {"str refuses a name that is not a name",
         R"(local s, e = xml.str({[0] = "a b"}) return tostring(s) .. " " .. e)", "nil \"a b\" is not a tag name"},
        {"str refuses bytes that are not UTF-8",
         R"(local s, e = xml.str({[0] = "a", "\255"}) return tostring(s) .. " " .. e)",
         "nil a text holds bytes that are not UTF-8"},
        {"str refuses a function as an attribute",
         R"(local s, e = xml.str({[0] = "a", f = print}) return tostring(s) .. " " .. e)",
         "nil attribute \"f\" of <a> is a function, not a text"},
        {"str refuses a table inside itself",
         R"(local t = {[0] = "a"} t[1] = t local s, e = xml.str(t) return tostring(s) .. " " .. e)",
         "nil nesting deeper than 256 levels (or a table inside itself)"},
        {"eval of bad text gives nil and the message",
         R"(local d, e = xml.eval("<a>") return tostring(d) .. " " .. e)", "nil line 1, column 4: no element found"},
        {"registered codes are written and read",
         R"(xml.registerCode("\195\188", "&uuml;")
            local text = xml.str({[0] = "a", v = "\195\188", "gr\195\188n"})
            local back = xml.eval(text)
            return text .. (back.v == "\195\188" and back[1] == "gr\195\188n" and "same" or "differs"))",
         "<a v=\"&uuml;\">gr&uuml;n</a>\nsame"},
        {"a registered code is not read inside CDATA",
         R"(xml.registerCode("\195\188", "&uuml;") return xml.eval("<a><![CDATA[&uuml;]]></a>")[1])", "&uuml;"},
        {"registerCode refuses what is no entity reference",
         R"(return select(2, pcall(xml.registerCode, "x", "uuml")))",
         "bad argument #2 to '?' (an entity reference such as \"&uuml;\")"},
    };
    // The last row calls registerCode directly through pcall, so Lua has no name for the function
    // and its message says '?'.
    for (const auto& c : cases) EXPECT_EQ(run(c.code), c.result) << c.name;

    // save writes the text with a declaration into the writable folder, and
    // load reads it back as the same tree.
    eng::Files::get().setWritableFolder(dir.path());
    // The writable folder is also the first search folder, so load finds the saved file by its
    // bare name. The trees are compared as written text because Lua compares tables by identity.
    // If save fails, assert turns that into an error that run returns.
    EXPECT_EQ(run(R"(assert(xml.save(xml.load("ui/shop.xml"), "saved.xml"))
                     return xml.str(xml.load("saved.xml")) == xml.str(xml.load("ui/shop.xml")) and "same" or "differs")"),
              "same");
    std::string saved;
    ASSERT_TRUE(eng::Files::get().readAll(dir.file("saved.xml"), "rb", saved));
    // The round trip cannot show the declaration, since the reader drops it, so the raw bytes are
    // checked. rfind with position 0 matches only at the start of the text.
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\"?>\n<shop name=\"Main\">\n", 0), 0u) << saved;
}
