// Request encoding: a request kind and the script's UTF-8 JSON text become
// the server's binary packet. Also reads JSON resource files for scripts.
// Main thread only; no state between calls.
#pragma once

#include <string>

namespace fastjson {
class Document;
}

class CJsonParse {
public:
    // On success `out` receives a new[] array of len + 1 bytes (the packet,
    // then one zero byte) and `len` the packet length; the caller delete[]s
    // it. When no packet is produced both are left as passed.
    static void newBuffByJson(int kind, const char* json, char*& out, int& len);
    // Like newBuffByJson, but says why no packet was produced ("" on success).
    static std::string encode(int kind, const char* json, std::string& packet);
    // The same from a document built by hand (a script's table, see NetTable).
    static std::string encode(int kind, const fastjson::Document& doc, std::string& packet);
    // The file's JSON, re-written compactly with a final newline, or "".
    static std::string readJsonFile(const char* path);
};
