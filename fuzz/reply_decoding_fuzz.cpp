// Reply decoding: any bytes the server may send go through NetData::initData,
// and every text it produces through the GBK -> UTF-8 conversion that the
// scripts' handler sees. Besides the sanitizers, the texts must be
// NUL-terminated inside the text buffer size and parse as JSON. The
// annotated dump of the same bytes must reach the end whenever the decoder
// did (it may stop where the decoder refuses only an oversized text).
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "Classes/AppShell/TextConvert.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/NetUtils/PacketAnnotator.h"
#include "Classes/Protocol/CJsonSerialize.h"
#include "Classes/Protocol/FastJson.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::quietLog();
    std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    const bool bundle = size >= 2 && data[0] == 0x14 && data[1] == 0x01;
    std::vector<std::map<int, char*>> packets;
    const bool ok = NetData::getInstance()->initData(&bytes, packets);
    if (!bundle) FUZZ_CHECK(packets.size() == (ok ? 1u : 0u), "single packet: one map on success, none on failure");
    for (auto& m : packets) {
        FUZZ_CHECK(m.size() == 1, "one entry per packet map");
        for (auto& kv : m) {
            const char* text = kv.second;
            FUZZ_CHECK(text != nullptr, "text buffer");
            const size_t n = strnlen(text, NetData::kTextSize);
            FUZZ_CHECK(n < static_cast<size_t>(NetData::kTextSize), "text NUL-terminated inside the buffer size");
            // The quick check accepts only what jsoncpp accepts; what it
            // declines (reals, say) jsoncpp judges.
            static fastjson::Document quick;
            if (!quick.check(text, n)) {
                Json::Value v;
                FUZZ_CHECK(CJsonSerialize::ParseJson(text, text + n, v), std::string(text, n));
            }
            delete[] kv.second;
        }
    }
    const std::vector<char> again(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    const annotate::Result a = annotate::reply(again);
    if (ok) FUZZ_CHECK(a.complete, "the annotation stopped where the decoder did not:\n" + a.text);
    return 0;
}
