// package-sign: makes the publisher's key pair and signs update packages.
//
//   package-sign keygen SECRET_FILE     writes the secret key (mode 0600) and
//                                       prints the public key (64 hex digits)
//   package-sign sign SECRET_FILE ZIP   writes ZIP.sig (64 bytes)
//   package-sign verify PUBLIC_HEX ZIP  checks ZIP.sig; exit 0 when it matches
//
// Signatures are Ed25519 in libsodium's multi-part form (Ed25519ph), so a
// package of any size is signed and checked without holding it in memory.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: package-sign keygen SECRET_FILE\n"
                 "       package-sign sign SECRET_FILE ZIP\n"
                 "       package-sign verify PUBLIC_HEX ZIP\n");
    return 2;
}

bool hashFile(const char* path, crypto_sign_state* st) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "package-sign: cannot read %s\n", path);
        return false;
    }
    crypto_sign_init(st);
    std::vector<unsigned char> buf(64 * 1024);
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) crypto_sign_update(st, buf.data(), n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool readExact(const std::string& path, unsigned char* out, size_t n) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    size_t got = std::fread(out, 1, n, f);
    int extra = std::fgetc(f);
    std::fclose(f);
    return got == n && extra == EOF;
}

int keygen(const char* secretFile) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    int fd = ::open(secretFile, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "package-sign: cannot create %s (it must not exist yet)\n", secretFile);
        return 1;
    }
    bool ok = ::write(fd, sk, sizeof sk) == static_cast<ssize_t>(sizeof sk);
    ok = ::close(fd) == 0 && ok;
    sodium_memzero(sk, sizeof sk);
    if (!ok) {
        std::fprintf(stderr, "package-sign: cannot write %s\n", secretFile);
        return 1;
    }
    char hex[sizeof pk * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
    std::printf("%s\n", hex);
    return 0;
}

int sign(const char* secretFile, const char* zip) {
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    if (!readExact(secretFile, sk, sizeof sk)) {
        std::fprintf(stderr, "package-sign: %s is not a secret key file\n", secretFile);
        return 1;
    }
    crypto_sign_state st;
    if (!hashFile(zip, &st)) return 1;
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_final_create(&st, sig, nullptr, sk);
    sodium_memzero(sk, sizeof sk);
    std::string out = std::string(zip) + ".sig";
    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (!f || std::fwrite(sig, 1, sizeof sig, f) != sizeof sig || std::fclose(f) != 0) {
        std::fprintf(stderr, "package-sign: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

int verify(const char* publicHex, const char* zip) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    size_t len = 0;
    if (sodium_hex2bin(pk, sizeof pk, publicHex, std::strlen(publicHex), nullptr, &len, nullptr) != 0 ||
        len != sizeof pk) {
        std::fprintf(stderr, "package-sign: the public key must be 64 hex digits\n");
        return 2;
    }
    unsigned char sig[crypto_sign_BYTES];
    if (!readExact(std::string(zip) + ".sig", sig, sizeof sig)) {
        std::fprintf(stderr, "package-sign: %s.sig is missing or not 64 bytes\n", zip);
        return 1;
    }
    crypto_sign_state st;
    if (!hashFile(zip, &st)) return 1;
    if (crypto_sign_final_verify(&st, sig, pk) != 0) {
        std::fprintf(stderr, "package-sign: the signature does not match\n");
        return 1;
    }
    std::printf("good signature\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::fprintf(stderr, "package-sign: cannot initialise libsodium\n");
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "keygen") == 0) return keygen(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "sign") == 0) return sign(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "verify") == 0) return verify(argv[2], argv[3]);
    return usage();
}
