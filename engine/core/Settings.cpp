/*
 * Keeps the user's settings in an in-memory map backed by one JSON object file in the writable
 * folder. Readers and setters reach the map through ensureLoaded(), which loads the file on first
 * use and again once the folder has changed. A reader then converts the stored JSON value to the
 * type asked for, or gives the default when it does not fit. Setters change only the map; nothing
 * reaches the disk until flush() writes the whole map out.
 */
#include "engine/core/Settings.h"

#include "engine/core/Context.h"

#include <json/json.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>

#include "engine/core/Files.h"
#include "engine/core/Log.h"

namespace eng {
namespace {

// Deep enough for any value a script stores, shallow enough for the stack.
const int kNestingLimit = 1000;

// Parses `text` as a JSON object; false when it is not one.
bool parseSettings(const std::string& text, Settings::Values& out) {
    // JsonCpp throws when the nesting passes stackLimit, so an overly deep file ends in the catch
    // and counts as damaged like any other bad text.
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["strictRoot"] = true;
        builder["failIfExtra"] = true;
        // A repeated key is no error and its last value wins: {"a":1,"a":2} gives 2.
        builder["rejectDupKeys"] = false;
        builder["stackLimit"] = kNestingLimit;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
            return false;
        for (auto it = root.begin(); it != root.end(); ++it) out[it.name()] = *it;
        return true;
    } catch (const std::exception& e) {
        logWarning("Settings: parse error: %s", e.what());
    }
    return false;
}

// A number's text as the file holds it: integers in full, other numbers
// with enough digits to read back the same.
bool boolOf(const Json::Value& v, bool defaultValue) {
    // Only a JSON boolean or the exact strings "true" and "false" count; "True", "1" or the number
    // 1 gives the default.
    if (v.isBool()) return v.asBool();
    if (v.isString() && v.asString() == "true") return true;
    if (v.isString() && v.asString() == "false") return false;
    return defaultValue;
}

// A whole number loses its point, so 2.0 becomes "2"; 0.1 becomes "0.10000000000000001", the 17
// digits that bring back the same double.
std::string numberText(const Json::Value& v) {
    if (v.isInt64()) return std::to_string(v.asInt64());
    if (v.isUInt64()) return std::to_string(v.asUInt64());
    std::ostringstream s;
    s.precision(17);
    s << v.asDouble();
    return s.str();
}

}  // namespace

bool parseBoundedInteger(const std::string& text, int64_t min, int64_t max, int64_t& out) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && space(text[begin])) ++begin;
    while (end > begin && space(text[end - 1])) --end;
    if (begin == end) return false;
    uint64_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before the multiplication. With value 1844674407370955161 a digit 5
        // still fits (it makes UINT64_MAX), while a digit 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    // Must come before the cast: a larger value would turn negative and could then pass a low
    // `min`.
    if (value > static_cast<uint64_t>(INT64_MAX)) return false;
    const int64_t v = static_cast<int64_t>(value);
    if (v < min || v > max) return false;
    out = v;
    return true;
}

Settings& Settings::get() { return Context::current().service<Settings>(); }

namespace {
const char kFileName[] = "settings.json";
// Without the terminating zero: 13 characters.
const size_t kFileNameSize = sizeof kFileName - 1;
}  // namespace

std::string Settings::filePath() const { return Files::get().writableFolder() + kFileName; }

// Values set but not flushed are dropped without a log line. keepFile_ may stay set here, since
// the next ensureLoaded() clears it before flush() looks at it.
void Settings::reload() {
    loaded_ = false;
    dirty_ = false;
    values_.clear();
}

void Settings::ensureLoaded() {
    // Every read lands here: compare the folder in place rather than build
    // the path (loadedPath_ is always a folder + kFileName).
    const std::string& folder = Files::get().writableFolder();
    // The prefix alone is not enough: with "/a/b/settings.json" loaded, the folder "/a/" matches
    // as a prefix, but 18 characters against 3 + 13 shows the change.
    if (loaded_ && loadedPath_.size() == folder.size() + kFileNameSize &&
        loadedPath_.compare(0, folder.size(), folder) == 0)
        return;
    std::string path = folder + kFileName;
    if (loaded_ && dirty_)
        log("Settings: writable path changed; values not flushed to %s are dropped", loadedPath_.c_str());
    values_.clear();
    dirty_ = false;
    keepFile_ = false;
    // Set before the file is read, so a missing or damaged file is handled and logged once, not on
    // every access.
    loaded_ = true;
    loadedPath_ = path;

    Files& files = Files::get();
    files.removeStaleTemporaries(path);
    if (!files.fileExists(path)) {
        log("Settings: no settings file at %s, starting empty", path.c_str());
        return;
    }
    std::string text;
    Values parsed;
    // The fixed bound: the stored one is in this very file.
    if (files.readAll(path, "rb", text, Files::kDefaultMaxReadBytes) && parseSettings(text, parsed)) {
        values_.swap(parsed);
        return;
    }
    // What cannot be read is kept, not replaced by the next flush.
    const std::string aside = files.moveAside(path, ".damaged");
    if (aside.empty()) {
        keepFile_ = true;
        logWarning("Settings: damaged settings file %s, read as empty; it cannot be moved aside and is not overwritten",
            path.c_str());
    } else {
        logWarning("Settings: damaged settings file %s, read as empty; moved to %s", path.c_str(), aside.c_str());
    }
}

// True also for a null, an object or an array, for which the getters return their default.
bool Settings::hasKey(const std::string& key) {
    ensureLoaded();
    return values_.count(key) != 0;
}

bool Settings::getBool(const std::string& key, bool defaultValue) {
    ensureLoaded();
    auto it = values_.find(key);
    return it == values_.end() ? defaultValue : boolOf(it->second, defaultValue);
}

bool Settings::flag(const Setting& s) {
    // Looked up by the row's own text: no key string made per read.
    ensureLoaded();
    auto it = values_.find(s.key);
    return it == values_.end() ? s.defaultInt != 0 : boolOf(it->second, s.defaultInt != 0);
}

bool Settings::flag(const Setting& s, unsigned int onlyId) {
    // For player 42 the row kSoundSwitch is read from "42SoundSwitch".
    return getBool(std::to_string(onlyId) + s.key, s.defaultInt != 0);
}

int64_t Settings::integer(const Setting& s) {
    ensureLoaded();
    auto it = values_.find(s.key);
    if (it == values_.end()) return s.defaultInt;
    const Json::Value& v = it->second;
    int64_t n = 0;
    if (v.isString()) return parseBoundedInteger(v.asString(), s.min, s.max, n) ? n : s.defaultInt;
    // A JSON number: a whole one within the bounds (1000.0 is 1000).
    if (v.isNumeric() && !v.isBool() && v.isInt64()) {
        n = v.asInt64();
        // Out of range gives the default, not the nearest bound: a stored 0 for
        // http.connectTimeoutSeconds reads as 10.
        return n >= s.min && n <= s.max ? n : s.defaultInt;
    }
    return s.defaultInt;
}

std::string Settings::text(const Setting& s) { return getString(s.key, s.defaultText); }

void Settings::setBool(const std::string& key, bool value) { setString(key, value ? "true" : "false"); }

int Settings::getInt(const std::string& key, int defaultValue) {
    ensureLoaded();
    auto it = values_.find(key);
    if (it == values_.end()) return defaultValue;
    const Json::Value& v = it->second;
    if (v.isNumeric()) return v.isInt() ? v.asInt() : defaultValue;
    // strtol would turn an empty string into 0 with `end` at the terminator, which the check below
    // would accept.
    if (!v.isString() || v.asString().empty()) return defaultValue;
    const std::string text = v.asString();
    // strtol sets errno on overflow but never clears it, so an old error would make a good number
    // read as the default.
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    // Unlike integer(), this takes a sign, so "-7" is -7, but refuses trailing spaces. The INT
    // bounds matter where long is wider than int: "2147483648" gives the default.
    if (errno != 0 || *end != '\0' || n < INT_MIN || n > INT_MAX) return defaultValue;
    return static_cast<int>(n);
}

void Settings::setInt(const std::string& key, int value) { setString(key, std::to_string(value)); }

std::string Settings::getString(const std::string& key, const std::string& defaultValue) {
    ensureLoaded();
    auto it = values_.find(key);
    if (it == values_.end()) return defaultValue;
    const Json::Value& v = it->second;
    if (v.isString()) return v.asString();
    if (v.isBool()) return v.asBool() ? "true" : "false";
    if (v.isNumeric()) return numberText(v);
    return defaultValue;  // null, objects and arrays are kept but have no text
}

void Settings::setString(const std::string& key, const std::string& value) {
    ensureLoaded();
    values_[key] = Json::Value(value);
    // Only decides whether a change of folder logs the dropped values; flush() writes the map
    // whether or not it is set.
    dirty_ = true;
}

bool Settings::flush() {
    // Without this, a flush before any read would replace the stored file with an empty object.
    ensureLoaded();
    if (keepFile_) {
        logWarning("Settings: %s could not be read or moved aside; not overwriting it", loadedPath_.c_str());
        return false;
    }
    std::string text;
    try {
        // Makes an empty store come out as {}; a default Json::Value would be written as null,
        // which parseSettings() refuses as damaged.
        Json::Value root(Json::objectValue);
        for (const auto& kv : values_) root[kv.first] = kv.second;
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        builder["emitUTF8"] = true;
        builder["precision"] = 17;  // doubles read back to the same value
        text = Json::writeString(builder, root);
        text += '\n';
    } catch (const std::exception& e) {
        logError("Settings: cannot encode settings: %s", e.what());
        return false;
    }
    if (!Files::get().writeAtomically(loadedPath_, text)) {
        logError("Settings: flush to %s failed; the previous file is kept", loadedPath_.c_str());
        return false;
    }
    dirty_ = false;
    return true;
}

}  // namespace eng
