// Picture decoding: a downloaded or packaged picture of any bytes reaches the
// PNG decoder. Besides the sanitizers: a success gives an image within the
// size bounds whose pixel buffer matches its size; a failure gives an empty
// image and a reason; a decoded image encodes again and decodes to the same
// pixels.
#include <cstdint>
#include <string>

#include "engine/render/Image.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::quietLog();
    eng::Image img;
    const eng::Status st = eng::decodeImage(data, size, img);
    if (!st.isOk()) {
        FUZZ_CHECK(img.empty() && img.rgba.empty(), "a failure leaves no image");
        FUZZ_CHECK(!st.message().empty(), "a failure says why");
        return 0;
    }
    FUZZ_CHECK(img.width > 0 && img.height > 0 && img.width <= 8192 && img.height <= 8192, "size in bounds");
    FUZZ_CHECK(img.rgba.size() == static_cast<size_t>(img.width) * img.height * 4, "pixels match the size");
    std::string png;
    FUZZ_CHECK(eng::encodePng(img, png), "a decoded image encodes");
    eng::Image again;
    FUZZ_CHECK(eng::decodeImage(png.data(), png.size(), again).isOk() && again.rgba == img.rgba, "and decodes the same");
    return 0;
}
