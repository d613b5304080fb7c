// Capture lines, as `demo_server --replay` and `wire replay` read them: any
// bytes follow a capture's first line. Properties:
// - demo_server either takes the capture, with one reply per exchange line,
//   or names the line it refuses ("capture line N ...");
// - wire replay ends with its summary line and an exit status of 0, 1 or 2.
#include <cstdint>
#include <string>

#include "Capture.h"
#include "FuzzSupport.h"
#include "Replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::quietLog();
    const std::string text = "{\"secretsMasked\":true}\n" + std::string(reinterpret_cast<const char*>(data), size);

    demo::CapturedReplies replies;
    int total = 0;
    std::string error;
    if (demo::readCapture(text, "capture", replies, total, error)) {
        size_t held = 0;
        for (const auto& kv : replies) held += kv.second.size();
        FUZZ_CHECK(held == static_cast<size_t>(total), std::to_string(total));
        for (const auto& kv : replies)
            for (const demo::CapturedReply& r : kv.second) FUZZ_CHECK(r.status >= 100 && r.status <= 599, "status");
    } else {
        FUZZ_CHECK(error.rfind("capture line ", 0) == 0, error);
    }

    std::string report;
    error.clear();
    const int status = replayCapture(text, "capture", report, error);
    FUZZ_CHECK(status >= 0 && status <= 2, std::to_string(status));
    FUZZ_CHECK(report.rfind("replay: ") != std::string::npos, report);
    return 0;
}
