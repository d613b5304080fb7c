#include "Classes/NetUtils/CJsonParse.h"

#include <cstring>

#include "Classes/AppShell/ByteBuffer.h"
#include "Classes/AppShell/TextConvert.h"
#include "Classes/NetUtils/RecordTables.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"

namespace {

// The record of `kind` filled by `fill`, checked and written: what both a
// JSON text and a built document go through.
template <class Fill>
std::string encodeWith(int kind, std::string& packet, Fill fill) {
    packet.clear();
    const RequestKind* entry = findRequestKind(kind);
    if (!entry) return "request kind " + std::to_string(kind) + " has no record";
    std::unique_ptr<AnyRecord> rec = entry->make();
    if (!fill(rec->record())) {
        if (rec->record().textRefused()) {
            const std::string& why = rec->record().deserializeError();
            eng::log("newBuffByJson: kind %d refused: %s", kind, why.c_str());
            return why;
        }
        eng::log("json反序列化错误...");
        return "JSON text does not parse or does not fit the record";
    }
    if (!rec->acceptRequest()) return "the record refused its content";  // it logged why
    ByteBuffer* buf = rec->buffer();
    rec->record().writeRequest(buf);
    rec->afterWrite();
    if (buf->isOverflowed()) {
        eng::log("newBuffByJson: kind %d passes the %d-byte packet buffer, request refused", kind, buf->getSize());
        return "packet would pass the " + std::to_string(buf->getSize()) + "-byte buffer";
    }
    packet.assign(buf->getBuffer(), static_cast<size_t>(buf->getLength()));
    return std::string();
}

}  // namespace

std::string CJsonParse::encode(int kind, const char* json, std::string& packet) {
    packet.clear();
    if (!json || json[0] == '\0') {
        eng::log("参数错误...");
        return "empty JSON text";
    }
    // The JSON is parsed as UTF-8 and each text value turns into GBK as it
    // is stored: a GBK byte 0x5C can then never act as a JSON escape.
    return encodeWith(kind, packet, [json](CJsonSerialize& r) { return r.DeSerialize(json); });
}

std::string CJsonParse::encode(int kind, const fastjson::Document& doc, std::string& packet) {
    return encodeWith(kind, packet, [&doc](CJsonSerialize& r) { return r.DeSerialize(doc); });
}

void CJsonParse::newBuffByJson(int kind, const char* json, char*& out, int& len) {
    std::string packet;
    if (!encode(kind, json, packet).empty()) return;
    char* bytes = new char[packet.size() + 1];
    std::memcpy(bytes, packet.data(), packet.size());
    bytes[packet.size()] = '\0';
    out = bytes;
    len = static_cast<int>(packet.size());
}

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
