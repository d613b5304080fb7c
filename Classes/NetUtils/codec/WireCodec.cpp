#include "Classes/NetUtils/codec/WireCodec.h"

#include <cstdio>
#include <memory>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/AppShell/wire/Utils.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "Classes/Protocol/stHead.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"

namespace codec {

namespace {

std::string hexCode(int code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04x", code & 0xFFFF);
    return buf;
}

const char* recordName(int code) {
    const ResponseCode* entry = findResponseCode(static_cast<int16_t>(static_cast<uint16_t>(code)));
    return entry ? entry->name : "no record";
}

}  // namespace

int maxReplyPackets() {
    return static_cast<int>(eng::Settings::get().integer(eng::setting::kNetMaxReplyPackets));
}

namespace {

// The record of `kind` filled by `fill`, checked and written: what both a
// JSON text and a built document go through. A dry run (a check before the
// request is queued) leaves out the record's own lines of the sending side.
template <class Fill>
WireStatus encodeWith(int kind, const WireSession& session, std::string& packet, KeyCheck* keys, Fill fill,
                      bool dry = false) {
    packet.clear();
    const RequestKind* entry = findRequestKind(kind);
    if (!entry) return WireStatus::unknownKind("request kind " + std::to_string(kind) + " has no record");
    std::unique_ptr<AnyRecord> rec = entry->make();
    CJsonSerialize::KeyReport report;
    WireStatus read = fill(rec->record(), keys ? &report : nullptr);
    if (!read.isOk()) return read;
    if (keys) {
        keys->unknown = std::move(report.unknown);
        keys->missing = std::move(report.missing);
        if (keys->strict && !keys->unknown.empty())
            return WireStatus::keyRefused("unknown key \"" + keys->unknown.front() + "\"");
        if (keys->strict && !keys->missing.empty())
            return WireStatus::keyRefused("missing key \"" + keys->missing.front() + "\"");
    }
    if (!rec->acceptRequest()) return WireStatus::refused("the record refused its content");  // it logged why
    ByteBuffer* buf = rec->buffer();
    rec->record().writeRequest(buf, session);
    if (!dry) rec->afterWrite();
    if (buf->isOverflowed())
        return WireStatus::tooLarge("passes the " + std::to_string(buf->getSize()) + "-byte packet buffer");
    packet.assign(buf->getBuffer(), static_cast<size_t>(buf->getLength()));
    return WireStatus::ok();
}

}  // namespace

WireStatus encodeRequest(int kind, const char* json, const WireSession& session, std::string& packet,
                         KeyCheck* keys) {
    packet.clear();
    if (!json || json[0] == '\0') return WireStatus::empty("empty JSON text");
    // The JSON is parsed as UTF-8 and each text value turns into GBK as it
    // is stored: a GBK byte 0x5C can then never act as a JSON escape.
    return encodeWith(kind, session, packet, keys,
                      [json](CJsonSerialize& r, CJsonSerialize::KeyReport* k) { return r.readJson(json, k); });
}

WireStatus encodeRequest(int kind, const fastjson::Document& doc, const WireSession& session, std::string& packet,
                         KeyCheck* keys) {
    return encodeWith(kind, session, packet, keys,
                      [&doc](CJsonSerialize& r, CJsonSerialize::KeyReport* k) { return r.readJson(doc, k); });
}

WireStatus encodeRequest(int kind, const SourceValue& root, const WireSession& session, std::string& packet,
                         KeyCheck* keys) {
    return encodeWith(kind, session, packet, keys,
                      [&root](CJsonSerialize& r, CJsonSerialize::KeyReport* k) { return r.readJsonFresh(root, k); });
}

WireStatus checkRequest(int kind, const char* json, const WireSession& session, KeyCheck& keys) {
    std::string packet;
    if (!json || json[0] == '\0') return WireStatus::empty("empty JSON text");
    return encodeWith(
        kind, session, packet, &keys,
        [json](CJsonSerialize& r, CJsonSerialize::KeyReport* k) { return r.readJson(json, k); }, true);
}

WireStatus checkRequest(int kind, const SourceValue& root, const WireSession& session, KeyCheck& keys) {
    std::string packet;
    return encodeWith(
        kind, session, packet, &keys,
        [&root](CJsonSerialize& r, CJsonSerialize::KeyReport* k) { return r.readJsonFresh(root, k); }, true);
}

bool TextSink::packet(int code, CJsonSerialize& record) {
    // Written into one reused buffer, kept at its own size: a bundle of many
    // small texts holds no writer's slack.
    scratch_.clear();
    record.appendJson(scratch_);
    scratch_ += '\n';
    if (scratch_.size() + 1 > static_cast<size_t>(kTextSize)) return false;
    packets.push_back(ReplyText{code, scratch_});
    return true;
}

WireStatus decodePacket(ByteReader& r, int* code, RecordSink* sink, HeaderSeen* header) {
    eng::logDebug("bufferSize: %d", static_cast<int>(r.remaining()));
    unsigned int f = Utils::getCharByBuffer(&r);
    unsigned int s = Utils::getCharByBuffer(&r);
    if (r.failed()) return WireStatus::cutShort("packet cut inside its command code");
    int value = static_cast<int16_t>(static_cast<uint16_t>((f << 8) | s));
    eng::logDebug("NetData::initStruct----> parse single packet = %02x%02x, %d, %d, cmd_value:%d", f, s, f, s, value);
    if (code) *code = value;
    const ResponseCode* entry = findResponseCode(value);
    if (!entry) return WireStatus::unknownCode("unknown command code " + hexCode(value));
    std::unique_ptr<AnyRecord> rec = entry->make();
    if (!rec->record().readWire(&r, header))
        return WireStatus::cutShort("packet " + hexCode(value) + " (" + entry->name + ") is cut short");
    if (sink && !sink->packet(value, rec->record()))
        return WireStatus::tooLarge("JSON text of " + hexCode(value) + " does not fit its text buffer");
    return WireStatus::ok();
}

namespace {

// One packet of a reply to the sink; the failure line names its code.
WireStatus replyPacket(ByteReader& r, HeaderSeen* header, RecordSink& sink) {
    int code = 0;
    WireStatus st = decodePacket(r, &code, &sink, header);
    if (!st.isOk()) eng::logError("NetData::initData -- %d -- initStruct failed", code);
    return st;
}

}  // namespace

ReplyResult decodeReply(const char* data, size_t size, RecordSink& sink, HeaderListener* listener) {
    ReplyResult out;
    out.header.listener = listener;
    if (!data) {
        out.status = WireStatus::empty("no body");
        return out;
    }
    unsigned int b0 = size > 0 ? static_cast<unsigned char>(data[0]) : 0;
    unsigned int b1 = size > 1 ? static_cast<unsigned char>(data[1]) : 0;
    eng::logDebug("NetData::initData =====>>> GetData headCMD = %02x%02x", b0, b1);
    if (size < 2) {
        out.status = WireStatus::cutShort("body shorter than two bytes");
        return out;
    }
    ByteReader r(data, size);
    if (!(b0 == 0x14 && b1 == 0x01)) {
        out.status = replyPacket(r, &out.header, sink);
        if (!out.status.isOk()) return out;
        // A record that reads less than the server sent is usually declared
        // too narrow somewhere: say so, decoding stays as it is.
        if (!r.empty()) {
            int code = static_cast<int>((b0 << 8) | b1);
            eng::logWarning("NetData::initData -- packet %04x (%s) leaves %d bytes unread", code, recordName(code),
                            static_cast<int>(r.remaining()));
        }
        return out;
    }

    r.take(2);
    stHead head;
    if (!head.initStruct(&r)) {
        out.status = WireStatus::cutShort("bundle cut inside its header");
        return out;
    }
    // The bundle header's values stay in force over those of its packets.
    out.header.seen(head.values());
    int bundleLength = Utils::getIntByBuffer(&r);
    if (r.failed()) {
        out.status = WireStatus::cutShort("bundle cut inside its length");
        return out;
    }
    if (bundleLength == 0) {
        eng::logWarning("联合包长度等于0");
        out.status = WireStatus::empty("empty bundle (bundle length 0)");
        return out;
    }
    WireStatus result;
    HeaderSeen packetHeaders;  // the packets' own headers do not stay in force
    packetHeaders.listener = listener;
    out.bundleHeaderAgain = true;
    const int limit = maxReplyPackets();
    int count = 0;
    // The packet lengths only say that a packet follows: each packet ends
    // where its record's reading ends.
    int packetLength = Utils::getIntByBuffer(&r);
    while (packetLength > 0 && !r.failed()) {
        if (count++ == limit) {
            eng::logWarning("NetData::initData -- reply refused: more packets than the limit of %d (%s)", limit,
                            kMaxReplyPacketsKey);
            result = WireStatus::tooLarge("more than " + std::to_string(limit) + " packets in one reply");
            break;
        }
        // Packets end where their records end; a length field that says
        // otherwise points at a record declared with a wrong width.
        const size_t start = r.offset();
        const int code = r.remaining() >= 2 ? ((static_cast<unsigned char>(r.current()[0]) << 8) |
                                               static_cast<unsigned char>(r.current()[1]))
                                            : 0;
        WireStatus st = replyPacket(r, &packetHeaders, sink);
        if (!st.isOk()) {
            result = st;
        } else if (r.offset() - start != static_cast<size_t>(packetLength)) {
            eng::logWarning("NetData::initData -- packet %04x (%s) read %d bytes, its length field says %d", code,
                            recordName(code), static_cast<int>(r.offset() - start), packetLength);
        }
        if (r.failed() || r.empty()) break;
        packetLength = Utils::getIntByBuffer(&r);
    }
    if (r.failed() && result.isOk()) result = WireStatus::cutShort("bundle cut inside a packet length");
    eng::logDebug("-----1401 packet DW_HASH_KEY:%s, head.dwHashKey:%s, SERVER_ID:%d", "[redacted]", "[redacted]",
                  head.serverID);
    out.status = result;
    return out;
}

}  // namespace codec
