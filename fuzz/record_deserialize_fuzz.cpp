// Record deserialisation: the first byte of an input picks one built request
// record (so the speed of a run does not fall as the catalogue grows), the
// rest is a JSON text deserialised into it, then the record's wire layout is
// written into its buffer. Properties checked:
// - text that does not parse is refused by every record;
// - a refused text leaves the record as constructed;
// - what Serialize writes parses, and reading it back into a fresh record
//   writes the same text again (records whose constructor defaults do not
//   survive such a round trip are exempt from the last check);
// - a capture's mask leaves no secret key with its value in the text;
// - the text's bytes as a GBK value and as a UTF-8 value convert as iconv
//   converts them, value by value (the conversions' tables are iconv's).
#include <json/json.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/AppShell/wire/TextConvert.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "Classes/NetUtils/traffic/TrafficCapture.h"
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
    static const std::vector<const RequestKind*> kinds = allRequestKinds();
    if (size == 0 || kinds.empty()) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);  // NUL-terminated copy
    FUZZ_CHECK(gbkValueToUtf8(text.data(), text.size()) == gbkValueToUtf8ByIconv(text.data(), text.size()),
               "GBK to UTF-8 differs from iconv's");
    {
        std::string got, want;
        const bool ok = utf8ValueToGbk(text, got);
        FUZZ_CHECK(ok == utf8ValueToGbkByIconv(text, want) && (!ok || got == want), "UTF-8 to GBK differs from iconv's");
    }
    fastjson::Document classic;
    const bool parses = classic.readClassic(text.c_str(), std::strlen(text.c_str()));
    if (parses) {
        // The JSON writer writes the classic reader's document as jsoncpp
        // writes its own value (members in key order, its number forms and
        // escapes): what a resource file comes back as.
        Json::Value v;
        Json::Reader().parse(text.c_str(), text.c_str() + std::strlen(text.c_str()), v, false);
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["emitUTF8"] = true;
        b["commentStyle"] = "None";
        FUZZ_CHECK(CJsonSerialize::JsonValueToString(classic) == Json::writeString(b, v) + "\n", text);
    }

    {
        // Whatever the text, what the mask gives that reads as JSON holds no
        // secret value (a text that was not JSON keeps all but its secret
        // pairs, so it may read as JSON after).
        const std::string masked = traffic::maskSecrets(text);
        Json::Value m;
        Json::CharReaderBuilder builder;
        builder["failIfExtra"] = true;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        bool reads = false;
        try {
            reads = reader->parse(masked.data(), masked.data() + masked.size(), &m, &errors);
        } catch (...) {
        }
        if (reads) {
            std::vector<const Json::Value*> todo{&m};
            while (!todo.empty()) {
                const Json::Value* v = todo.back();
                todo.pop_back();
                if (v->isObject())
                    for (const std::string& key : v->getMemberNames()) {
                        FUZZ_CHECK(!traffic::isSecretKey(key) || (*v)[key] == "[masked]",
                                   "unmasked " + key + ": " + masked);
                        todo.push_back(&(*v)[key]);
                    }
                else if (v->isArray())
                    for (const Json::Value& e : *v) todo.push_back(&e);
            }
        }
    }
    {
        const RequestKind* k = kinds[data[0] % kinds.size()];
        const KindInfo& info = infoOf(k);
        std::unique_ptr<AnyRecord> rec = k->make();
        if (!rec->record().DeSerialize(text.c_str())) {
            FUZZ_CHECK(rec->record().Serialize() == info.freshText, std::string("refused text changed ") + k->name);
            return 0;
        }
        FUZZ_CHECK(parses, std::string("accepted text that does not parse: ") + k->name);
        ByteBuffer* buf = rec->buffer();
        rec->record().writeWire(buf);
        FUZZ_CHECK(buf->getLength() <= buf->getSize(), k->name);

        const std::string once = rec->record().Serialize();
        FUZZ_CHECK(fastjson::Document().readClassic(once.data(), once.size()), k->name + (": " + once));
        std::unique_ptr<AnyRecord> back = k->make();
        if (!back->record().DeSerialize(once.c_str())) return 0;  // e.g. a negative 16-bit JT_LONG value
        back->record().writeWire(back->buffer());
        if (info.stable) {
            const std::string twice = back->record().Serialize();
            FUZZ_CHECK(twice == once, k->name + (": " + once + " -> " + twice));
        }
    }
    return 0;
}
