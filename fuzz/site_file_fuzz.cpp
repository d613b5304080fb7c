// The names a client asks demo_server --updates DIR for (`/update/NAME`,
// after the URL's decoding, so any bytes), into demo::openSiteFile over a
// site made once beside a file outside it: a link to that file, a link to
// the site's own file, a FIFO, a folder with a file in it and a hidden file.
// Properties:
// - only the site's one plain file is ever opened (the same inode), never
//   the outside file, a link, the FIFO, the folder, its file or the hidden
//   file, whatever the name ("../outside.txt", "sub/inner.txt", NUL bytes);
// - the open returns (a FIFO would block the run: libFuzzer's time-out).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "SiteFiles.h"

namespace {

struct Site {
    std::string dir;
    ino_t servable = 0;
    Site() {
        char tmpl[] = "/tmp/fuzz-site-XXXXXX";
        const char* root = ::mkdtemp(tmpl);
        if (!root) fuzzsupport::fail("mkdtemp");
        const std::string top = root;
        dir = top + "/site";
        ::mkdir(dir.c_str(), 0700);
        ::mkdir((dir + "/sub").c_str(), 0700);
        std::ofstream(top + "/outside.txt") << "outside\n";
        std::ofstream(dir + "/version.txt") << "1.0.1&1&0&0\n";
        std::ofstream(dir + "/sub/inner.txt") << "inner\n";
        std::ofstream(dir + "/.hidden") << "hidden\n";
        if (::symlink("../outside.txt", (dir + "/link.txt").c_str()) != 0 ||
            ::symlink("version.txt", (dir + "/same.txt").c_str()) != 0 || ::mkfifo((dir + "/pipe.txt").c_str(), 0600) != 0)
            fuzzsupport::fail("making the site");
        struct stat st;
        if (::stat((dir + "/version.txt").c_str(), &st) != 0) fuzzsupport::fail("stat");
        servable = st.st_ino;
    }
    ~Site() {
        for (const char* name : {"/link.txt", "/same.txt", "/pipe.txt", "/.hidden", "/version.txt", "/sub/inner.txt"})
            ::unlink((dir + name).c_str());
        ::rmdir((dir + "/sub").c_str());
        ::rmdir(dir.c_str());
        const std::string top = dir.substr(0, dir.size() - 5);
        ::unlink((top + "/outside.txt").c_str());
        ::rmdir(top.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Site site;
    const std::string name(reinterpret_cast<const char*>(data), size);
    size_t bytes = 0;
    const int fd = demo::openSiteFile(site.dir, name, bytes);
    if (fd < 0) return 0;
    struct stat st;
    const bool same = ::fstat(fd, &st) == 0 && st.st_ino == site.servable && S_ISREG(st.st_mode);
    ::close(fd);
    FUZZ_CHECK(same, "opened something else than the site's file for \"" + name + "\"");
    FUZZ_CHECK(name == "version.txt", name);
    FUZZ_CHECK(bytes == 12, std::to_string(bytes));
    return 0;
}
