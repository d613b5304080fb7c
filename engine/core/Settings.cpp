#include "Settings.h"

#include "Context.h"

#include <json/json.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>

#include "Files.h"
#include "Log.h"

namespace eng {
namespace {

// Parses `text` as a JSON object of scalar values; false when it is not one.
bool parseSettings(const std::string& text, std::map<std::string, std::string>& out) {
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["strictRoot"] = true;
        builder["failIfExtra"] = true;
        builder["stackLimit"] = 64;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
            return false;
        for (auto it = root.begin(); it != root.end(); ++it) {
            const Json::Value& v = *it;
            std::string key = it.name();
            if (v.isString()) {
                out[key] = v.asString();
            } else if (v.isBool()) {
                out[key] = v.asBool() ? "true" : "false";
            } else if (v.isInt64()) {
                out[key] = std::to_string(v.asInt64());
            } else if (v.isUInt64()) {
                out[key] = std::to_string(v.asUInt64());
            } else if (v.isNumeric()) {
                std::ostringstream s;
                s << v.asDouble();
                out[key] = s.str();
            } else {
                log("Settings: ignoring non-scalar value of key %s", key.c_str());
            }
        }
        return true;
    } catch (const std::exception& e) {
        log("Settings: parse error: %s", e.what());
    }
    return false;
}

}  // namespace

Settings& Settings::get() { return Context::current().service<Settings>(); }

std::string Settings::filePath() const { return Files::get().writableFolder() + "settings.json"; }

void Settings::reload() {
    loaded_ = false;
    dirty_ = false;
    values_.clear();
}

void Settings::ensureLoaded() {
    std::string path = filePath();
    if (loaded_ && path == loadedPath_) return;
    if (loaded_ && dirty_)
        log("Settings: writable path changed; values not flushed to %s are dropped", loadedPath_.c_str());
    values_.clear();
    dirty_ = false;
    loaded_ = true;
    loadedPath_ = path;

    Files& files = Files::get();
    if (!files.fileExists(path)) {
        log("Settings: no settings file at %s, starting empty", path.c_str());
        return;
    }
    std::string text;
    if (!files.readAll(path, "rb", text)) return;  // already logged
    std::map<std::string, std::string> parsed;
    if (!parseSettings(text, parsed)) {
        log("Settings: damaged settings file %s, read as empty", path.c_str());
        return;
    }
    values_.swap(parsed);
}

bool Settings::hasKey(const std::string& key) {
    ensureLoaded();
    return values_.count(key) != 0;
}

bool Settings::getBool(const std::string& key, bool defaultValue) {
    ensureLoaded();
    auto it = values_.find(key);
    if (it == values_.end()) return defaultValue;
    if (it->second == "true") return true;
    if (it->second == "false") return false;
    return defaultValue;
}

void Settings::setBool(const std::string& key, bool value) { setString(key, value ? "true" : "false"); }

int Settings::getInt(const std::string& key, int defaultValue) {
    ensureLoaded();
    auto it = values_.find(key);
    if (it == values_.end() || it->second.empty()) return defaultValue;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(it->second.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return defaultValue;
    return static_cast<int>(v);
}

void Settings::setInt(const std::string& key, int value) { setString(key, std::to_string(value)); }

std::string Settings::getString(const std::string& key, const std::string& defaultValue) {
    ensureLoaded();
    auto it = values_.find(key);
    return it == values_.end() ? defaultValue : it->second;
}

void Settings::setString(const std::string& key, const std::string& value) {
    ensureLoaded();
    values_[key] = value;
    dirty_ = true;
}

bool Settings::flush() {
    ensureLoaded();
    std::string text;
    try {
        Json::Value root(Json::objectValue);
        for (const auto& kv : values_) root[kv.first] = kv.second;
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        builder["emitUTF8"] = true;
        text = Json::writeString(builder, root);
        text += '\n';
    } catch (const std::exception& e) {
        log("Settings: cannot encode settings: %s", e.what());
        return false;
    }
    if (!Files::get().writeAtomically(loadedPath_, text)) {
        log("Settings: flush to %s failed; the previous file is kept", loadedPath_.c_str());
        return false;
    }
    dirty_ = false;
    return true;
}

}  // namespace eng
