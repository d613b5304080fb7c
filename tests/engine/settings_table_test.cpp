// The table of stored settings: the bounded reader against hostile texts,
// every integer row read through it, and the table held together with
// docs/settings.md and with the code that reads settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/Files.h"
#include "engine/core/Settings.h"
#include "engine/core/SettingsTable.h"
#include "engine_test_util.h"

namespace {

// Kept as int64_t, the type in which the reader takes its bounds and gives its result.
constexpr int64_t kIntMax = std::numeric_limits<int>::max();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// One text with the bounds it is read under, both of them inclusive; value has a meaning only
// where ok is true.
struct ParseCase {
    const char* name;
    // A std::string and not a char pointer, because one case has a NUL in the middle and needs its
    // length. That literal is written in two pieces so that the digit after \0 does not become
    // part of the octal escape.
    std::string text;
    int64_t min;
    int64_t max;
    bool ok;
    int64_t value;
};

TEST(SettingsTable, ABoundedIntegerIsAPlainDecimalWithinItsBounds) {
    // Digits pass, with ASCII white space around them and nothing else. A sign is refused even
    // where the value would fit, as with "+5" or "-0". The long numbers are there for arithmetic
    // that wraps: in 64 bits, 2^64 - 1 would come out as -1 and 2^64 as 0.
    const ParseCase cases[] = {
        {"a plain decimal is read", "42", 1, kIntMax, true, 42},
        {"spaces around it are trimmed", " \t42\r\n", 1, kIntMax, true, 42},
        {"leading zeros are a decimal", "0007", 1, kIntMax, true, 7},
        {"the lower bound is in", "0", 0, kIntMax, true, 0},
        {"the upper bound is in", "2147483647", 1, kIntMax, true, kIntMax},
        {"the largest 64-bit value is in a 64-bit row", "9223372036854775807", 1, kInt64Max, true, kInt64Max},
        {"zero is below a positive row", "0", 1, kIntMax, false, 0},
        {"a minus sign is refused", "-1", 1, kInt64Max, false, 0},
        {"a minus after a space is refused", " -1", 1, kInt64Max, false, 0},
        {"a minus after a tab is refused", "\t-1", 1, kInt64Max, false, 0},
        {"minus zero is refused", "-0", 0, kIntMax, false, 0},
        {"a plus sign is refused", "+5", 1, kIntMax, false, 0},
        {"an exponent is refused", "1e3", 1, kIntMax, false, 0},
        {"a point is refused", "1.5", 1, kIntMax, false, 0},
        {"a whole number with a point is refused", "10.0", 1, kIntMax, false, 0},
        {"a hex prefix is refused", "0x10", 1, kIntMax, false, 0},
        {"trailing letters are refused", "12abc", 1, kIntMax, false, 0},
        {"two numbers are refused", "1 2", 1, kIntMax, false, 0},
        {"an empty text is refused", "", 1, kIntMax, false, 0},
        {"only spaces are refused", " \t\n", 1, kIntMax, false, 0},
        {"a NUL inside is refused", std::string("4\0" "2", 3), 1, kIntMax, false, 0},
        {"non-ASCII digits are refused", "\xD9\xA3", 1, kIntMax, false, 0},
        {"full-width digits are refused", "\xEF\xBC\x95", 1, kIntMax, false, 0},
        {"a no-break space is not trimmed", "\xC2\xA0" "5", 1, kIntMax, false, 0},
        {"above an int row's bound is refused", "2147483648", 1, kIntMax, false, 0},
        {"2^63 overflows", "9223372036854775808", 1, kInt64Max, false, 0},
        {"2^64 - 1 overflows", "18446744073709551615", 1, kInt64Max, false, 0},
        {"2^64 wraps to nothing", "18446744073709551616", 1, kInt64Max, false, 0},
        {"a hundred digits overflow", std::string(100, '9'), 1, kInt64Max, false, 0},
        {"inf is refused", "inf", 1, kIntMax, false, 0},
        {"nan is refused", "nan", 1, kIntMax, false, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A value that no accepted case produces, so a result that was left alone can be told from
        // one that was written.
        int64_t out = -12345;
        EXPECT_EQ(eng::parseBoundedInteger(c.text, c.min, c.max, out), c.ok);
        EXPECT_EQ(out, c.ok ? c.value : -12345) << "a refused text leaves the value as it was";
    }
}

class SettingsRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path means that there is no temporary folder; the test stops before that path
        // is made the writable folder.
        ASSERT_FALSE(dir.path().empty());
        eng::Files::get().setWritableFolder(dir.path());
        // The settings are read from settings.json in the writable folder, so the folder has to be
        // set first.
        eng::Settings::get().reload();
    }
    void TearDown() override { eng::Settings::get().reload(); }
    // settings.json holding `json` (a JSON value) for every integer row.
    void storeForEveryIntegerRow(const std::string& json) {
        // The text is longer than the opening brace once an entry is in it, so a comma goes before
        // every entry but the first. json is pasted as it is: a caller who wants a JSON string
        // brings the quotes along.
        std::string text = "{";
        for (const eng::Setting* s : eng::kSettingsTable)
            if (s->type == eng::Setting::Type::Int)
                text += std::string(text.size() > 1 ? "," : "") + "\"" + s->key + "\":" + json;
        testutil::writeFile(dir.file("settings.json"), text + "}");
        // The file was written without the help of Settings, which has to read it again to see the
        // new values.
        eng::Settings::get().reload();
    }
    testutil::TempDir dir;
};

// What a hand-edited or hostile settings file may hold for a number: every
// integer row reads each as its default.
TEST_F(SettingsRowsTest, EveryIntegerRowReadsAHostileValueAsItsDefault) {
    // Strings come first, then numbers, then the other kinds of JSON value. Two layers of escapes
    // are at work: "\"\\t-1\"" puts a backslash and a t into the file, and the JSON parser turns
    // them into a tab.
    const char* hostile[] = {
        "\" -1\"", "\"\\t-1\"", "\"-1\"", "\"+5\"", "\"1e3\"", "\"0x10\"", "\"\"", "\"   \"", "\"1.5\"",
        "\"18446744073709551615\"", "\"99999999999999999999999\"", "\"12abc\"", "\"0\"", "\"\\u0000 5\"",
        "-1", "0", "1.5", "-0.5", "1e300", "-1e300", "18446744073709551615", "9223372036854775808",
        "true", "false", "null", "[]", "[5]", "{}", "{\"a\":5}",
    };
    for (const char* value : hostile) {
        SCOPED_TRACE(value);
        storeForEveryIntegerRow(value);
        for (const eng::Setting* s : eng::kSettingsTable) {
            if (s->type != eng::Setting::Type::Int) continue;
            SCOPED_TRACE(s->key);
            // Copied into a std::string so that == compares the characters and not two pointers.
            const std::string v = value;
            const bool zero = v == "0" || v == "\"0\"";
            // Zero is a value of a row that starts at 0.
            EXPECT_EQ(eng::Settings::get().integer(*s), zero && s->min == 0 ? 0 : s->defaultInt);
        }
    }
}

TEST_F(SettingsRowsTest, EveryIntegerRowReadsAValueWithinItsBounds) {
    // The JSON number 7.0 is whole and is taken as 7, although the reader of texts refuses "10.0".
    // Since each integer row must return 7, a new row whose bounds leave 7 out would fail here.
    for (const char* value : {"\"7\"", "\" 7 \"", "7", "7.0"}) {
        SCOPED_TRACE(value);
        storeForEveryIntegerRow(value);
        for (const eng::Setting* s : eng::kSettingsTable)
            if (s->type == eng::Setting::Type::Int) {
                SCOPED_TRACE(s->key);
                EXPECT_EQ(eng::Settings::get().integer(*s), 7);
            }
    }
    // The same holds at the top: an integer row with a maximum below 2147483647 would return its
    // default and fail this check.
    storeForEveryIntegerRow("\"2147483647\"");
    for (const eng::Setting* s : eng::kSettingsTable)
        if (s->type == eng::Setting::Type::Int) {
            EXPECT_EQ(eng::Settings::get().integer(*s), kIntMax) << s->key;
        }
}

TEST(SettingsTable, RowsAreWellFormed) {
    std::set<std::string> keys;
    for (const eng::Setting* s : eng::kSettingsTable) {
        SCOPED_TRACE(s->key);
        // insert reports in second whether the key was new; false means that an earlier row
        // already has it.
        EXPECT_TRUE(keys.insert(s->key).second) << "two rows of one key";
        EXPECT_NE(std::string(s->meaning), "");
        // Compares addresses: the lookup has to return this very row, not one that looks the same.
        EXPECT_EQ(eng::findSetting(s->key), s);
        if (s->type == eng::Setting::Type::Int) {
            EXPECT_LE(s->min, s->defaultInt);
            EXPECT_LE(s->defaultInt, s->max);
            // The reader refuses a minus sign, so negative values of a row could not be written as
            // text at all.
            EXPECT_GE(s->min, 0);
        }
    }
    EXPECT_EQ(eng::findSetting("no.such.key"), nullptr);
}

// Binary mode leaves the bytes as they are. A file that cannot be opened gives an empty string and
// no error, so a caller has to notice that itself, as the check for an empty document table does.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Removes spaces only, not tabs or line ends. For " int " b is 1 and e is 3, which gives three
// characters; for a text without anything but spaces b is npos, and substr is not reached.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The columns of docs/settings.md's table, as the doc gives them.
struct DocRow {
    // Kept as the document's own text. The test formats the numbers of a row in the same way and
    // compares strings, so the spelling in the document counts too.
    std::string type, defaultValue, bounds;
    // Comes from the *onlyId* mark in front of the key.
    bool perPlayer = false;
};

std::map<std::string, DocRow> docRows() {
    std::map<std::string, DocRow> rows;
    std::istringstream in(readText(std::string(TEST_SOURCE_DIR) + "/../docs/settings.md"));
    std::string line;
    // Group 1 is the optional mark and group 2 the key between the backquotes. The pattern covers
    // the whole cell, so a cell with further text is not taken for a key.
    const std::regex keyCell("^(\\*onlyId\\*)?`([^`]+)`$");
    while (std::getline(in, line)) {
        // rfind from position 0 can match only at the start, which makes it a test for a prefix.
        if (line.rfind("| ", 0) != 0) continue;
        std::vector<std::string> cells;
        std::string cell;
        // Skipping the first bar makes cells[0] the key. "| `a.b` | int | 5 | 1 to 9 | text |"
        // splits into five cells, because getline yields no empty piece after the last bar.
        std::istringstream l(line.substr(1));
        while (std::getline(l, cell, '|')) cells.push_back(trim(cell));
        std::smatch m;
        // A table line whose first cell is not a key in backquotes, such as a heading, is left out
        // here.
        if (cells.size() < 5 || !std::regex_match(cells[0], m, keyCell)) continue;
        DocRow row{cells[1], cells[2], cells[3], m[1].matched};
        rows[m[2]] = row;
    }
    return rows;
}

std::string typeName(const eng::Setting& s) {
    switch (s.type) {
        case eng::Setting::Type::Bool: return "bool";
        case eng::Setting::Type::Int: return "int";
        case eng::Setting::Type::String: return "string";
    }
    // Reached only for a value outside the enumeration. As the switch has no default label, a
    // compiler can warn when a new type lacks its case.
    return "";
}

TEST(SettingsTable, TheDocumentHasEveryRowAsTheTableHasIt) {
    std::map<std::string, DocRow> doc = docRows();
    ASSERT_FALSE(doc.empty()) << "no table in docs/settings.md";
    for (const eng::Setting* s : eng::kSettingsTable) {
        SCOPED_TRACE(s->key);
        auto it = doc.find(s->key);
        // Fatal, because the iterator is dereferenced next; the rows after this one are then not
        // compared.
        ASSERT_NE(it, doc.end()) << "docs/settings.md has no line for it";
        const DocRow& row = it->second;
        EXPECT_EQ(row.type, typeName(*s));
        EXPECT_EQ(row.perPlayer, s->perPlayer);
        switch (s->type) {
            case eng::Setting::Type::Bool:
                // A bool row keeps its default in defaultInt, where any value but 0 means true.
                EXPECT_EQ(row.defaultValue, s->defaultInt ? "true" : "false");
                EXPECT_EQ(row.bounds, "—");
                break;
            case eng::Setting::Type::Int:
                EXPECT_EQ(row.defaultValue, std::to_string(s->defaultInt));
                EXPECT_EQ(row.bounds, std::to_string(s->min) + " to " + std::to_string(s->max));
                break;
            case eng::Setting::Type::String:
                // Looks at the first character: a terminating NUL there means that the default is
                // the empty text, for which the document has a note in brackets.
                if (*s->defaultText) {
                    EXPECT_EQ(row.defaultValue, "`" + std::string(s->defaultText) + "`");
                } else {
                    EXPECT_TRUE(row.defaultValue.size() > 2 && row.defaultValue.front() == '(' &&
                                row.defaultValue.back() == ')')
                        << "an empty default is a note in brackets, not " << row.defaultValue;
                }
                EXPECT_EQ(row.bounds, "—");
                break;
        }
        // What has been matched is taken out, so the lines left at the end are those without a
        // row. row refers into the map and is not used after this.
        doc.erase(it);
    }
    for (const auto& left : doc) ADD_FAILURE() << "docs/settings.md documents " << left.first << ", which has no row";
}

// Every setting the code reads is a row of the table: production code reads
// settings only through a row (flag, integer, text), and rows are made only
// in the table, each listed in kSettingsTable.
TEST(SettingsTable, CodeReadsSettingsOnlyThroughTheTable) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(TEST_SOURCE_DIR) / "..";
    // Finds reads by key such as Settings::get().getInt( or settings->hasKey(, also with spaces in
    // between.
    const std::regex rawRead("(Settings::get\\(\\)|\\bsettings)\\s*(\\.|->)\\s*(getBool|getInt|getString|hasKey)\\s*\\(");
    // Finds rows being made, either by a call such as setting::integer( or by Setting{ itself.
    const std::regex rowMade("\\bsetting::(boolean|integer|text)\\s*\\(|\\bSetting\\s*\\{");
    const std::string table = "engine/core/SettingsTable.h";
    int files = 0;
    for (const char* folder : {"engine", "Classes", "host", "web", "tools"}) {
        // This constructor throws when a folder does not exist, so a renamed folder fails the test
        // and is not passed over in silence.
        for (auto it = fs::recursive_directory_iterator(root / folder); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path& p = it->path();
            if (!it->is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
            // generic_string uses forward slashes on every platform, which the comparisons with
            // fixed paths below need.
            const std::string rel = fs::relative(p, root).generic_string();
            if (rel == "engine/core/Settings.cpp" || rel == "engine/core/Settings.h" || rel == table) continue;
            ++files;
            const std::string text = readText(p.string());
            EXPECT_FALSE(std::regex_search(text, rawRead))
                << rel << " reads a setting by its key: give it a row in " << table << " and read the row";
            EXPECT_FALSE(std::regex_search(text, rowMade)) << rel << " makes a setting row outside " << table;
        }
    }
    // Finding no offence proves nothing if hardly anything was searched, so a minimum number of
    // files is required.
    EXPECT_GT(files, 100);

    const std::string header = readText((root / table).string());
    const std::regex defined("inline constexpr Setting (k\\w+)");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), defined); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        // The comma belongs to the search: without it kName would also be found inside a longer
        // kNameMore. It follows that the last entry of the list needs a comma after it as well.
        EXPECT_NE(header.find("&setting::" + name + ","), std::string::npos) << name << " is not in kSettingsTable";
    }
}

}  // namespace
