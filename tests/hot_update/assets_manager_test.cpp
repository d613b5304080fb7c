// The scripts' hot-update manager over the engine's updater: the version
// list, the search paths, the bundled key and the four script handlers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <lua.hpp>
#include <string>

#include "Classes/HotUpdate/CustomAssetsManager.h"
#include "Classes/LuaCustom/lua_Custom.h"
#include "TestServer.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/core/Settings.h"
#include "engine/net/Updater.h"
#include "engine/script/Script.h"
#include "engine_test_util.h"
#include "update_fixtures.h"

namespace fs = std::filesystem;
using testsrv::Reply;
using testutil::pumpUntil;
using testutil::writeFile;
using namespace std::chrono_literals;
using namespace updatetest;

namespace {

class AssetsManagerTest : public UpdaterTest {
protected:
    void TearDown() override {
        // getInstance makes one, so only release what a test made.
        if (made) CustomAssetsManager::getInstance()->release();
        made = false;
    }
    CustomAssetsManager* manager() {
        made = true;
        return CustomAssetsManager::getInstance();
    }
    static bool made;
};
bool AssetsManagerTest::made = false;

TEST_F(AssetsManagerTest, TheVersionFileReadsInGroupsOfFour) {
    const struct {
        const char* name;
        std::string file;
        std::string json;
    } cases[] = {
        {"one entry", "2.0&10&1&0",
         "[{\"bDownLoadApp\":false,\"bForced\":true,\"packageSize\":10.0,\"versionName\":\"2.0\"}]\n"},
        {"three lines, end mark", "1.0.2&1.5&0&0\n1.0.3&2.25&1&0\n#\n",
         "[{\"bDownLoadApp\":false,\"bForced\":false,\"packageSize\":1.5,\"versionName\":\"1.0.2\"},"
         "{\"bDownLoadApp\":false,\"bForced\":true,\"packageSize\":2.25,\"versionName\":\"1.0.3\"}]\n"},
        {"six pieces", "2.0&10&1&0&3.0&7",
         "[{\"bDownLoadApp\":false,\"bForced\":true,\"packageSize\":10.0,\"versionName\":\"2.0\"}]\n"},
        {"empty pieces dropped", "&&2.0&&10\n\n1&&7\n",
         "[{\"bDownLoadApp\":true,\"bForced\":true,\"packageSize\":10.0,\"versionName\":\"2.0\"}]\n"},
        {"end mark first", "#&2.0&10&1&0", "null\n"},
        {"only the end mark", "#", "null\n"},
        {"end mark stops later groups", "2.0&1&0&0&x&2&0&0&3.0&1&0&0",
         "[{\"bDownLoadApp\":false,\"bForced\":false,\"packageSize\":1.0,\"versionName\":\"2.0\"}]\n"},
        {"not numbers", "ab&big&yes&no",
         "[{\"bDownLoadApp\":false,\"bForced\":false,\"packageSize\":0.0,\"versionName\":\"ab\"}]\n"},
        {"empty file", "", ""},
        {"a size that is not a number: NaN", "v1&nan&0&0", ""},
        {"a size past a float", "v1&1e39&0&0", ""},
        {"an infinite size", "v1&inf&0&0", ""},
        {"a negative size", "v1&-1&0&0", ""},
        {"a bad size after a good version", "v1&1&0&0\nv2&nan&0&0\n#", ""},
        {"a bad size after the end mark is not read", "v1&1&0&0\n#\nv2&nan&0&0",
         "[{\"bDownLoadApp\":false,\"bForced\":false,\"packageSize\":1.0,\"versionName\":\"v1\"}]\n"},
        {"the largest float", "v1&3.4e38&0&0",
         "[{\"bDownLoadApp\":false,\"bForced\":false,\"packageSize\":3.3999999521443642e+38,\"versionName\":\"v1\"}]\n"},
        {"only separators", "&&\n\n&", ""},
    };
    testsrv::TestServer server;
    for (const auto& c : cases) {
        server.enqueue(Reply::body(c.file));
        EXPECT_EQ(manager()->getVersionList(server.url("/up/"), "version"), c.json) << c.name;
    }
    for (const auto& r : server.requests()) EXPECT_EQ(r.path, "/up/version.txt");
}

TEST_F(AssetsManagerTest, TheDownloadFolderGoesInFrontOfTheSearchPaths) {
    testsrv::TestServer server;
    eng::Files::get().setSearchFolders({"/bundle/"});
    const std::string folder = dir.path() + "DownloadSrc/";
    for (int call = 0; call < 2; ++call) {
        server.enqueue(Reply::body("#"));
        manager()->getVersionList(server.url("/"), "v");
        ASSERT_FALSE(eng::Files::get().searchFolders().empty());
        EXPECT_EQ(eng::Files::get().searchFolders().front(), folder);
        EXPECT_EQ(eng::Files::get().searchFolders().back(), "/bundle/");
    }
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(AssetsManagerTest, TheBundledPublicKeyIsReadAtLaunchButNeverFromAnUpdate) {
    struct Reset {
        ~Reset() { eng::ResourceUpdater::setBundledPublicKey(""); }
    } reset;
    const std::string bundle = dir.path() + "bundle/", download = dir.path() + "DownloadSrc/";
    const std::string key(64, 'a'), planted(64, 'b');
    writeFile(bundle + CustomAssetsManager::kBundledKeyFile, key + "\n");
    // An update that carries a key file of its own, installed in front.
    writeFile(download + CustomAssetsManager::kBundledKeyFile, planted);
    eng::Settings::get().setString(eng::ResourceUpdater::kVersionKey, "v1");
    eng::Files::get().setSearchFolders({download, bundle});
    CustomAssetsManager::prepareAtLaunch();
    EXPECT_EQ(eng::ResourceUpdater::bundledPublicKey(), key);
    eng::Files::get().setSearchFolders({bundle});
    eng::ResourceUpdater::setBundledPublicKey("");
    CustomAssetsManager::prepareAtLaunch();
    EXPECT_EQ(eng::ResourceUpdater::bundledPublicKey(), key);
}

// An installed update must not replace the entry script that would fetch
// its fix: the launch leaves the search paths alone; the version list and a
// check of the installed version put the download folder in front.
TEST_F(AssetsManagerTest, AnInstalledUpdateShadowsTheBundleOnlyOnceTheScriptsAskForUpdates) {
    const std::string bundle = dir.path() + "bundle/", download = dir.path() + "DownloadSrc/";
    writeFile(bundle + "luaEnter/main.lua", "-- installed");
    writeFile(download + "luaEnter/main.lua", "-- from the update");
    eng::Settings::get().setString(eng::ResourceUpdater::kVersionKey, "v1");
    eng::Files& files = eng::Files::get();
    const struct {
        const char* name;
        std::function<void(testsrv::TestServer&)> step;
        std::string entry;
    } steps[] = {
        {"at launch: the installed entry script", [](testsrv::TestServer&) { CustomAssetsManager::prepareAtLaunch(); },
         bundle},
        {"after the version list: the update's",
         [&](testsrv::TestServer& server) {
             server.enqueue(Reply::body("v1&1&0&0\n#"));
             manager()->getVersionList(server.url("/"), "v");
         },
         download},
    };
    testsrv::TestServer server;
    files.setSearchFolders({bundle});
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.step(server);
        EXPECT_EQ(files.resolvePath("luaEnter/main.lua"), s.entry + "luaEnter/main.lua");
    }
    // The check of the installed version (error 2) puts it in front too.
    files.setSearchFolders({bundle});
    manager()->updater()->checkUpdate("v1");
    EXPECT_EQ(files.resolvePath("luaEnter/main.lua"), download + "luaEnter/main.lua");
}

// A name in the bundle that is there but is not a readable key refuses
// every update, as a damaged key does; only no name at all leaves packages
// unchecked.
TEST_F(AssetsManagerTest, ABundledKeyNameThatIsNotAReadableKeyRefusesEveryUpdate) {
    struct Reset {
        ~Reset() { eng::ResourceUpdater::setBundledPublicKey(""); }
    } reset;
    const std::string bundle = dir.path() + "bundle/";
    const std::string keyPath = bundle + CustomAssetsManager::kBundledKeyFile;
    const struct {
        const char* name;
        std::function<void()> plant;
        bool installs;
    } cases[] = {
        {"no key file: unchecked", [] {}, true},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(keyPath.c_str(), 0644), 0); }, false},
        {"a folder", [&] { fs::create_directories(keyPath); }, false},
        {"a link to nothing", [&] { fs::create_symlink(dir.path() + "gone", keyPath); }, false},
        {"an empty file", [&] { writeFile(keyPath, "\n"); }, false},
        {"63 hex digits", [&] { writeFile(keyPath, std::string(63, 'a')); }, false},
        {"a key and more", [&] { writeFile(keyPath, std::string(64, 'a') + " extra"); }, false},
        {"past the key file bound", [&] { writeFile(keyPath, std::string(64, 'a') + std::string(8192, ' ')); }, false},
    };
    testsrv::TestServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bundle);
        fs::remove_all(storage);
        eng::Settings::get().setString(eng::ResourceUpdater::kVersionKey, "");
        fs::create_directories(bundle);
        c.plant();
        eng::Files::get().setSearchFolders({bundle});
        eng::ResourceUpdater::setBundledPublicKey("");
        const auto started = std::chrono::steady_clock::now();
        CustomAssetsManager::prepareAtLaunch();  // never blocks on the FIFO
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        server.enqueue(Reply::body(makeZip({{"res/a.txt", "unsigned"}})));
        runUpdate(server.url("/u/"), "v1");
        if (c.installs) {
            EXPECT_EQ(events.successes, 1);
            EXPECT_EQ(recorded(), "v1");
        } else {
            EXPECT_EQ(events.errors, std::vector<int>{eng::UpdaterDelegate::kUncompress});
            EXPECT_EQ(recorded(), "");
            EXPECT_FALSE(fs::exists(storage + "/res/a.txt"));
        }
    }
}

// The script side: handlers get the tables, the checks of downLoad, the
// order of calls before a version list.
class AssetsManagerScriptTest : public AssetsManagerTest {
protected:
    void SetUp() override {
        AssetsManagerTest::SetUp();
        engine = eng::ScriptEngine::mainEngine();
        eng::ScriptEngine::makeCurrent(engine);
        tolua_Custom_open(engine->state());
        lua_settop(engine->state(), 0);
        made = true;
        ASSERT_TRUE(engine->runString(R"(
            calls = {}
            local function record(kind) return function(...)
                local t = ...
                calls[#calls + 1] = {kind = kind, n = select('#', ...),
                                     code = t and t.code, percent = t and t.percent, size = t and t.size}
            end end
            onError, onProgress, onSuccess, onUnzip =
                record('error'), record('progress'), record('success'), record('unzip')
            mgr = CustomAssetsManager:getInstance()
        )"));
    }
    std::string eval(const std::string& expr) {
        lua_State* L = engine->state();
        if (!engine->runString("result = tostring(" + expr + ")")) return "<error>";
        lua_getglobal(L, "result");
        std::string s = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return s;
    }
    eng::ScriptEngine* engine = nullptr;
};

TEST_F(AssetsManagerScriptTest, AnUpdateReachesTheFourHandlers) {
    testsrv::TestServer server;
    server.enqueue(Reply::body("v1&12.5&0&0\n#"));
    server.enqueue(Reply::body(makeZip({{"luaEnter/hello.lua", "return 'updated'"}})));
    ASSERT_TRUE(engine->runString("list = mgr:getVersionList('" + server.url("/up/") + "', 'ver')"));
    EXPECT_EQ(eval("list"), "[{\"bDownLoadApp\":false,\"bForced\":false,\"packageSize\":12.5,\"versionName\":\"v1\"}]\n");
    ASSERT_TRUE(engine->runString("mgr:downLoad('v1', 12.5, onError, onProgress, onSuccess, onUnzip)"));
    ASSERT_TRUE(pumpUntil([&] { return eval("calls[#calls] and calls[#calls].kind") == "success"; }));
    EXPECT_EQ(eval("calls[#calls].n"), "0");
    EXPECT_EQ(server.requests().at(1).path, "/up/v1.zip");
    ASSERT_TRUE(engine->runString(R"(
        kinds, lastP, lastU, sizes = {}, -1, -1, true
        for _, c in ipairs(calls) do
            kinds[c.kind] = (kinds[c.kind] or 0) + 1
            if c.kind == 'progress' then
                assert(c.n == 1 and c.percent >= lastP); lastP = c.percent
                sizes = sizes and c.size == 12.5
            elseif c.kind == 'unzip' then
                assert(c.n == 1 and c.percent >= lastU); lastU = c.percent
            end
        end
    )"));
    EXPECT_EQ(eval("kinds.error"), "nil");
    EXPECT_EQ(eval("kinds.success"), "1");
    EXPECT_EQ(eval("lastP"), "100");
    EXPECT_EQ(eval("lastU"), "100");
    EXPECT_EQ(eval("sizes"), "true");
    // The updated script shadows nothing else and is found first.
    EXPECT_EQ(eval("dofile('" + dir.path() + "DownloadSrc/luaEnter/hello.lua')"), "updated");

    // Asking again for the installed version: only error 2.
    ASSERT_TRUE(engine->runString("calls = {}; mgr:downLoad('v1', 12.5, onError, onProgress, onSuccess, onUnzip)"));
    for (int i = 0; i < 5; ++i) eng::Loop::get().runFrame();
    EXPECT_EQ(eval("#calls"), "1");
    EXPECT_EQ(eval("calls[1].kind .. calls[1].code"), "error2");
    EXPECT_EQ(server.requestCount(), 2u);
}

// A second downLoad while one runs hears only its own refusal; the running
// update's events reach the running update's handlers.
TEST_F(AssetsManagerScriptTest, ASecondDownloadNeverGetsAnotherUpdatesEvents) {
    testsrv::TestServer server;
    server.enqueue(Reply::body("v2&1&0&0&v3&1&0&0\n#"));
    server.enqueue(Reply::body(makeZip({{"res/a.txt", "v2"}})).after(500ms));
    ASSERT_TRUE(engine->runString(R"(
        later = {}
        local function record(kind) return function(t)
            later[#later + 1] = kind .. (t and t.code and tostring(t.code) or '')
        end end
        onError3, onProgress3, onSuccess3, onUnzip3 =
            record('error'), record('progress'), record('success'), record('unzip')
    )"));
    ASSERT_TRUE(engine->runString("mgr:getVersionList('" + server.url("/up/") + "', 'ver')"));
    ASSERT_TRUE(engine->runString("mgr:downLoad('v2', 1, onError, onProgress, onSuccess, onUnzip)"));
    ASSERT_TRUE(engine->runString("mgr:downLoad('v3', 1, onError3, onProgress3, onSuccess3, onUnzip3)"));
    // From the queue, not from inside the call: a handler that retries at
    // once does not recurse.
    EXPECT_EQ(eval("#later"), "0");
    ASSERT_TRUE(pumpUntil([&] { return eval("calls[#calls] and calls[#calls].kind") == "success"; }));
    EXPECT_EQ(eval("table.concat(later, ',')"), "error1");
    EXPECT_EQ(recorded(), "v2");
    EXPECT_EQ(server.requestCount(), 2u);  // the list and v2's package
}

TEST_F(AssetsManagerScriptTest, DownLoadRefusesMissingHandlersAndComesFirstWithCodeOne) {
    eng::LogCapture log;
    size_t handlers = engine->luaStack().handlers().size();
    // Empty name: logged, nothing called, no handler kept.
    ASSERT_TRUE(engine->runString("mgr:downLoad('', 1, onError, onProgress, onSuccess, onUnzip)"));
    EXPECT_EQ(log.count("CustomAssetsManager::downLoad error..."), 1u);
    EXPECT_EQ(engine->luaStack().handlers().size(), handlers);
    // A nil handler fails the binding's check before the native runs.
    EXPECT_FALSE(engine->runString("mgr:downLoad('v', 1, onError, nil, onSuccess, onUnzip)"));
    EXPECT_TRUE(log.contains("error in function 'downLoad'."));
    // Before any version list: error 1 only.
    ASSERT_TRUE(engine->runString("mgr:downLoad('v', 1, onError, onProgress, onSuccess, onUnzip)"));
    for (int i = 0; i < 3; ++i) eng::Loop::get().runFrame();
    EXPECT_EQ(eval("#calls"), "1");
    EXPECT_EQ(eval("calls[1].kind .. calls[1].code"), "error1");
    // A failed version file reaches the stored error handler with 1.
    testsrv::TestServer server;
    server.enqueue(Reply::status(500));
    ASSERT_TRUE(engine->runString("calls = {}; list = mgr:getVersionList('" + server.url("/") + "', 'v')"));
    EXPECT_EQ(eval("list"), "");
    EXPECT_EQ(eval("calls[1].kind .. calls[1].code"), "error1");
    // release frees the handlers and empties the script's box.
    ASSERT_TRUE(engine->runString("mgr:release()"));
    made = false;
    EXPECT_EQ(engine->luaStack().handlers().size(), handlers);
    EXPECT_FALSE(engine->runString("mgr:getVersionList('x', 'y')"));
    EXPECT_TRUE(log.contains("invalid 'self' in function 'getVersionList'"));
}

}  // namespace
