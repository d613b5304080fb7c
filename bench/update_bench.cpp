// Download and install of an update package over loopback.
//
// BM_UpdateInstall/MB   one whole update (transfer, unpack, switch) of a
//                       package of MB megabytes (50 files, stored): bytes/s,
//                       and the growth of the process's peak resident memory
//                       during the update (peak_rss_growth_bytes) beside the
//                       package size; the package is streamed to disk, so the
//                       growth stays flat as packages get larger.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/Context.h"
#include "engine/core/Files.h"
#include "engine/core/Loop.h"
#include "engine/core/Settings.h"
#include "engine/net/Updater.h"

namespace {

namespace fs = std::filesystem;

// VmHWM/VmRSS of this process in bytes (0 when /proc is not there).
long long statusBytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return std::atoll(line.c_str() + n + 1) * 1024;
    return 0;
}

// Resets the peak resident size to the current one (Linux: clear_refs 5).
void resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

// A package of `mb` MiB in 50 stored entries of bytes that do not compress.
std::string makePackage(const std::string& folder, int mb) {
    std::string path = folder + "/package-" + std::to_string(mb) + ".zip";
    if (fs::exists(path)) return path;
    const size_t per = static_cast<size_t>(mb) * 1024 * 1024 / 50;
    std::vector<std::string> bodies(50, std::string(per, '\0'));
    unsigned seed = 7;
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (int i = 0; za && i < 50; ++i) {
        for (char& c : bodies[i]) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
        zip_source_t* src = zip_source_buffer(za, bodies[i].data(), bodies[i].size(), 0);
        std::string name = "res/file" + std::to_string(i) + ".bin";
        zip_int64_t idx = zip_file_add(za, name.c_str(), src, 0);
        if (idx >= 0) zip_set_file_compression(za, idx, ZIP_CM_STORE, 0);
    }
    if (za) zip_close(za);
    return path;
}

// Serves the package from disk in chunks, so the server holds no copy.
class PackageServer {
public:
    explicit PackageServer(const std::string& file) : file_(file) {
        size_ = static_cast<size_t>(fs::file_size(file));
        server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(size_, "application/zip",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         std::ifstream in(file_, std::ios::binary);
                                         in.seekg(static_cast<std::streamoff>(offset));
                                         std::vector<char> buf(std::min<size_t>(length, 256 * 1024));
                                         in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                         sink.write(buf.data(), static_cast<size_t>(in.gcount()));
                                         return true;
                                     });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PackageServer() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    size_t size() const { return size_; }

private:
    std::string file_;
    size_t size_ = 0;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

struct Done : eng::UpdaterDelegate {
    bool finished = false, ok = false;
    void onError(int) override { finished = true; }
    void onProgress(float) override {}
    void onSuccess() override { finished = ok = true; }
    void onUnzipProgress(float) override {}
};

void BM_UpdateInstall(benchmark::State& state) {
    const int mb = static_cast<int>(state.range(0));
    std::string root = (fs::temp_directory_path() / "idle-update-bench").string();
    std::error_code ec;
    fs::create_directories(root, ec);
    std::string package = makePackage(root, mb);
    PackageServer server(package);

    eng::Context context;
    eng::Files::get().setWritableFolder(root + "/writable");
    eng::Settings::get().reload();
    eng::ResourceUpdater updater(server.base(), server.base() + "version.txt", root + "/writable/DownloadSrc");
    Done done;
    updater.setDelegate(&done);
    long long growth = 0;
    int round = 0;
    for (auto _ : state) {
        done = Done();
        updater.setDelegate(&done);
        long long before = statusBytes("VmRSS:");
        resetPeak();
        if (!updater.checkUpdate("v" + std::to_string(++round))) {
            state.SkipWithError("no update to run");
            break;
        }
        updater.update();
        while (!done.finished || updater.updating()) {
            eng::Loop::get().runFrame();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!done.ok) {
            state.SkipWithError("the update failed");
            break;
        }
        long long g = statusBytes("VmHWM:") - before;
        if (g > growth) growth = g;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(server.size()));
    state.counters["package_bytes"] = static_cast<double>(server.size());
    state.counters["peak_rss_growth_bytes"] = static_cast<double>(growth);
    eng::ResourceUpdater::waitForRemovals();  // the replaced trees go on a worker
    fs::remove_all(root + "/writable", ec);
}
BENCHMARK(BM_UpdateInstall)->Arg(5)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
