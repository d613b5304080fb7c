// Update packages: any bytes are unpacked as the updater unpacks a
// downloaded package. Properties checked:
// - nothing is written outside the unpack folder;
// - the folder holds only regular files and folders (no links, no special
//   files), however the entries describe themselves;
// - an accepted package wrote no more than the limit.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "engine/net/Updater.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kLimit = 1 << 20;  // keeps a run fast

const std::string& root() {
    static const std::string path = [] {
        std::string pattern = (fs::temp_directory_path() / "idle-unpack-fuzz-XXXXXX").string();
        char* made = ::mkdtemp(&pattern[0]);
        if (!made) fuzzsupport::fail("mkdtemp");
        return std::string(made);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::quietLog();
    const std::string zip = root() + "/p.zip";
    const std::string into = root() + "/into";
    std::error_code ec;
    fs::remove_all(into, ec);
    fs::create_directories(into, ec);
    {
        std::ofstream out(zip, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    bool ok = eng::unpackPackage(zip, into, kLimit);

    size_t beside = 0;
    for (const auto& e : fs::directory_iterator(root(), ec)) {
        std::string name = e.path().filename().string();
        FUZZ_CHECK(name == "p.zip" || name == "into", "written beside the folder: " + name);
        ++beside;
    }
    uint64_t written = 0;
    for (auto it = fs::recursive_directory_iterator(into, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        fs::file_status st = it->symlink_status();
        FUZZ_CHECK(fs::is_regular_file(st) || fs::is_directory(st), it->path().string());
        if (fs::is_regular_file(st)) written += fs::file_size(it->path());
    }
    FUZZ_CHECK(!ok || written <= kLimit, std::to_string(written));
    (void)beside;
    fs::remove_all(into, ec);
    return 0;
}
