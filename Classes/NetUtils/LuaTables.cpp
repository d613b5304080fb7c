#include "Classes/NetUtils/LuaTables.h"

#include <lua.hpp>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Classes/AppShell/wire/Utils.h"
#include "Classes/NetUtils/CJsonParse.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/Protocol/CJsonSerialize.h"
#include "Classes/Protocol/FastJson.h"
#include "Classes/Protocol/JsonOut.h"

namespace luatables {

namespace {

// ------------------------------------------------------------- replies

// Builds the value on the Lua stack: each finished value is stored into the
// table below it (under the pending key, or at the next index), the
// outermost one stays on the stack.
class LuaTableOut : public JsonOut {
public:
    explicit LuaTableOut(lua_State* L) : L_(L) {}

    void null() override {
        lua_pushlightuserdata(L_, nullptr);  // what cjson.decode gives for null
        settle();
    }
    void boolean(bool b) override {
        lua_pushboolean(L_, b);
        settle();
    }
    void integer(long long v) override {
        lua_pushnumber(L_, static_cast<lua_Number>(v));
        settle();
    }
    void unsignedInteger(unsigned long long v) override {
        lua_pushnumber(L_, static_cast<lua_Number>(v));
        settle();
    }
    void int64Text(long long v) override {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        lua_pushlstring(L_, buf, static_cast<size_t>(r.ptr - buf));
        settle();
    }
    void real(double d) override {
        lua_pushnumber(L_, d);
        settle();
    }
    void text(const char* p, size_t n) override {
        lua_pushlstring(L_, p, n);
        settle();
    }
    void beginObject(size_t members) override {
        open(0, members);
        frames_.push_back({false, 0});
    }
    void key(const std::string& name) override { lua_pushlstring(L_, name.data(), name.size()); }
    void endObject() override { close(); }
    void beginArray(size_t elements) override {
        open(elements, 0);
        frames_.push_back({true, 0});
    }
    void endArray() override { close(); }

private:
    struct Frame {
        bool array;
        int next;
    };
    void open(size_t arr, size_t rec) {
        // A table, a pending key and a value per level, and room for the call.
        luaL_checkstack(L_, 4, "reply nests too deep");
        lua_createtable(L_, arr > INT_MAX ? INT_MAX : static_cast<int>(arr), rec > INT_MAX ? INT_MAX : static_cast<int>(rec));
    }
    void close() {
        frames_.pop_back();
        settle();
    }
    void settle() {
        if (frames_.empty()) return;
        Frame& f = frames_.back();
        if (f.array)
            lua_rawseti(L_, -2, ++f.next);
        else
            lua_rawset(L_, -3);
    }
    lua_State* L_;
    std::vector<Frame> frames_;
};

// "0106": the code as the JSON path's key writes it.
const char* codeText(int code) {
    static thread_local char hex[5];
    static const char digits[] = "0123456789abcdef";
    const unsigned c = static_cast<unsigned>(code) & 0xffffu;
    for (int i = 0; i < 4; ++i) hex[i] = digits[(c >> (12 - 4 * i)) & 15];
    hex[4] = '\0';
    return hex;
}

struct TableSink : NetData::ReplySink {
    lua_State* L;
    int array;  // stack index of the result array
    int count = 0;
    bool packet(int code, CJsonSerialize& record) override {
        lua_createtable(L, 0, 2);
        lua_pushlstring(L, codeText(code), 4);
        lua_setfield(L, -2, "code");
        pushRecord(L, record);
        lua_setfield(L, -2, "value");
        lua_rawseti(L, array, ++count);
        return true;
    }
};

// ------------------------------------------------------------- requests

// cjson.encode's rules: precision 14, no NaN or Inf, 1000 levels of tables,
// arrays where every key is a positive integer and at most half are holes
// (beyond ten), string or number keys.
constexpr int kMaxDepth = 1000;
constexpr int kPrecision = 14;

class DocumentBuilder {
public:
    DocumentBuilder(lua_State* L, fastjson::Document& doc, std::string& error) : L_(L), doc_(doc), error_(error) {}

    bool value(int index, int depth, uint32_t& node);

private:
    bool number(double d, uint32_t node);
    bool table(int index, int depth, uint32_t node);
    bool fail(const std::string& why) {
        error_ = why;
        return false;
    }
    bool unsupported(int type) { return fail(std::string("Cannot serialise ") + lua_typename(L_, type) + ": type not supported"); }

    lua_State* L_;
    fastjson::Document& doc_;
    std::string& error_;
};

// The number as the text cjson writes and jsoncpp reads back: an integer
// node for integer text, else the real that the text spells.
bool DocumentBuilder::number(double d, uint32_t node) {
    if (std::isnan(d) || std::isinf(d)) return fail("Cannot serialise number: must not be NaN or Inf");
    fastjson::Node& n = doc_.nodes[node];
    if (d == std::floor(d) && std::fabs(d) < 1e14) {  // fewer than 15 digits: written whole
        n.type = fastjson::Node::Int;
        n.i = static_cast<int64_t>(d);
        return true;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*g", kPrecision, d);
    n.type = fastjson::Node::Real;
    n.d = std::strtod(buf, nullptr);
    return true;
}

bool DocumentBuilder::value(int index, int depth, uint32_t& node) {
    node = doc_.add(fastjson::Node::Null);
    const int type = lua_type(L_, index);
    switch (type) {
        case LUA_TNIL: return true;
        case LUA_TBOOLEAN:
            doc_.nodes[node].type = fastjson::Node::Bool;
            doc_.nodes[node].b = lua_toboolean(L_, index) != 0;
            return true;
        case LUA_TNUMBER: return number(lua_tonumber(L_, index), node);
        case LUA_TSTRING: {
            size_t n = 0;
            const char* s = lua_tolstring(L_, index, &n);
            if (n >= UINT32_MAX) return fail("Cannot serialise string: too long");
            doc_.nodes[node].type = fastjson::Node::String;
            doc_.setString(node, s, n);
            return true;
        }
        case LUA_TLIGHTUSERDATA:
            if (lua_touserdata(L_, index) == nullptr) return true;  // cjson.null
            return unsupported(type);
        case LUA_TTABLE: return table(index, depth + 1, node);
        default: return unsupported(type);
    }
}

bool DocumentBuilder::table(int index, int depth, uint32_t node) {
    if (depth > kMaxDepth || !lua_checkstack(L_, 4))
        return fail("Cannot serialise, excessive nesting (" + std::to_string(depth) + ")");
    // Array or object, as cjson decides it.
    int max = 0, items = 0;
    bool array = true;
    lua_pushnil(L_);
    while (lua_next(L_, index) != 0) {
        lua_pop(L_, 1);
        if (array && lua_type(L_, -1) == LUA_TNUMBER) {
            const double k = lua_tonumber(L_, -1);
            if (k != 0 && std::floor(k) == k && k >= 1 && k <= INT_MAX) {
                if (k > max) max = static_cast<int>(k);
                ++items;
                continue;
            }
        }
        array = false;
    }
    if (array && max > items * 2 && max > 10) return fail("Cannot serialise table: excessively sparse array");
    std::vector<uint32_t> children;
    if (array && max > 0) {
        doc_.nodes[node].type = fastjson::Node::Array;
        children.reserve(static_cast<size_t>(max));
        for (int k = 1; k <= max; ++k) {
            lua_rawgeti(L_, index, k);
            uint32_t child = 0;
            const bool ok = value(lua_gettop(L_), depth, child);
            lua_pop(L_, 1);
            if (!ok) return false;
            children.push_back(child);
        }
    } else {
        doc_.nodes[node].type = fastjson::Node::Object;
        lua_pushnil(L_);
        while (lua_next(L_, index) != 0) {
            const int keyType = lua_type(L_, -2);
            std::string key;
            if (keyType == LUA_TSTRING) {
                size_t n = 0;
                const char* s = lua_tolstring(L_, -2, &n);
                key.assign(s, n);
            } else if (keyType == LUA_TNUMBER) {
                const double k = lua_tonumber(L_, -2);
                if (std::isnan(k) || std::isinf(k)) {
                    lua_pop(L_, 2);
                    return fail("Cannot serialise number: must not be NaN or Inf");
                }
                char buf[40];
                std::snprintf(buf, sizeof buf, "%.*g", kPrecision, k);
                key = buf;
            } else {
                lua_pop(L_, 2);
                return fail("Cannot serialise table: table key must be a number or string");
            }
            uint32_t child = 0;
            const bool ok = value(lua_gettop(L_), depth, child);
            lua_pop(L_, 1);  // the value; the key stays for lua_next
            if (!ok) {
                lua_pop(L_, 1);
                return false;
            }
            doc_.setKey(child, key.data(), key.size());
            children.push_back(child);
        }
    }
    doc_.close(node, children.data(), children.size());
    return true;
}

int absIndex(lua_State* L, int index) { return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1; }

}  // namespace

void pushWhere(lua_State* L, const char* message) {
    luaL_where(L, 1);
    lua_pushstring(L, message);
    lua_concat(L, 2);
}

void pushRecord(lua_State* L, CJsonSerialize& record) {
    LuaTableOut out(L);
    record.emitJson(out);
}

bool pushReply(lua_State* L, const char* bytes, size_t n, std::string& error) {
    std::vector<char> body(bytes, bytes + n);
    lua_newtable(L);
    TableSink sink;
    sink.L = L;
    sink.array = lua_gettop(L);
    WireStatus st = NetData::getInstance()->initRecords(&body, sink);
    if (!st.isOk()) {
        error = st.message();
        if (error.empty()) error = "the reply does not decode";
        lua_pop(L, 1);
        return false;
    }
    return true;
}

bool toDocument(lua_State* L, int index, fastjson::Document& doc, std::string& error) {
    doc.start();
    DocumentBuilder builder(L, doc, error);
    uint32_t root = 0;
    const int top = lua_gettop(L);
    const bool ok = builder.value(absIndex(L, index), 0, root);
    lua_settop(L, top);
    doc.finish();
    return ok;
}

std::string encode(lua_State* L, int kind, int index, std::string& packet) {
    packet.clear();
    thread_local fastjson::Document doc;
    std::string error;
    if (!toDocument(L, index, doc, error)) return error;
    return CJsonParse::encode(kind, doc, packet).message();
}

}  // namespace luatables
