// Request encoding: a request kind and any text through
// CJsonParse::newBuffByJson. The first byte picks the kind from -1..150
// (every table row and a few past it); a first byte of 0xFF takes the next
// four bytes as any int kind. The rest, NUL-terminated, is the script's text.
// For a built kind the record is also filled through jsoncpp alone: the
// quick reader that DeSerialize tries first must agree with it exactly.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Classes/NetUtils/CJsonParse.h"
#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::quietLog();
    if (size < 1) return 0;
    int kind = static_cast<int>(data[0] % 152) - 1;
    size_t offset = 1;
    if (data[0] == 0xFF && size >= 5) {
        std::memcpy(&kind, data + 1, sizeof kind);
        offset = 5;
    }
    const std::string json(reinterpret_cast<const char*>(data) + offset, size - offset);

    if (const RequestKind* k = findRequestKind(kind)) {
        std::unique_ptr<AnyRecord> quick = k->make();
        std::unique_ptr<AnyRecord> slow = k->make();
        const bool q = quick->record().DeSerialize(json.c_str());
        fastjson::Document classic;
        const bool s = classic.readClassic(json.c_str(), std::strlen(json.c_str())) &&
                       slow->record().DoDeSerialize(classic);
        FUZZ_CHECK(q == s, std::string("quick and jsoncpp readers disagree on accepting, ") + k->name);
        FUZZ_CHECK(quick->record().Serialize() == slow->record().Serialize(),
                   std::string("quick and jsoncpp readers fill the record differently, ") + k->name);
        ByteBuffer a(4096), b(4096);
        quick->record().writeWire(&a);
        slow->record().writeWire(&b);
        FUZZ_CHECK(a.getLength() == b.getLength() && std::memcmp(a.getBuffer(), b.getBuffer(), a.getLength()) == 0,
                   std::string("quick and jsoncpp readers give other bytes, ") + k->name);
    }

    // A packet only for a built kind, inside the record buffer, its command
    // code first; none leaves the output empty.
    std::string out = "left over";
    const bool made = CJsonParse::newBuffByJson(kind, json.c_str(), out).isOk();
    FUZZ_CHECK(made == !out.empty(), "a packet exactly when the status says so");
    if (!made) return 0;
    const RequestKind* entry = findRequestKind(kind);
    FUZZ_CHECK(entry != nullptr, "a packet only for a built kind, kind " + std::to_string(kind));
    FUZZ_CHECK(out.size() >= 2 && out.size() <= 1024, "packet inside the record buffer, len " + std::to_string(out.size()));
    const int code = (static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1]);
    FUZZ_CHECK(code == entry->code, "packet starts with the kind's command code");
    return 0;
}
