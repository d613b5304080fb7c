// The settings file: any bytes as settings.json are loaded as at a start and
// every setting of the table is read through its row. Properties:
// - every integer setting lies within its row's bounds, whatever the file
//   holds (signs, spaces, exponents, huge numbers, other types);
// - a file that does not load reads as empty (every row its default) and is
//   moved aside, never lost;
// - after a flush the file loads back with the same values.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "engine/core/Files.h"
#include "engine/core/Settings.h"
#include "engine/core/SettingsTable.h"

namespace {

namespace fs = std::filesystem;

const std::string& folder() {
    static const std::string path = [] {
        std::string pattern = (fs::temp_directory_path() / "idle-settings-fuzz-XXXXXX").string();
        char* made = ::mkdtemp(&pattern[0]);
        if (!made) fuzzsupport::fail("mkdtemp");
        return std::string(made) + "/";
    }();
    return path;
}

struct Values {
    std::vector<int64_t> integers;
    std::vector<bool> flags;
    std::vector<std::string> texts;
    bool operator==(const Values& o) const {
        return integers == o.integers && flags == o.flags && texts == o.texts;
    }
};

Values readAll() {
    eng::Settings& settings = eng::Settings::get();
    Values v;
    for (const eng::Setting* s : eng::kSettingsTable) {
        switch (s->type) {
            case eng::Setting::Type::Int: {
                const int64_t n = settings.integer(*s);
                FUZZ_CHECK(n >= s->min && n <= s->max, std::string(s->key) + " = " + std::to_string(n));
                v.integers.push_back(n);
                break;
            }
            case eng::Setting::Type::Bool:
                v.flags.push_back(s->perPlayer ? settings.flag(*s, 7) : settings.flag(*s));
                break;
            case eng::Setting::Type::String:
                v.texts.push_back(settings.text(*s));
                break;
        }
    }
    return v;
}

Values defaults() {
    Values v;
    for (const eng::Setting* s : eng::kSettingsTable) {
        if (s->type == eng::Setting::Type::Int) v.integers.push_back(s->defaultInt);
        if (s->type == eng::Setting::Type::Bool) v.flags.push_back(s->defaultInt != 0);
        if (s->type == eng::Setting::Type::String) v.texts.push_back(s->defaultText);
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::quietLog();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder(), ec)) fs::remove_all(e.path(), ec);
    const std::string file = folder() + "settings.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    eng::Files::get().setWritableFolder(folder());
    eng::Settings& settings = eng::Settings::get();
    settings.reload();
    const Values first = readAll();
    size_t aside = 0;
    for (const auto& e : fs::directory_iterator(folder(), ec))
        if (e.path().filename().string().rfind("settings.json.damaged", 0) == 0) ++aside;
    if (aside > 0) {
        FUZZ_CHECK(first == defaults(), "a file that did not load reads as more than empty");
        FUZZ_CHECK(!fs::exists(file), "the damaged file is still in place");
    }
    // Values round-trip through a flush.
    settings.setString("fuzz.touched", "1");
    FUZZ_CHECK(settings.flush(), "flush");
    settings.reload();
    FUZZ_CHECK(readAll() == first, "the values changed through a flush");
    return 0;
}
