// Small native utilities for the scripts: wall-clock milliseconds and a
// load-time stopwatch, file reads through the engine's file utilities, an
// eight-way direction, a rounding rule and string splitting. All static; the
// class can still be instantiated (scripts do new/delete). Main thread only.
#pragma once

#include <string>
#include <vector>

#include "engine/core/Geometry.h"

namespace eng {
class Sprite;
}

// Milliseconds of the previous getTimeStr() call; 0 before the first one.
extern long long g_preTime;

class ToolsForLua {
public:
    virtual ~ToolsForLua() = default;

    // Milliseconds since the epoch, wrapped to 32 bits, logged with label.
    static int printTime(const char* label = "");
    // "loading time:<ms since the previous call>", logged and returned.
    static std::string getTimeStr();
    // Milliseconds since the epoch.
    static long long getTime();

    // A sprite of a picture in the writable folder (name relative to it), the
    // format read from the bytes; its texture stays out of the texture
    // cache. Autoreleased; null when the file is missing or undecodable.
    static eng::Sprite* getSpriteFromWriteablePath(const char* name);

    // Content of name resolved against the folder of relativeTo (text read).
    // False, with out empty, when the file cannot be read.
    static bool getData(const std::string& name, const std::string& relativeTo, std::string& out);
    // Content of name resolved through the search paths (binary read); size
    // receives the number of bytes read (0 on failure).
    static bool getDataFromResources(const std::string& name, unsigned int& size, std::string& out);

    // 0..7 clockwise from straight up: 7 for [0°, 45°), 0 for [45°, 90°), ...
    static int getDirection(const eng::Point& from, const eng::Point& to);
    // Up at a resolution of a thousandth for positive values, toward zero
    // otherwise.
    static int roundup(float value);
    // A leading and a trailing separator give no empty piece; doubled
    // separators give empty pieces between them.
    static void StringSplit(const std::string& text, char separator, std::vector<std::string>& out);
};
