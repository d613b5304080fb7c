// demo_server: a stand-in game server for the sample game, on loopback.
//
//   demo_server [--host 127.0.0.1] [--port N] [--port-file PATH] [--replay FILE] [--stub FILE]
//               [--updates DIR]
//
// --stub FILE answers the requests it lists before anything below: a
// JSON-lines file, one line per request command code,
//   {"request":"0404","reply":"0404","json":{"nErrorCode":0}}
// whose reply JSON is written by the core's own reply record of that code
// (Stubs.h), so a new reply needs no C++.
//
// --replay FILE answers from a traffic capture (idle_host --capture) instead:
// each request gets the next captured reply to a request of the same kind
// (told apart by the request's command code, all a server sees), in the
// order of the capture, with the captured HTTP status; when none is left it
// answers 404.
//
// GET /update/version.txt and GET /update/1.0.1.zip serve the sample game's
// hot update: a version file listing 1.0.1 and a package whose
// luaEnter/banner.lua replaces the installed one.
//
// --updates DIR serves the files of DIR at /update/ instead (what
// `package-sign publish ... DIR` wrote: version.txt, VERSION.zip and its
// .sig): GET /update/NAME answers the regular file DIR/NAME, for a NAME of
// letters, digits, '.', '_' and '-' that does not start with '.', and 404
// for anything else (links included).
//
// --port 0 (the default) takes an ephemeral port; --port-file writes the
// bound port (decimal, newline) once the server listens, and the file is
// removed again on exit. SIGTERM and SIGINT stop it cleanly (exit 0).
//
// Every POST body is a request packet; its first two bytes (high byte
// first) select the reply. All other values are little-endian; text fields
// are GBK, zero-padded to their width.
//
//   0x0103 account login -> 0x0104, 124 bytes, no header:
//     01 04, i32 nErrorCode 0, i32 loginsvr_id_type 1, i32 fsvrver 100,
//     i16 nSvrZoneid 1, i16 nSvrIndex 1, i16 nFaction 0, i16 nCountry 0,
//     i32 nCurrSelPlayer 0, i32 count 1, then one character (94 bytes):
//     text[48] szName "张三丰", i32 nlevel 35, i32 mapid 1001,
//     u8 countryId 1, u8 ngmlvl 0, u8 sex 1, u8 job 2, u8 hair 3,
//     i32 dwFaceId 7, i32 weapon 5, i32 dress 9, u32 dwUserOnlyId 10001,
//     u8 btisdel 0, u32 posdeltime 0, u32 lastlogintime (now),
//     u32 remaindeltime 0, 4 bytes lastloginip 127 0 0 1.
//   0x0105 game-server login -> bundle 0x1401 holding 0x0106, 64 bytes:
//     14 01, header (u32 only id 10001, u32 hash key 0x13572468,
//     i32 server id 1), i32 bundle length 42, i32 packet length 38,
//     the 0x0106 packet (38 bytes): 01 06, i32 nErrorCode 0, i32 svrver 100,
//     i16 svrzoneid 1, i16 svrindex 1, i16 nfaction 0, i16 ncountry 0,
//     i32 encodetype 0, 16 bytes mkey "demo-session-key"; then i32 0 (end).
//   0x0214 server time -> 0x0215, 22 bytes:
//     02 15, header (only id echoed from the request, hash key 0x13572468,
//     server id 1), i64 i64Time (seconds since 1970).
//   the game's requests after the login (the bag, heroes, fights, friends,
//     mail and chat, alliances and rankings, the arena, the store and its
//     neighbours) -> the replies of DomainReplies.cpp, one packet or a
//     bundle, written through the core's own reply records.
//   anything else -> 0x03fe, 18 bytes:
//     03 fe, header (as for 0x0215), i32 nErrorCode_tip 1;
//     logged as "demo_server: unknown request CODE (record names)".
#include <iconv.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <httplib.h>
#include <json/json.h>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "Classes/Protocol/Records/RecordTables.h"
#include "Capture.h"
#include "DomainReplies.h"
#include "SiteFiles.h"
#include "Stubs.h"

namespace {

constexpr uint32_t kOnlyId = 10001;
constexpr uint32_t kHashKey = 0x13572468;
constexpr int32_t kServerId = 1;
const char* const kPlayerNameUtf8 = "张三丰";

// Little-endian writer; the command code is the one big-endian value.
class Writer {
public:
    void code(uint16_t c) {
        bytes_.push_back(static_cast<char>(c >> 8));
        bytes_.push_back(static_cast<char>(c & 0xff));
    }
    void u8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    void i16(int16_t v) { le(static_cast<uint16_t>(v), 2); }
    void i32(int32_t v) { le(static_cast<uint32_t>(v), 4); }
    void u32(uint32_t v) { le(v, 4); }
    void i64(int64_t v) { le(static_cast<uint64_t>(v), 8); }
    // Exactly `width` bytes: cut, or padded with zeros.
    void text(const std::string& s, size_t width) {
        std::string field = s.substr(0, width);
        field.resize(width, '\0');
        bytes_ += field;
    }
    void raw(const std::string& s) { bytes_ += s; }
    void head(uint32_t onlyId) {
        u32(onlyId);
        u32(kHashKey);
        i32(kServerId);
    }
    const std::string& bytes() const { return bytes_; }

private:
    void le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    std::string bytes_;
};

uint32_t readU32(const std::string& b, size_t at) {
    if (b.size() < at + 4) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

std::string toGbk(const char* utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    std::string in(utf8);
    char out[256] = {0};
    char* inPtr = &in[0];
    size_t inLeft = in.size();
    char* outPtr = out;
    size_t outLeft = sizeof out - 1;
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return std::string();
    return std::string(out, sizeof out - 1 - outLeft);
}

std::string userAuthReply(const std::string& gbkName) {
    Writer w;
    w.code(0x0104);
    w.i32(0);    // nErrorCode
    w.i32(1);    // loginsvr_id_type
    w.i32(100);  // fsvrver
    w.i16(1);    // nSvrZoneid
    w.i16(1);    // nSvrIndex
    w.i16(0);    // nFaction
    w.i16(0);    // nCountry
    w.i32(0);    // nCurrSelPlayer
    w.i32(1);    // character count
    w.text(gbkName, 48);
    w.i32(35);    // nlevel
    w.i32(1001);  // mapid
    w.u8(1);      // countryId
    w.u8(0);      // ngmlvl
    w.u8(1);      // sex
    w.u8(2);      // job
    w.u8(3);      // hair
    w.i32(7);     // dwFaceId
    w.i32(5);     // weapon
    w.i32(9);     // dress
    w.u32(kOnlyId);
    w.u8(0);  // btisdel
    w.u32(0);  // posdeltime
    w.u32(static_cast<uint32_t>(std::time(nullptr)));
    w.u32(0);  // remaindeltime
    w.raw(std::string("\x7f\x00\x00\x01", 4));
    return w.bytes();
}

std::string loginNewlyBundle() {
    Writer packet;
    packet.code(0x0106);
    packet.i32(0);    // nErrorCode
    packet.i32(100);  // svrver
    packet.i16(1);    // svrzoneid
    packet.i16(1);    // svrindex
    packet.i16(0);    // nfaction
    packet.i16(0);    // ncountry
    packet.i32(0);    // encodetype
    packet.raw("demo-session-key");

    Writer w;
    w.code(0x1401);
    w.head(kOnlyId);
    w.i32(static_cast<int32_t>(4 + packet.bytes().size()));  // bundle length
    w.i32(static_cast<int32_t>(packet.bytes().size()));
    w.raw(packet.bytes());
    w.i32(0);  // no further packet
    return w.bytes();
}

std::string serverTimeReply(uint32_t onlyId) {
    Writer w;
    w.code(0x0215);
    w.head(onlyId);
    w.i64(static_cast<int64_t>(std::time(nullptr)));
    return w.bytes();
}

std::string errorReply(uint32_t onlyId) {
    Writer w;
    w.code(0x03fe);
    w.head(onlyId);
    w.i32(1);  // nErrorCode_tip
    return w.bytes();
}

// The request records of a command code, as the log names them.
std::string requestNames(unsigned code) {
    std::string names;
    for (const RequestKind* k : allRequestKinds())
        if (static_cast<unsigned>(k->code) == code) names += (names.empty() ? "" : ", ") + std::string(k->name);
    return names.empty() ? "no request record" : names;
}

std::string answer(const std::string& body, const std::string& gbkName, const demo::Stubs& stubs) {
    unsigned code = body.size() >= 2
                        ? (static_cast<unsigned>(static_cast<unsigned char>(body[0])) << 8) |
                              static_cast<unsigned char>(body[1])
                        : 0;
    // Requests after the login carry the header at offset 2.
    uint32_t onlyId = readU32(body, 2);
    std::string reply, what;
    const bool stubbed = stubs.answer(code, demo::Session{onlyId, kHashKey, kServerId}, reply, what);
    if (!stubbed && !what.empty()) {  // a stub whose record refused this time: said, then answered as below
        std::fprintf(stderr, "demo_server: %s\n", what.c_str());
        what.clear();
    }
    if (!stubbed) switch (code) {
    case 0x0103: {
        // stUserLogin: five flag bytes and an int32 precede the account.
        std::string account = body.size() >= 111 ? body.substr(11, 100).c_str() : "";
        std::fprintf(stderr, "demo_server: account login \"%s\"\n", account.c_str());
        reply = userAuthReply(gbkName);
        break;
    }
    case 0x0105:
        reply = loginNewlyBundle();
        break;
    case 0x0214:
        if (readU32(body, 6) != kHashKey)
            std::fprintf(stderr, "demo_server: server time asked with hash key %u, issued %u\n", readU32(body, 6),
                         kHashKey);
        reply = serverTimeReply(onlyId);
        break;
    default:
        if (!demo::domainReply(code, demo::Session{onlyId, kHashKey, kServerId}, reply, what)) {
            if (!what.empty()) std::fprintf(stderr, "demo_server: %s\n", what.c_str());
            std::fprintf(stderr, "demo_server: unknown request %04x (%s)\n", code, requestNames(code).c_str());
            what.clear();
            reply = errorReply(onlyId);
        }
        break;
    }
    std::fprintf(stderr, "demo_server: request %04x (%zu bytes) -> reply %02x%02x (%zu bytes)%s%s\n", code,
                 body.size(), static_cast<unsigned char>(reply[0]), static_cast<unsigned char>(reply[1]), reply.size(),
                 what.empty() ? "" : ": ", what.c_str());
    return reply;
}

int usage() {
    std::fprintf(stderr,
                 "usage: demo_server [--host 127.0.0.1] [--port N] [--port-file PATH] [--replay FILE] [--stub FILE]"
                 " [--updates DIR]\n");
    return 2;
}

// ---- replay of a traffic capture ----

class Replay {
public:
    // False (with the reason on standard error) when the file is no capture.
    bool load(const std::string& path) {
        std::string text, why;
        if (!demo::readRegularFile(path, kMaxCaptureBytes, text, why)) {
            std::fprintf(stderr, "demo_server: cannot read %s: %s\n", path.c_str(), why.c_str());
            return false;
        }
        if (!demo::readCapture(text, path, byCode_, total_, why)) {
            std::fprintf(stderr, "demo_server: %s\n", why.c_str());
            return false;
        }
        std::fprintf(stderr, "demo_server: replaying %d replies from %s\n", total_, path.c_str());
        return true;
    }

    void answer(const std::string& body, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex_);
        unsigned code = demo::requestCode(body);
        std::deque<demo::CapturedReply>& left = byCode_[code];
        if (left.empty()) {
            std::fprintf(stderr, "demo_server: request %04x (%zu bytes): no captured reply left\n", code, body.size());
            res.status = 404;
            res.set_content("no captured reply left for this request\n", "text/plain");
            return;
        }
        demo::CapturedReply c = left.front();
        left.pop_front();
        std::fprintf(stderr, "demo_server: request %04x (%zu bytes) -> captured reply of line %d (%zu bytes, %d)\n",
                     code, body.size(), c.line, c.body.size(), c.status);
        res.status = c.status;
        res.set_content(c.body, "application/octet-stream");
    }

private:
    static constexpr size_t kMaxCaptureBytes = size_t(1) << 30;
    std::mutex mutex_;
    demo::CapturedReplies byCode_;
    int total_ = 0;
};

bool writePortFile(const std::string& path, int port) {
    // Written under a temporary name and renamed, so a reader never sees a
    // half-written number.
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!out) return false;
        out << port << "\n";
        if (!out.flush()) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// ---- hot update ----

const char kUpdateVersion[] = "1.0.1";
const char kUpdateBanner[] = "return \"Scripts of update 1.0.1\"\n";

// The update package, built in memory: one script.
std::string makeUpdatePackage() {
    zip_error_t error;
    zip_error_init(&error);
    std::string bytes;
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!out) return bytes;
    zip_source_keep(out);
    zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    if (za) {
        zip_source_t* file = zip_source_buffer(za, kUpdateBanner, sizeof kUpdateBanner - 1, 0);
        if (!file || zip_file_add(za, "luaEnter/banner.lua", file, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(file);
        if (zip_close(za) != 0) zip_discard(za);
        zip_stat_t st;
        if (zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0) {
            bytes.resize(static_cast<size_t>(st.size));
            zip_int64_t n = zip_source_read(out, &bytes[0], bytes.size());
            bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
            zip_source_close(out);
        }
    }
    zip_source_free(out);
    zip_error_fini(&error);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    std::string portFile, replayFile, stubFile, updatesDir;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        std::string value = argv[++i];
        if (arg == "--host") {
            host = value;
        } else if (arg == "--port") {
            char* end = nullptr;
            long v = std::strtol(value.c_str(), &end, 10);
            if (!end || *end || v < 0 || v > 65535) return usage();
            port = static_cast<int>(v);
        } else if (arg == "--port-file") {
            portFile = value;
        } else if (arg == "--replay") {
            replayFile = value;
        } else if (arg == "--stub") {
            stubFile = value;
        } else if (arg == "--updates") {
            updatesDir = value;
        } else {
            return usage();
        }
    }
    if (host != "127.0.0.1") {
        std::fprintf(stderr, "demo_server: only 127.0.0.1 (loopback) is served\n");
        return 2;
    }

    demo::Stubs stubs;
    std::string stubError;
    if (!stubFile.empty() && !stubs.load(stubFile, stubError)) {
        std::fprintf(stderr, "demo_server: --stub %s\n", stubError.c_str());
        return 2;
    }
    Replay replay;
    if (!replayFile.empty() && !replay.load(replayFile)) return 1;

    std::string gbkName = toGbk(kPlayerNameUtf8);
    if (gbkName.empty()) {
        std::fprintf(stderr, "demo_server: no GBK converter\n");
        return 1;
    }

    // Signals are taken by one thread with sigwait; every other thread,
    // including httplib's workers, inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    // An idle kept-alive connection holds a worker until it times out, and
    // stop() waits for the workers: keep that wait short.
    server.set_keep_alive_timeout(1);
    const bool replaying = !replayFile.empty();
    server.Post(".*", [&gbkName, &replay, &stubs, replaying](const httplib::Request& req, httplib::Response& res) {
        if (replaying)
            replay.answer(req.body, res);
        else
            res.set_content(answer(req.body, gbkName, stubs), "application/octet-stream");
    });
    const std::string updatePackage = updatesDir.empty() ? makeUpdatePackage() : std::string("unused");
    if (updatePackage.empty()) std::fprintf(stderr, "demo_server: cannot build the update package\n");
    if (!updatesDir.empty()) {
        struct stat st;
        if (::stat(updatesDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "demo_server: --updates %s is not a folder\n", updatesDir.c_str());
            return 2;
        }
        server.Get("/update/(.*)", [updatesDir](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            size_t size = 0;
            const int fd = demo::openSiteFile(updatesDir, name, size);
            if (fd < 0) {
                std::fprintf(stderr, "demo_server: GET /update/%s: not served\n", name.c_str());
                res.status = 404;
                res.set_content("no such update file\n", "text/plain");
                return;
            }
            std::fprintf(stderr, "demo_server: GET /update/%s (%zu bytes)\n", name.c_str(), size);
            const bool text = name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0;
            // Streamed from the descriptor: a package of a gigabyte is not
            // held in memory per request.
            res.set_content_provider(
                size, text ? "text/plain" : "application/octet-stream",
                [fd](size_t offset, size_t length, httplib::DataSink& sink) {
                    char buf[65536];
                    const ssize_t n = ::pread(fd, buf, std::min(length, sizeof buf), static_cast<off_t>(offset));
                    return n > 0 && sink.write(buf, static_cast<size_t>(n));
                },
                [fd](bool) { ::close(fd); });
        });
    } else {
        server.Get("/update/version.txt", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(kUpdateVersion) + "&0.01&0&0\n#\n", "text/plain");
        });
        server.Get(std::string("/update/") + kUpdateVersion + ".zip",
                   [&updatePackage](const httplib::Request&, httplib::Response& res) {
                       res.set_content(updatePackage, "application/zip");
                   });
    }
    server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("demo game server: POST request packets\n", "text/plain");
    });

    int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "demo_server: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    if (!portFile.empty() && !writePortFile(portFile, bound)) {
        std::fprintf(stderr, "demo_server: cannot write %s\n", portFile.c_str());
        return 1;
    }
    std::fprintf(stderr, "demo_server: listening on http://%s:%d/\n", host.c_str(), bound);

    std::atomic<bool> listenDone{false};
    std::atomic<bool> gotSignal{false};
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        gotSignal = true;
        // stop() only acts on a running listener: a signal that came before
        // the accept loop started waits for it.
        while (!listenDone) {
            if (server.is_running()) {
                server.stop();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    server.listen_after_bind();
    listenDone = true;
    // The listener ended by itself: wake the signal thread.
    if (!gotSignal) kill(getpid(), SIGTERM);
    waiter.join();
    if (!portFile.empty()) std::remove(portFile.c_str());
    std::fprintf(stderr, "demo_server: stopped\n");
    return 0;
}
