/*
 * Small independent helpers: wall-clock timing, a sprite or raw content read from a file, an
 * eight-way direction, rounding up and string splitting. The timing calls share nowMillis, and
 * getTimeStr also keeps state between calls in g_preTime. The file helpers report failure by a
 * null or false result, and the numeric ones turn NaN or huge input into a defined value.
 */
#include "Classes/LuaCustom/ToolsForLua.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <fstream>
#include <vector>

#include "engine/core/Files.h"
#include "engine/render/Image.h"
#include "engine/core/Log.h"
#include "engine/scene/Sprite.h"
#include "engine/render/Texture.h"

// Starts at 0, so a getTimeStr call made while it is still 0 reports the whole time since 1970.
long long g_preTime = 0;

namespace {

long long nowMillis() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<long long>(tv.tv_sec) * 1000 + static_cast<long long>(tv.tv_usec) / 1000;
}

// Float to int without UB: NaN gives 0, out-of-range values saturate.
long long saturate(double v, long long lo, long long hi) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(lo)) return lo;
    // LLONG_MAX becomes 2^63 as a double, so >= is needed: a value of exactly 2^63 would overflow
    // the cast.
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<long long>(v);
}

}  // namespace

int ToolsForLua::printTime(const char* label) {
    const uint32_t low = static_cast<uint32_t>(static_cast<unsigned long long>(nowMillis()));
    // Reads the low 32 bits as a signed number without an overflowing cast: 0xffffffff gives -1.
    // The result wraps about every 49.7 days and can be negative.
    const int ms = low <= 0x7fffffffu ? static_cast<int>(low) : -static_cast<int>(~low) - 1;
    eng::log("%s -> System  Time : %ld ", label ? label : "", static_cast<long>(ms));
    return ms;
}

long long ToolsForLua::getTime() { return nowMillis(); }

std::string ToolsForLua::getTimeStr() {
    const long long now = nowMillis();
    char text[128];
    // Negative if the system clock was set back since the last call.
    std::snprintf(text, sizeof text, "loading time:%lld", now - g_preTime);
    g_preTime = now;
    eng::log("%s", text);
    return text;
}

eng::Sprite* ToolsForLua::getSpriteFromWriteablePath(const char* name) {
    if (!name) return nullptr;
    const std::string path = eng::Files::get().writableFolder() + name;
    eng::Image image;
    const eng::Status st = eng::loadImageFile(path, image, eng::TextureCache::maxPictureBytes());
    if (!st.isOk()) {
        eng::log("ToolsForLua::getSpriteFromWriteablePath: %s: %s", path.c_str(), st.message().c_str());
        return nullptr;
    }
    // A texture of its own: downloaded pictures change under the same name.
    eng::Texture* texture = eng::Texture::create(image, path);
    if (!texture) return nullptr;
    return eng::Sprite::createWithTexture(texture);
}

bool ToolsForLua::getData(const std::string& name, const std::string& relativeTo, std::string& out) {
    eng::Files& files = eng::Files::get();
    const std::string path = files.resolveBeside(name, relativeTo);
    return files.readAll(path, "r", out);
}

bool ToolsForLua::getDataFromResources(const std::string& name, unsigned int& size, std::string& out) {
    eng::Files& files = eng::Files::get();
    const std::string path = files.resolveBeside(name, "");
    const bool ok = files.readAll(path, "rb", out);
    // An empty file also gives 0, so only the return value tells failure.
    size = ok ? static_cast<unsigned int>(out.size()) : 0u;
    return ok;
}

int ToolsForLua::getDirection(const eng::Point& from, const eng::Point& to) {
    const eng::Point d = to - from;
    float a = eng::Point::angle(eng::Point{0.0f, 1.0f}, d) * 57.29578f;
    if (d.x < 0) a = 360.0f - a;
    // NaN coordinates would make the cast below undefined; treat as straight up.
    if (!(a >= 0.0f && a <= 360.0f)) a = 0.0f;
    // Adding 8 keeps the value positive, so the cast rounds down: 0 degrees gives 7, 45 gives 0,
    // 100 gives 9.2 and so 1.
    const int k = static_cast<int>((a - 45.0f) / 45.0f + 8.0f);
    return k % 8;
}

int ToolsForLua::roundup(float value) {
    // The product is taken in float as written; 64 bits (saturated) keep
    // huge or NaN inputs defined instead of overflowing int.
    const long long t = saturate(value, INT_MIN, INT_MAX);
    // Only thousandths count: 2.5 leaves 500 and gives 3, 2.0004 leaves 0 and gives 2, -2.5 leaves
    // -500 and gives -2.
    const long long f = saturate(value * 1000, LLONG_MIN, LLONG_MAX) % 1000;
    const long long r = f > 0 ? t + 1 : t;
    return static_cast<int>(r > INT_MAX ? INT_MAX : r);
}

// A separator at the very start or end adds no empty piece, but adjacent ones inside do: "a,,b"
// gives "a", "", "b".
void ToolsForLua::StringSplit(const std::string& text, char separator, std::vector<std::string>& out) {
    out.clear();
    const size_t n = text.size();
    size_t j = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == separator) {
            if (i == 0) {
                j = 1;
            } else {
                out.push_back(text.substr(j, i - j));
                j = i + 1;
            }
        } else if (i == n - 1) {
            out.push_back(text.substr(j, i - j + 1));
        }
    }
}
