// XML documents: the reader and writer over expat, and the Xml module that
// scripts use.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "engine/core/Files.h"
#include "engine/xml/XmlDocument.h"
#include "engine/xml/XmlModule.h"
#include "engine_test_util.h"

namespace {

// Parses the text and, if that succeeds, writes the tree again. The error argument receives the
// first failing stage's message, and the returned string stays empty when the parser refuses,
// which lets the table test check for no output on refused rows.
std::string roundTrip(const std::string& text, std::string& error) {
    eng::XmlElement root;
    error = eng::parseXml(text.data(), text.size(), root);
    std::string out;
    // The writer runs only on a tree that parsed. Writing the still nameless root after a failure
    // would replace the parser's message with the writer's complaint about an empty element name.
    if (error.empty()) error = eng::writeXml(root, out);
    return out;
}

}  // namespace

// Each text is read and written back; what comes out is the canonical form.
TEST(XmlDocument, ReadsAndWritesBack) {
    // A mismatched tag reports where the closing tag's name begins, counted from one: in
    // <a><b></a> the ninth character is the a after the slash, hence column 9. In the entity row
    // each level holds ten of the one below it, so a is 10 characters, b is 100 and h would be
    // 100,000,000. The expansion has to be stopped by its growth, since the text itself is small
    // and well formed.
    struct Case {
        const char* name;
        std::string text;
        // This field also picks the branch in the loop below. That works because an accepted
        // document writes at least an element such as <a/>, so an empty string cannot be a valid
        // expectation.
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
             std::string s;
             // None of the 300 elements is closed, so the depth limit must trip on the way down.
             // If it did not, the reader would reach the end of the text and report a different
             // error.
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
    for (const Case& c : cases) {
        std::string error;
        const std::string out = roundTrip(c.text, error);
        if (c.written.empty()) {
            // Only a part of the message is compared, as the full one may also carry a position.
            // An empty error fails here too, because refused rows name a non-empty part.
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

// Builds trees directly, because names and bytes like these could not come out of the parser. The
// writer has to check them itself, or it would produce text that parseXml refuses.
TEST(XmlDocument, WriterRefusesWhatIsNotXml) {
    struct Case {
        const char* name;
        eng::XmlElement el;
        const char* error;
    };
    // An empty attr or text means the element gets none, so each row can spoil exactly one thing
    // and leave the rest valid.
    auto make = [](std::string name, std::string attr, std::string value, std::string text) {
        eng::XmlElement el;
        el.name = std::move(name);
        if (!attr.empty()) el.attributes.emplace_back(attr, value);
        if (!text.empty()) {
            // A node with only its text set counts as character data, not as a child element.
            eng::XmlNode n;
            n.text = std::move(text);
            el.children.push_back(std::move(n));
        }
        return el;
    };
    Case cases[] = {
        {"empty name", make("", "", "", ""), "is not an element name"},
        {"space in a name", make("a b", "", "", ""), "is not an element name"},
        {"name starting with a digit", make("1a", "", "", ""), "is not an element name"},
        {"bad attribute name", make("a", "x=y", "1", ""), "is not an attribute name"},
        {"control byte in a value", make("a", "v", std::string("\x01", 1), ""), "control character"},
        {"control byte in text", make("a", "", "", "\x02"), "control character"},
    };
    for (Case& c : cases) {
        // The marker shows that a refused write leaves the caller's string alone. This matters for
        // the rows with a bad value or text, where the fault comes after a valid element name and
        // a partly written tag could have leaked out.
        std::string out = "kept";
        EXPECT_NE(eng::writeXml(c.el, out).find(c.error), std::string::npos) << c.name;
        EXPECT_EQ(out, "kept") << c.name;
    }
}

// Gives each test its own Lua state, so globals set by one chunk cannot reach another test, and a
// temporary folder that Xml.load searches by relative name.
class XmlModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        // The standard libraries are needed by the chunks themselves: they call tostring,
        // table.concat and require.
        luaL_openlibs(L);
        ASSERT_TRUE(eng::openXml(L));
        eng::Files::get().prependSearchFolder(dir.path());
    }
    void TearDown() override { lua_close(L); }
    // Runs a chunk that returns a string.
    std::string run(const std::string& code) {
        // A chunk that fails to compile is not called. Both failures leave one message on the
        // stack, so one branch handles them. The prefix added there separates a raised Lua error
        // from a function that returned nil and a message.
        if (luaL_loadstring(L, code.c_str()) || lua_pcall(L, 0, 1, 0)) {
            std::string e = lua_tostring(L, -1);
            lua_pop(L, 1);
            return "error: " + e;
        }
        // The text is copied before the pop, since Lua may free the string once it is off the
        // stack. lua_isstring also accepts numbers, so a numeric result comes back as its text.
        std::string out = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
        lua_pop(L, 1);
        return out;
    }
    lua_State* L = nullptr;
    testutil::TempDir dir;
};

TEST_F(XmlModuleTest, ScriptsParseLoadAndSerialise) {
    testutil::writeFile(dir.file("ui/menu.xml"),
                        "<?xml version=\"1.0\"?>\n<menu title=\"Main\">\n  <item id=\"1\">Start</item>\n"
                        "  <item id=\"2\">Quit <b>now</b></item>\n</menu>\n");
    // The indentation between the items is dropped, so the menu has 2 children and not 5. The
    // second item's first child is the string "Quit " and its second the b element, while its text
    // field holds only its own "Quit " and not the nested "now".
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
    EXPECT_EQ(run(R"(return tostring(require("xml") == Xml))"), "true");
}

// Two kinds of failure are kept apart. Bad content, such as malformed XML, an unreadable file or a
// wrongly shaped table, returns nil and a message the script can handle. A wrong argument type
// raises a Lua error, which run reports with its "error: " prefix.
TEST_F(XmlModuleTest, BadInputGivesNilAndAMessage) {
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
