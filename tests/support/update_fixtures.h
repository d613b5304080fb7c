// What the updater's engine tests and the hot-update manager's tests share:
// zip packages made in memory, a recorder of the updater's notifications
// and a fixture with a writable folder and a storage folder in it.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestServer.h"
#include "engine/core/Files.h"
#include "engine/core/Settings.h"
#include "engine/net/Updater.h"
#include "engine_test_util.h"

namespace updatetest {

struct ZipEntry {
    std::string name;
    std::string data;
    unsigned mode = 0100644;  // Unix mode kept in the entry's attributes
};

inline std::string makeZip(const std::vector<ZipEntry>& entries) {
    testutil::TempDir dir;
    std::string path = dir.file("p.zip");
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return std::string();
    for (const ZipEntry& e : entries) {
        zip_int64_t idx = -1;
        if (!e.name.empty() && e.name.back() == '/') {
            idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
            idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
            if (idx < 0) zip_source_free(src);
        }
        if (idx >= 0) zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, e.mode << 16);
    }
    zip_close(za);
    return testutil::readFile(path);
}

struct Recorder : eng::UpdaterDelegate {
    std::vector<int> errors;
    std::vector<float> progress, unzip;
    int successes = 0;
    bool offMainThread = false;
    std::thread::id main = std::this_thread::get_id();

    void note() { offMainThread = offMainThread || std::this_thread::get_id() != main; }
    void onError(int code) override { note(), errors.push_back(code); }
    void onProgress(float p) override { note(), progress.push_back(p); }
    void onSuccess() override { note(), ++successes; }
    void onUnzipProgress(float p) override { note(), unzip.push_back(p); }
    bool finished() const { return successes > 0 || !errors.empty(); }
};

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        eng::Files::get().setWritableFolder(dir.path());
        eng::Settings::get().reload();
        storage = dir.file("DownloadSrc");
    }

    std::unique_ptr<eng::ResourceUpdater> makeUpdater(const std::string& base) {
        auto u = std::make_unique<eng::ResourceUpdater>(base, base + "ver.txt", storage);
        u->setDelegate(&events);
        return u;
    }

    // Runs one update of `version` from `base` to its end.
    void runUpdate(const std::string& base, const std::string& version) {
        events = Recorder();
        auto u = makeUpdater(base);
        ASSERT_TRUE(u->checkUpdate(version));
        u->update();
        ASSERT_TRUE(testutil::pumpUntil([&] { return events.finished() && !u->updating(); }));
        eng::ResourceUpdater::waitForRemovals();
    }

    // Installs a first version with two files, as the state to protect.
    void installFirst(testsrv::TestServer& server) {
        server.enqueue(testsrv::Reply::body(makeZip({{"res/a.txt", "old a"}, {"src/main.lua", "return 1"}})));
        runUpdate(server.url("/u/"), "v1");
        ASSERT_EQ(events.successes, 1);
        ASSERT_EQ(eng::Settings::get().getString(eng::ResourceUpdater::kVersionKey), "v1");
    }

    std::string recorded() { return eng::Settings::get().getString(eng::ResourceUpdater::kVersionKey); }

    testutil::TempDir dir;
    std::string storage;
    Recorder events;
};

}  // namespace updatetest
