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
    Json::Value value;
    if (eng::Files::get().readAll(full, "r", data) &&
        CJsonSerialize::ParseJson(data.data(), data.data() + data.size(), value, false))
        return CJsonSerialize::JsonValueToString(value);
    eng::log("解析%s失败", full.c_str());
    return std::string();
}
