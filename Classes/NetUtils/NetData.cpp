#include "Classes/NetUtils/NetData.h"

#include <cstring>
#include <memory>

#include "Classes/AppShell/LuaCppGlobal.h"
#include "Classes/AppShell/Utils.h"
#include "Classes/Protocol/stHead.h"
#include "Classes/NetUtils/RecordTables.h"
#include "engine/core/Context.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"

namespace {

std::string hexCode(int code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04x", code & 0xFFFF);
    return buf;
}

// Text buffers are sized to their text: a bundle of many small packets must
// not take 128 KiB per packet.
char* copyText(const std::string& text) {
    char* out = new char[text.size() + 1];
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

const char* recordName(int code) {
    const ResponseCode* entry = findResponseCode(static_cast<int16_t>(static_cast<uint16_t>(code)));
    return entry ? entry->name : "no record";
}

}  // namespace

int NetData::maxReplyPackets() {
    const int stored = eng::Settings::get().getInt(kMaxReplyPacketsKey, kDefaultMaxReplyPackets);
    return stored > 0 ? stored : kDefaultMaxReplyPackets;
}

NetData* NetData::getInstance() {
    return &eng::Context::current().service<NetData>();  // one per engine context
}

bool NetData::decodeOne(ByteReader* bytes, int* code, ReplySink* sink) {
    eng::logDebug("bufferSize: %d", static_cast<int>(bytes->remaining()));
    unsigned int f = Utils::getCharByBuffer(bytes);
    unsigned int s = Utils::getCharByBuffer(bytes);
    if (bytes->failed()) {
        lastError_ = "packet cut inside its command code";
        return false;
    }
    int value = static_cast<int16_t>(static_cast<uint16_t>((f << 8) | s));
    eng::logDebug("NetData::initStruct----> parse single packet = %02x%02x, %d, %d, cmd_value:%d", f, s, f, s, value);
    if (code) *code = value;
    const ResponseCode* entry = findResponseCode(value);
    if (!entry) {
        lastError_ = "unknown command code " + hexCode(value);
        return false;
    }
    std::unique_ptr<AnyRecord> rec = entry->make();
    if (!rec->record().readWire(bytes)) {
        lastError_ = "packet " + hexCode(value) + " (" + entry->name + ") is cut short";
        return false;
    }
    if (sink && !sink->packet(value, rec->record())) {
        lastError_ = "JSON text of " + hexCode(value) + " does not fit its text buffer";
        return false;
    }
    return true;
}

namespace {

// Each packet as its JSON text, at most kTextSize bytes with its NUL.
struct TextSink : NetData::ReplySink {
    std::string text;
    bool packet(int, CJsonSerialize& record) override {
        text = record.Serialize();
        return text.size() + 1 <= static_cast<size_t>(NetData::kTextSize);
    }
};

// Each packet's text copied into the caller's list.
struct TextListSink : TextSink {
    std::vector<std::map<int, char*>>& packets;
    explicit TextListSink(std::vector<std::map<int, char*>>& p) : packets(p) {}
    bool packet(int code, CJsonSerialize& record) override {
        if (!TextSink::packet(code, record)) return false;
        packets.push_back({{code, copyText(text)}});
        return true;
    }
};

}  // namespace

bool NetData::initStruct(ByteReader* bytes, char* out, int* code) {
    if (!bytes) return false;
    TextSink sink;
    if (!decodeOne(bytes, code, out ? &sink : nullptr)) return false;
    if (out) std::memcpy(out, sink.text.c_str(), sink.text.size() + 1);
    return true;
}

bool NetData::decodePacket(ByteReader* r, ReplySink& sink) {
    int code = 0;
    if (!decodeOne(r, &code, &sink)) {
        eng::logError("NetData::initData -- %d -- initStruct failed", code);
        return false;
    }
    return true;
}

bool NetData::initData(std::vector<char>* bytes, std::vector<std::map<int, char*>>& packets) {
    TextListSink sink(packets);
    return initRecords(bytes, sink);
}

bool NetData::initRecords(std::vector<char>* bytes, ReplySink& packets) {
    lastError_.clear();
    if (!bytes) {
        lastError_ = "no body";
        return false;
    }
    unsigned int b0 = bytes->size() > 0 ? static_cast<unsigned char>((*bytes)[0]) : 0;
    unsigned int b1 = bytes->size() > 1 ? static_cast<unsigned char>((*bytes)[1]) : 0;
    eng::logDebug("NetData::initData =====>>> GetData headCMD = %02x%02x", b0, b1);
    if (bytes->size() < 2) {
        lastError_ = "body shorter than two bytes";
        return false;
    }
    ByteReader r(*bytes);
    if (!(b0 == 0x14 && b1 == 0x01)) {
        if (!decodePacket(&r, packets)) return false;
        // A record that reads less than the server sent is usually declared
        // too narrow somewhere: say so, decoding stays as it is.
        if (!r.empty()) {
            int code = static_cast<int>((b0 << 8) | b1);
            eng::logWarning("NetData::initData -- packet %04x (%s) leaves %d bytes unread", code, recordName(code),
                     static_cast<int>(r.remaining()));
        }
        return true;
    }

    r.take(2);
    stHead head;
    if (!head.initStruct(&r)) {
        lastError_ = "bundle cut inside its header";
        return false;
    }
    int bundleLength = Utils::getIntByBuffer(&r);
    if (r.failed()) {
        lastError_ = "bundle cut inside its length";
        return false;
    }
    if (bundleLength == 0) {
        eng::logWarning("联合包长度等于0");
        lastError_ = "empty bundle (bundle length 0)";
        return false;
    }
    bool result = true;
    const int limit = maxReplyPackets();
    int count = 0;
    // The packet lengths only say that a packet follows: each packet ends
    // where its record's reading ends.
    int packetLength = Utils::getIntByBuffer(&r);
    while (packetLength > 0 && !r.failed()) {
        if (count++ == limit) {
            eng::logWarning("NetData::initData -- reply refused: more packets than the limit of %d (%s)",
                     limit, kMaxReplyPacketsKey);
            lastError_ = "more than " + std::to_string(limit) + " packets in one reply";
            result = false;
            break;
        }
        // Packets end where their records end; a length field that says
        // otherwise points at a record declared with a wrong width.
        const size_t start = r.offset();
        const int code = r.remaining() >= 2 ? ((static_cast<unsigned char>(r.current()[0]) << 8) |
                                               static_cast<unsigned char>(r.current()[1]))
                                            : 0;
        if (!decodePacket(&r, packets)) {
            result = false;
        } else if (r.offset() - start != static_cast<size_t>(packetLength)) {
            eng::logWarning("NetData::initData -- packet %04x (%s) read %d bytes, its length field says %d", code,
                     recordName(code), static_cast<int>(r.offset() - start), packetLength);
        }
        if (r.failed() || r.empty()) break;
        packetLength = Utils::getIntByBuffer(&r);
    }
    if (r.failed() && lastError_.empty()) lastError_ = "bundle cut inside a packet length";
    if (r.failed()) result = false;
    // The bundle header's values stay in force over those of its packets.
    LuaCppGlobal::getInstance()->setServerId(head.serverID);
    LuaCppGlobal::getInstance()->setHashKey(static_cast<int32_t>(head.dwHashKey));
    eng::logDebug("-----1401 packet DW_HASH_KEY:%s, head.dwHashKey:%s, SERVER_ID:%d", "[redacted]", "[redacted]",
             head.serverID);
    return result;
}
