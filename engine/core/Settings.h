// Stored user settings: a small key/value store persisted as a file under the
// writable path. Main thread only. A damaged or missing file is logged and
// read as empty. flush() writes a temporary file and renames it over the old
// one, so what was stored is never lost or half-written.
#pragma once

#include <map>
#include <string>

namespace eng {

class Settings {
public:
    static Settings& get();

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
    // The file is a JSON object of string values. A change of the writable
    // path is noticed on the next access, which loads the new file.
    std::string filePath() const;

private:
    friend class Context;
    Settings() = default;
    void ensureLoaded();
    bool loaded_ = false;
    bool dirty_ = false;  // values set since the last load or flush
    std::string loadedPath_;
    std::map<std::string, std::string> values_;
};

}  // namespace eng
