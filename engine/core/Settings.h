// Stored user settings: a small key/value store persisted as a file under the
// writable path. Main thread only. A missing file reads as empty; a file that
// cannot be read or parsed is logged, moved aside (settings.json.damaged, or
// .damaged.2, ...) and read as empty, so a flush never overwrites it. flush()
// writes a temporary file and renames it over the old one, so what was
// stored is never lost or half-written; the temporary files of a flush that
// was killed are removed when the file is next loaded. Every value the file
// held is written back exactly as it was, also those the store does not
// read itself (nested objects and arrays), and numbers round-trip.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "engine/core/SettingsTable.h"

namespace eng {

class Settings {
public:
    static Settings& get();

    // A setting of the table (SettingsTable.h), as its row says: the stored
    // value when it is of the row's type (and, for an integer, a plain
    // decimal within the row's bounds), else the row's default. Code reads
    // settings through these; the getters below are for what is not a
    // setting of its own (tests, tools that list the file).
    bool flag(const Setting& s);
    // A per-player row: the key is the only id in decimal, then the row's.
    bool flag(const Setting& s, unsigned int onlyId);
    int64_t integer(const Setting& s);
    std::string text(const Setting& s);

    bool getBool(const std::string& key, bool defaultValue = false);
    void setBool(const std::string& key, bool value);
    int getInt(const std::string& key, int defaultValue = 0);
    void setInt(const std::string& key, int value);
    std::string getString(const std::string& key, const std::string& defaultValue = "");
    void setString(const std::string& key, const std::string& value);
    bool hasKey(const std::string& key);

    // Persists every value; returns false (and logs) when the file cannot be
    // written, keeping the previous file intact.
    bool flush();

    // Forgets the loaded values so the next access reads the file again
    // (used when the writable path changes, and by tests to model a restart).
    void reload();

    // Full path of the settings file: the writable path + "settings.json".
    // The file is a JSON object; the setters store strings ("true", "-7"),
    // the getters also read JSON booleans and numbers. A change of the
    // writable path is noticed on the next access, which loads the new file.
    std::string filePath() const;

    // Looked up by a row's key text without making a string of it.
    using Values = std::map<std::string, Json::Value, std::less<>>;

private:
    friend class Context;
    Settings() = default;
    void ensureLoaded();
    bool loaded_ = false;
    bool dirty_ = false;  // values set since the last load or flush
    // The file could be neither read nor moved aside: flush must not
    // replace it.
    bool keepFile_ = false;
    std::string loadedPath_;
    Values values_;
};

}  // namespace eng
