#include "Classes/AppShell/wire/Utils.h"

#include <cstring>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "engine/core/Log.h"

void ByteReader::fail(const char* why) {
    if (!failed_) eng::logWarning("ByteReader: %s at offset %zu of %zu bytes", why, pos_, size_);
    failed_ = true;
}

unsigned int Utils::getCharByBuffer(ByteReader* r) { return static_cast<unsigned int>(r->takeLE(1)); }
unsigned int Utils::getUCharByBuffer(ByteReader* r) { return static_cast<unsigned int>(r->takeLE(1)); }
unsigned int Utils::get_BYTE_ByBuffer(ByteReader* r) { return static_cast<unsigned int>(r->takeLE(1)); }
bool Utils::getBoolByBuffer(ByteReader* r) { return r->takeLE(1) != 0; }
short Utils::getShortByBuffer(ByteReader* r) {
    return static_cast<short>(static_cast<unsigned short>(r->takeLE(2)));
}
short Utils::get_WORD_ByBuffer(ByteReader* r) { return getShortByBuffer(r); }
int Utils::getIntByBuffer(ByteReader* r) { return static_cast<int>(static_cast<unsigned int>(r->takeLE(4))); }
unsigned int Utils::get_DWORD_ByBuffer(ByteReader* r) { return static_cast<unsigned int>(r->takeLE(4)); }
long long Utils::get_int64_ByBuffer(ByteReader* r) { return static_cast<long long>(r->takeLE(8)); }

void Utils::getStringByBuffer(ByteReader* r, char* dst, int n) {
    if (n <= 0) return;
    const char* p = r->take(static_cast<size_t>(n));
    if (p && dst) std::memcpy(dst, p, static_cast<size_t>(n));
}

void Utils::getStringByBufferByte(ByteReader* r, unsigned char* dst, int n) {
    getStringByBuffer(r, reinterpret_cast<char*>(dst), n);
}

void Utils::addChars(ByteBuffer* buf, const char* src, int n) {
    if (!buf || n <= 0) return;
    for (int i = 0; i < n; ++i) buf->putChar(i < 255 && src ? src[i] : 0);
}

namespace {

std::string hexBytes(const char* p, size_t n) {
    std::string out;
    out.reserve(n * 3);
    char cell[8];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(cell, sizeof cell, "%2x ", static_cast<unsigned char>(p[i]));
        out += cell;
    }
    return out;
}

void dumpLines(const char* p, size_t n, const char* lastLineFormat) {
    for (size_t k = 0; k <= n / 512; ++k) {
        size_t start = k * 512;
        size_t count = n - start < 512 ? n - start : 512;
        eng::logDebug("Utils::printBuffer---> ByteBuffer =  %s", hexBytes(p + start, count).c_str());
    }
    eng::logDebug(lastLineFormat, static_cast<int>(n));
}

}  // namespace

void Utils::printBuffer(const std::vector<char>* v) {
    if (!v) return;
    dumpLines(v->data(), v->size(), "Utils::printBuffer---> 长度为%d");
}

void Utils::printChar(const char* p, int n) {
    if (!p || n < 0) n = 0;
    dumpLines(p, static_cast<size_t>(n), "1 Utils::printBuffer---> 长度为%d");
}

void Utils::printBuffer(const char* name, const std::vector<char>* v) {
    if (!v) return;
    eng::logDebug("Utils::printBuffer---> ByteBuffer =%s:  %s", name ? name : "", hexBytes(v->data(), v->size()).c_str());
}


std::string IntToChar(int v) { return std::to_string(v); }
