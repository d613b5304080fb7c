// CJsonParse's resource-file reader, apart from the request encoder: it
// shares the class, not the encoding.
#include "Classes/NetUtils/CJsonParse.h"

#include <string>

#include "Classes/Protocol/CJsonSerialize.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"

std::string CJsonParse::readJsonFile(const char* path) {
    std::string full = eng::Files::get().resolvePath(path ? path : "");
    eng::log("json_path:%s", full.c_str());
    std::string data;
    // The classic reader alone: it keeps an object's members in key order,
    // the order the compact text lists them in.
    fastjson::Document value;
    if (eng::Files::get().readAll(full, "r", data) && value.readClassic(data.data(), data.size()))
        return CJsonSerialize::JsonValueToString(value);
    eng::log("解析%s失败", full.c_str());
    return std::string();
}
