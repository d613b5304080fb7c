// Stub files of demo_server --stub: any bytes are read as a stub file.
// Properties:
// - a refused file says which line and why ("NAME line N: ...");
// - an accepted file's every stub answers, its reply a packet of the code
//   its line names.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "Stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::quietLog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    demo::Stubs stubs;
    std::string error;
    if (!stubs.loadText(text, "stubs", error)) {
        FUZZ_CHECK(error.rfind("stubs line ", 0) == 0, error);
        return 0;
    }
    for (const auto& [request, reply] : stubs.replyCodes()) {
        std::string packet, what;
        FUZZ_CHECK(stubs.answer(request, demo::Session{7, 9, 1}, packet, what), what);
        const unsigned code = packet.size() >= 2 ? (static_cast<unsigned>(static_cast<unsigned char>(packet[0])) << 8) |
                                                       static_cast<unsigned char>(packet[1])
                                                 : 0u;
        FUZZ_CHECK(code == reply, what);
    }
    return 0;
}
