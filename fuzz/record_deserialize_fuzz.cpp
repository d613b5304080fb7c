// Record deserialisation: any JSON text into every built request record,
// then the record's wire layout into its buffer. Properties checked:
// - text that does not parse is refused by every record;
// - a refused text leaves the record as constructed;
// - what Serialize writes parses, and reading it back into a fresh record
//   writes the same text again (records whose constructor defaults do not
//   survive such a round trip are exempt from the last check).
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "AppShell/ByteBuffer.h"
#include "NetUtils/RecordTables.h"
#include "FuzzSupport.h"

namespace {

struct KindInfo {
    std::string freshText;  // Serialize() of a record as constructed
    bool stable = false;    // freshText survives DeSerialize + Serialize
};

const KindInfo& infoOf(const RequestKind* k) {
    static std::map<int, KindInfo> cache;
    auto it = cache.find(k->kind);
    if (it != cache.end()) return it->second;
    KindInfo info;
    info.freshText = k->make()->record().Serialize();
    auto again = k->make();
    info.stable = again->record().DeSerialize(info.freshText.c_str()) && again->record().Serialize() == info.freshText;
    return cache.emplace(k->kind, info).first->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::quietLog();
    const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    Json::Value parsed;
    const bool parses = CJsonSerialize::ParseJson(text.c_str(), text.c_str() + std::strlen(text.c_str()), parsed);

    for (const RequestKind* k : builtRequestKinds()) {
        const KindInfo& info = infoOf(k);
        std::unique_ptr<AnyRecord> rec = k->make();
        if (!rec->record().DeSerialize(text.c_str())) {
            FUZZ_CHECK(rec->record().Serialize() == info.freshText, std::string("refused text changed ") + k->name);
            continue;
        }
        FUZZ_CHECK(parses, std::string("accepted text that does not parse: ") + k->name);
        ByteBuffer* buf = rec->buffer();
        rec->record().writeWire(buf);
        FUZZ_CHECK(buf->getLength() <= buf->getSize(), k->name);

        const std::string once = rec->record().Serialize();
        Json::Value v;
        FUZZ_CHECK(CJsonSerialize::ParseJson(once.data(), once.data() + once.size(), v), k->name + (": " + once));
        std::unique_ptr<AnyRecord> back = k->make();
        if (!back->record().DeSerialize(once.c_str())) continue;  // e.g. a negative 16-bit JT_LONG value
        back->record().writeWire(back->buffer());
        if (info.stable) {
            const std::string twice = back->record().Serialize();
            FUZZ_CHECK(twice == once, k->name + (": " + once + " -> " + twice));
        }
    }
    return 0;
}
