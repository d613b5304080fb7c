// The table of stored settings: every key the engine, the game core and the
// host read from settings.json, with its type, default, bounds and one line
// of meaning. Code reads a setting only through its row (Settings::flag,
// integer, text); docs/settings.md documents each row and a test holds the
// two together, and fails for a setting read in code that has no row.
//
// Adding a setting: add a row here (and to kSettingsTable below), read it
// with Settings::get().integer(setting::kRow) (or flag, text), and add its
// line to docs/settings.md with the same type, default and bounds.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace eng {

struct Setting {
    enum class Type { Bool, Int, String };
    const char* key;
    Type type;
    // Int: the default and the accepted range (a stored value outside it,
    // or one that is not a plain decimal, reads as the default). Bool: the
    // default as 0 or 1.
    int64_t defaultInt;
    int64_t min;
    int64_t max;
    // String: the default ("" for none).
    const char* defaultText;
    const char* meaning;
    // The key is a suffix after the player's only id in decimal.
    bool perPlayer;
};

namespace setting {

constexpr int64_t kIntMax = std::numeric_limits<int>::max();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

constexpr Setting boolean(const char* key, bool value, const char* meaning, bool perPlayer = false) {
    return Setting{key, Setting::Type::Bool, value ? 1 : 0, 0, 1, "", meaning, perPlayer};
}
constexpr Setting integer(const char* key, int64_t value, int64_t min, int64_t max, const char* meaning) {
    return Setting{key, Setting::Type::Int, value, min, max, "", meaning, false};
}
constexpr Setting text(const char* key, const char* value, const char* meaning) {
    return Setting{key, Setting::Type::String, 0, 0, 0, value, meaning, false};
}

inline constexpr Setting kSoundSwitch =
    boolean("SoundSwitch", true, "the player's background music is on", true);
inline constexpr Setting kEffectSoundSwitch =
    boolean("EffectSoundSwitch", true, "the player's sound effects are on", true);
inline constexpr Setting kLogLevel = text("log.level", "", "the host's log level when --log-level is not given");
inline constexpr Setting kNetStrictRequests =
    boolean("net.strictRequests", false, "a request with an unknown or a missing key is refused");
inline constexpr Setting kNetMaxReplyPackets =
    integer("net.maxReplyPackets", 100000, 1, kIntMax, "most packets in one reply bundle");
inline constexpr Setting kHttpContentType =
    text("http.contentType", "application/octet-stream", "the Content-Type of every POST");
inline constexpr Setting kHttpConnectTimeoutSeconds =
    integer("http.connectTimeoutSeconds", 10, 1, kIntMax, "connection time-out of a request");
inline constexpr Setting kHttpTimeoutSeconds =
    integer("http.timeoutSeconds", 30, 1, kIntMax, "a slower transfer ends with status 0");
inline constexpr Setting kWsOpenTimeoutSeconds =
    integer("ws.openTimeoutSeconds", 10, 1, kIntMax, "a WebSocket not open this long fails (and closing is bounded so)");
inline constexpr Setting kTrafficCapture =
    text("traffic.capture", "", "a file that receives every request and reply as JSON lines");
inline constexpr Setting kTrafficCaptureSecrets =
    boolean("traffic.captureSecrets", false, "the capture leaves secrets unmasked");
inline constexpr Setting kUpdatePublicKey =
    text("update.publicKey", "", "the key update packages must be signed with (64 hex digits)");
inline constexpr Setting kUpdateInstalledVersion =
    text("update.installedVersion", "", "written by the updater: the version now installed");
inline constexpr Setting kUpdateMaxUnpackedBytes =
    integer("update.maxUnpackedBytes", int64_t(1) << 30, 1, kInt64Max, "a package unpacking to more is refused");
inline constexpr Setting kUpdateMaxEntries =
    integer("update.maxEntries", 100000, 1, kInt64Max, "a package with more entries is refused");
inline constexpr Setting kUpdateMaxVersionFileBytes =
    integer("update.maxVersionFileBytes", 64 * 1024, 1, kInt64Max, "a longer version file is refused");
inline constexpr Setting kUpdateMaxVersionPieces =
    integer("update.maxVersionPieces", 4096, 1, kInt64Max, "a version file with more pieces is refused");
inline constexpr Setting kUpdateMinBytesPerSecond =
    integer("update.minBytesPerSecond", 1024, 1, kInt64Max, "a slower download fails");
inline constexpr Setting kUpdateRateWindowSeconds =
    integer("update.rateWindowSeconds", 30, 1, kInt64Max, "how long a download runs before its rate is checked");
inline constexpr Setting kFilesMaxReadBytes =
    integer("files.maxReadBytes", 64 << 20, 1, kIntMax, "a larger file read for scripts or the engine is refused");
inline constexpr Setting kXmlMaxTextBytes =
    integer("xml.maxTextBytes", 64 << 20, 1, kIntMax, "most bytes of an XML document's expanded text");
inline constexpr Setting kRenderMaxPictureBytes =
    integer("render.maxPictureBytes", 64 << 20, 1, kIntMax, "a larger picture file is refused");
inline constexpr Setting kRenderUnusedTextureBytes =
    integer("render.unusedTextureBytes", 32 << 20, 0, kIntMax, "unused cached pictures kept at the end of a frame");
inline constexpr Setting kTextMaxFieldCharacters =
    integer("text.maxFieldCharacters", 1000, 1, kIntMax, "most characters a text field holds");

}  // namespace setting

inline constexpr const Setting* kSettingsTable[] = {
    &setting::kSoundSwitch,
    &setting::kEffectSoundSwitch,
    &setting::kLogLevel,
    &setting::kNetStrictRequests,
    &setting::kNetMaxReplyPackets,
    &setting::kHttpContentType,
    &setting::kHttpConnectTimeoutSeconds,
    &setting::kHttpTimeoutSeconds,
    &setting::kWsOpenTimeoutSeconds,
    &setting::kTrafficCapture,
    &setting::kTrafficCaptureSecrets,
    &setting::kUpdatePublicKey,
    &setting::kUpdateInstalledVersion,
    &setting::kUpdateMaxUnpackedBytes,
    &setting::kUpdateMaxEntries,
    &setting::kUpdateMaxVersionFileBytes,
    &setting::kUpdateMaxVersionPieces,
    &setting::kUpdateMinBytesPerSecond,
    &setting::kUpdateRateWindowSeconds,
    &setting::kFilesMaxReadBytes,
    &setting::kXmlMaxTextBytes,
    &setting::kRenderMaxPictureBytes,
    &setting::kRenderUnusedTextureBytes,
    &setting::kTextMaxFieldCharacters,
};

// The row of `key` (a per-player key without its id), or null.
inline const Setting* findSetting(const char* key) {
    for (const Setting* s : kSettingsTable)
        if (std::strcmp(s->key, key) == 0) return s;
    return nullptr;
}

// `text` as a stored integer of [min, max]: after leading and trailing
// spaces (space, tab, CR, LF, VT, FF) only the digits 0-9, at least one.
// A sign, a point, an exponent, a hex prefix, another character or a value
// outside the range gives false.
bool parseBoundedInteger(const std::string& text, int64_t min, int64_t max, int64_t& out);

}  // namespace eng
