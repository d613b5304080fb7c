#include "Classes/NetUtils/LuaTables.h"

#include <lua.hpp>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Classes/AppShell/wire/Utils.h"
#include "Classes/NetUtils/CJsonParse.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/Protocol/CJsonSerialize.h"
#include "Classes/Protocol/FastJson.h"
#include "Classes/Protocol/JsonOut.h"
#include "Classes/Protocol/JsonSource.h"
#include "Classes/Protocol/Records/RecordTables.h"

namespace luatables {

namespace {

// ------------------------------------------------------------- replies

// The field names a decode pushes where it fills a table key by key (an
// object of more members than one call takes, a form past the ones kept)
// are made once per Lua state and kept in its decode cache: a field name is
// found by the address of the layout's own std::string (layouts live for
// the process) and pushed with lua_rawgeti instead of being interned anew.
// The string found is checked against the name, so a stale or reused slot
// only costs a fresh string.
class NameSlots {
public:
    // 1-based slot of the name at `name`.
    int slot(const std::string* name) {
        if (static_cast<size_t>(used_) * 2 >= keys_.size()) grow();
        size_t i = hash(name) & (keys_.size() - 1);
        while (keys_[i] && keys_[i] != name) i = (i + 1) & (keys_.size() - 1);
        if (!keys_[i]) {
            keys_[i] = name;
            slots_[i] = ++used_;
        }
        return slots_[i];
    }

private:
    static size_t hash(const void* p) { return (reinterpret_cast<uintptr_t>(p) >> 3) * 0x9E3779B97F4A7C15ull >> 20; }
    void grow() {
        std::vector<const std::string*> keys(keys_.empty() ? 1024 : keys_.size() * 2, nullptr);
        std::vector<int> slots(keys.size(), 0);
        for (size_t j = 0; j < keys_.size(); ++j) {
            if (!keys_[j]) continue;
            size_t i = hash(keys_[j]) & (keys.size() - 1);
            while (keys[i]) i = (i + 1) & (keys.size() - 1);
            keys[i] = keys_[j];
            slots[i] = slots_[j];
        }
        keys_.swap(keys);
        slots_.swap(slots);
    }
    std::vector<const std::string*> keys_;
    std::vector<int> slots_;
    int used_ = 0;
};

NameSlots& nameSlots() {
    static NameSlots slots;  // main thread only, like the records
    return slots;
}

char kNamesTag;  // registry key of a state's decode cache

// Forms kept for the process (see Forms): lists of every length a server
// may send would otherwise compile without end. Past it a new form is made
// by C.
constexpr size_t kMaxForms = 1024;

// Pushes the state's decode cache (made on first use): the constructors of
// the forms at slots 1 to kMaxForms (its array part), the names after them.
void makeReaders(lua_State* L);

void pushNames(lua_State* L) {
    lua_pushlightuserdata(L, &kNamesTag);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_createtable(L, static_cast<int>(kMaxForms), 0);
    lua_pushlightuserdata(L, &kNamesTag);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    makeReaders(L);
}

// Pushes `text` from slot `slot` of the names table at `names`, or makes
// it and keeps it there.
void pushKept(lua_State* L, int names, int slot, const char* text, size_t n) {
    lua_rawgeti(L, names, slot);
    size_t have = 0;
    const char* p = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &have) : nullptr;
    if (p && have == n && std::memcmp(p, text, n) == 0) return;
    lua_pop(L, 1);
    lua_pushlstring(L, text, n);
    lua_pushvalue(L, -1);
    lua_rawseti(L, names, slot);
}

void pushName(lua_State* L, int names, const std::string& name) {
    pushKept(L, names, static_cast<int>(kMaxForms) + nameSlots().slot(&name), name.data(), name.size());
}

// A value's form without its scalars: what one constructor call makes. A
// flat list of words in the walk's order: an object is kObject with its
// member count, then each member's key (the address of the layout's own
// std::string, which lives for the process) and the member's form; an
// array is kArray with its count, then each element's form; a scalar, or a
// table made already, is kLeaf; a text the form itself holds (a packet's
// code) is the address of a std::string kept for the process, tagged kText.
using Token = uintptr_t;
constexpr Token kLeaf = 0;
constexpr Token kObject = 1;
constexpr Token kText = 2;
constexpr Token kArray = 3;
Token counted(Token kind, size_t n) { return kind | static_cast<Token>(n) << 2; }
bool isObject(Token t) { return (t & 3) == kObject; }
bool isText(Token t) { return (t & 3) == kText; }
size_t countOf(Token t) { return static_cast<size_t>(t >> 2); }
const std::string& keyOf(Token t) { return *reinterpret_cast<const std::string*>(t & ~Token{3}); }

// "0106": a code as the JSON path's key writes it, made on first use and
// kept for the process (a form holds it).
const std::string& codeText(int code) {
    static std::unique_ptr<std::string[]> pages[256];  // main thread only, like the records
    const unsigned c = static_cast<unsigned>(code) & 0xffffu;
    std::unique_ptr<std::string[]>& page = pages[c >> 8];
    if (!page) page.reset(new std::string[256]);
    std::string& text = page[c & 255];
    if (text.empty()) {
        static const char digits[] = "0123456789abcdef";
        for (int i = 0; i < 4; ++i) text += digits[(c >> (12 - 4 * i)) & 15];
    }
    return text;
}

// A form seen in a decode, and the slot of its constructor in a state's
// table of names: a Lua function `function(a0, ..., aN) return {["k"] = a0,
// ["list"] = {a1, a2}, ...} end`, compiled once per state. Its table
// constructors copy templates that already hold every key, so making the
// value costs one call: no key is inserted and none interned.
struct Form {
    std::vector<Token> tokens;
    size_t hash = 0;
    int slot = 0;
};

// At most this many values go into one constructor call (a Lua function
// takes up to 200 parameters); a value with more is made in parts, and an
// object or array with more members is filled key by key.
constexpr size_t kMaxArgs = 150;

class Forms {
public:
    // The form of these tokens (made on first sight), or null past kMaxForms.
    // A record's forms come again and again: the last form seen in the
    // same slot (see slotOf) is tried first.
    const Form* find(const Token* t, size_t n) {
        const Form*& recent = recent_[slotOf(t, n)];
        if (recent && recent->tokens.size() == n && std::equal(t, t + n, recent->tokens.begin())) return recent;
        recent = findIndexed(t, n);
        return recent;
    }

private:
    // Most tokens are scalars (zero), so the length and the last token
    // left the forms of a bundle's packets in a few slots, and most of them
    // were looked up in the index (hashing every token) on every decode.
    // The slot mixes the length with the third and sixth tokens, where a
    // packet's form holds its code text and its value's first key, and one
    // from the middle.
    static size_t slotOf(const Token* t, size_t n) {
        uint64_t h = n * 0x9E3779B97F4A7C15ull;
        h ^= t[n > 2 ? 2 : n - 1] + (t[n > 5 ? 5 : n - 1] << 7) + (t[n / 2] << 13);
        h *= 0xBF58476D1CE4E5B9ull;
        return static_cast<size_t>(h >> 58) & (kRecent - 1);
    }
    const Form* findIndexed(const Token* t, size_t n) {
        const size_t h = hashOf(t, n);
        constexpr size_t mask = kIndexSize - 1;
        size_t i = h & mask;
        for (; index_[i]; i = (i + 1) & mask) {
            const Form* f = index_[i];
            if (f->hash == h && f->tokens.size() == n && std::equal(t, t + n, f->tokens.begin())) return f;
        }
        if (all_.size() >= kMaxForms) return nullptr;
        all_.push_back(std::make_unique<Form>());  // kept for the process, as the layouts are
        Form* f = all_.back().get();
        f->tokens.assign(t, t + n);
        f->hash = h;
        f->slot = static_cast<int>(all_.size());
        index_[i] = f;
        return f;
    }

    static constexpr size_t kRecent = 64;
    // Twice kMaxForms: the index never fills past half.
    static constexpr size_t kIndexSize = 2 * kMaxForms;
    // Cheap on purpose: the products are independent, only the sum chains.
    static size_t hashOf(const Token* t, size_t n) {
        uint64_t h = n;
        for (size_t i = 0; i < n; ++i) h += (static_cast<uint64_t>(t[i]) ^ i) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h ^ (h >> 29));
    }
    const Form* recent_[kRecent] = {};
    const Form* index_[kIndexSize] = {};
    std::vector<std::unique_ptr<Form>> all_;
};

Forms& forms() {
    static Forms all;  // main thread only, like the records
    return all;
}

void appendLuaString(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03u", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// The Lua expression of the form at `pos`, its values named from a`arg` up.
void appendForm(std::string& src, const std::vector<Token>& t, size_t& pos, size_t& arg) {
    const Token k = t[pos++];
    if (k == kLeaf) {
        src += 'a' + std::to_string(arg++);
        return;
    }
    if (isText(k)) {
        appendLuaString(src, keyOf(k));
        return;
    }
    const size_t n = countOf(k);
    src += '{';
    for (size_t i = 0; i < n; ++i) {
        if (i) src += ',';
        if (isObject(k)) {
            src += '[';
            appendLuaString(src, keyOf(t[pos++]));
            src += "]=";
        }
        appendForm(src, t, pos, arg);
    }
    src += '}';
}

#ifdef LUAJIT_VERSION
int setInterpreted(lua_State* L) {
    luaJIT_setmode(L, 1, LUAJIT_MODE_FUNC | LUAJIT_MODE_OFF);
    return 0;
}
#endif

// Marks the function at `index` to run in the interpreter only; false
// where LuaJIT refuses (inside a script's __gc it takes no mode change,
// but it records no trace there either, so a function used there and not
// kept stays interpreted).
bool interpretedOnly(lua_State* L, int index) {
#ifdef LUAJIT_VERSION
    index = index < 0 ? lua_gettop(L) + index + 1 : index;
    lua_pushcfunction(L, setInterpreted);
    lua_pushvalue(L, index);
    if (lua_pcall(L, 1, 0, 0) == 0) return true;
    lua_pop(L, 1);  // the error
    return false;
#else
    (void)L;
    (void)index;
    return true;
#endif
}

// Pushes the constructor of `form` (compiled on first use in this state);
// false when it does not compile (kept as false, so it is tried once) or
// when its chunk failed otherwise (tried again next time).
bool pushConstructor(lua_State* L, int names, const Form& form) {
    lua_rawgeti(L, names, form.slot);
    if (lua_isfunction(L, -1)) return true;
    const bool failed = lua_type(L, -1) == LUA_TBOOLEAN;
    lua_pop(L, 1);
    if (failed) return false;
    size_t pos = 0, args = 0;
    std::string body;
    appendForm(body, form.tokens, pos, args);
    std::string src = "return function(";
    for (size_t i = 0; i < args; ++i) src += (i ? ",a" : "a") + std::to_string(i);
    src += ") return " + body + " end";
    const int loaded = luaL_loadbuffer(L, src.data(), src.size(), "=record");
    const int st = loaded == 0 ? lua_pcall(L, 0, 1, 0) : loaded;
    if (st != 0 || !lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        // Only a form that does not compile is given up on: memory that ran
        // out, or an error of a script's hook or finaliser while the chunk
        // ran, leaves it to be compiled next time.
        if (loaded != LUA_ERRSYNTAX) return false;
        lua_pushboolean(L, 0);
        lua_rawseti(L, names, form.slot);
        return false;
    }
    // Run by the interpreter, never as a trace: a constructor is one
    // straight run of stores, and LuaJIT's unwinder crashed on a memory
    // error raised inside a compiled constructor called from here. Made
    // inside a __gc, it serves this decode only.
    if (!interpretedOnly(L, -1)) return true;
    lua_pushvalue(L, -1);
    lua_rawseti(L, names, form.slot);
    return true;
}

// Builds the value on the Lua stack. Scalars gather on the stack, and the
// form of what they make is noted beside them; a value is made when it
// ends by one call of its form's constructor, unless it can still go into
// the call of the value it belongs to (so a packet of a few dozen values
// is one call). Objects and arrays of more than kMaxArgs members are
// stored as they come. The outermost value stays on the stack. `names` is
// the stack index of the state's table of names. Every key given to key()
// must live for the process (a layout's name, kCodeKey, kValueKey): forms
// hold keys by address. A document's keys (fastjson::emit makes them as it
// goes) must never be written here.
class LuaTableOut : public JsonOut {
public:
    struct Frame {
        enum Kind : uint8_t { Gather, Table, Array } kind;
        bool object;
        int base;           // gathering: the stack index of its first value
        size_t tokenStart;  // gathering: its first token
        size_t announced;   // the members the writer announced
        size_t done;        // the members settled so far
    };
    // The tokens of what is gathered (a vector whose size is its room).
    struct Tokens {
        std::vector<Token> words;
        size_t size = 0;
        void room(size_t more) {
            if (size + more > words.size()) words.resize(std::max(words.size() * 2, size + more + 64));
        }
        void push(Token t) {
            if (size == words.size()) room(1);
            words[size++] = t;
        }
    };
    // The open objects and arrays (a vector whose size is its room).
    struct Frames {
        std::vector<Frame> v;
        size_t n = 0;
        // The new innermost frame.
        Frame* push(const Frame& f) {
            if (n == v.size()) v.resize(v.empty() ? 16 : 2 * v.size());
            v[n] = f;
            return &v[n++];
        }
        // The innermost frame after this one is closed, or null.
        Frame* pop() { return --n ? &v[n - 1] : nullptr; }
    };
    // What one walk needs besides the stack, kept between walks. A walk
    // that starts inside another (a finaliser that decodes, run by the
    // collector during a constructor call) gets its own.
    struct Scratch {
        Frames frames;
        Tokens tokens;
        bool busy = false;
    };

    LuaTableOut(lua_State* L, int names, Scratch& shared)
        : L_(L), names_(names), scratch_(shared.busy ? own_ : shared), frames_(scratch_.frames), tokens_(scratch_.tokens) {
        scratch_.busy = true;
        frames_.n = 0;
        tokens_.size = 0;
    }
    ~LuaTableOut() override { scratch_.busy = false; }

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
    void integers(const long long* v, size_t n, bool isUnsigned) override {
        Frame* f = top_;
        if (!f || f->kind != Frame::Gather || f->done + n > f->announced) {
            JsonOut::integers(v, n, isUnsigned);
            return;
        }
        tokens_.room(n);
        if (isUnsigned) {
            for (size_t i = 0; i < n; ++i) lua_pushnumber(L_, static_cast<lua_Number>(static_cast<unsigned long long>(v[i])));
        } else {
            for (size_t i = 0; i < n; ++i) lua_pushnumber(L_, static_cast<lua_Number>(v[i]));
        }
        std::fill_n(tokens_.words.begin() + static_cast<std::ptrdiff_t>(tokens_.size), n, kLeaf);
        tokens_.size += n;
        f->done += n;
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
    // A text the form holds (kept for the process) as a value: no value
    // on the stack while the value gathers.
    void keptText(const std::string& t) {
        Frame* f = top_;
        if (f && f->kind == Frame::Gather) {
            if (f->done >= f->announced) overflow();
            tokens_.push(reinterpret_cast<Token>(&t) | kText);
            ++f->done;
            return;
        }
        lua_pushlstring(L_, t.data(), t.size());
        settle();
    }
    void beginObject(size_t members) override { begin(true, members); }
    void key(const std::string& name) override {
        Frame& f = *top_;
        if (f.kind == Frame::Gather && f.done < f.announced) {  // the common case
            tokens_.push(reinterpret_cast<Token>(&name));
            return;
        }
        keyRest(f, name);
    }
    void endObject() override { end(); }
    void beginArray(size_t elements) override { begin(false, elements); }
    void endArray() override { end(); }
    // An array whose length is not known yet, stored as it comes.
    void beginList() {
        luaL_checkstack(L_, 8, "reply nests too deep");
        lua_createtable(L_, 8, 0);
        top_ = frames_.push({Frame::Array, false, 0, 0, 0, 0});
    }

private:
    void begin(bool object, size_t members) {
        if (members <= kMaxArgs) {
            // Room for every member's value and the calls.
            luaL_checkstack(L_, static_cast<int>(members) + 8, "reply nests too deep");
            top_ = frames_.push({Frame::Gather, object, lua_gettop(L_) + 1, tokens_.size, members, 0});
            tokens_.push(kLeaf);  // its own token, once its count is known
            return;
        }
        luaL_checkstack(L_, 8, "reply nests too deep");
        const int size = members > INT_MAX ? INT_MAX : static_cast<int>(members);
        if (object)
            lua_createtable(L_, 0, size);
        else
            lua_createtable(L_, size, 0);
        top_ = frames_.push({object ? Frame::Table : Frame::Array, object, 0, 0, members, 0});
    }
    void end() {
        const Frame f = *top_;
        top_ = frames_.pop();
        if (f.kind == Frame::Gather) {
            tokens_.words[f.tokenStart] = counted(f.object ? kObject : kArray, f.done);
            // It stays in its parent's call while the parent's values, its
            // own and one for each member still to come fit one call.
            if (top_ && top_->kind == Frame::Gather) {
                Frame& p = *top_;
                const size_t before = static_cast<size_t>(f.base - p.base);
                const size_t values = static_cast<size_t>(lua_gettop(L_) - f.base + 1);
                const size_t later = p.announced > p.done + 1 ? p.announced - p.done - 1 : 0;
                if (before + values + later <= kMaxArgs) {
                    ++p.done;
                    // Its values took stack room the parent had made for
                    // its own members.
                    if (later) luaL_checkstack(L_, static_cast<int>(later) + 8, "reply nests too deep");
                    return;
                }
            }
            make(f.tokenStart, f.base);
        }
        settle();
    }
    // The value just pushed into the open object or array.
    void settle() {
        if (!top_) return;
        Frame& f = *top_;
        if (f.kind == Frame::Gather && f.done < f.announced) {  // the common case
            tokens_.push(kLeaf);
            ++f.done;
            return;
        }
        settleRest(f);
    }
    __attribute__((noinline)) void keyRest(Frame& f, const std::string& name) {
        if (f.kind == Frame::Table) {
            pushName(L_, names_, name);
            return;
        }
        overflow();
        tokens_.push(reinterpret_cast<Token>(&name));
    }
    __attribute__((noinline)) void settleRest(Frame& f) {
        if (f.kind == Frame::Gather) {
            overflow();
            tokens_.push(kLeaf);
        } else if (f.kind == Frame::Array) {
            lua_rawseti(L_, -2, f.done >= INT_MAX ? INT_MAX : static_cast<int>(f.done + 1));
        } else {
            lua_rawset(L_, -3);
        }
        ++f.done;
    }
    // More members than the writer announced: stack room for one more.
    __attribute__((noinline)) void overflow() { luaL_checkstack(L_, 8, "reply nests too deep"); }
    // The values from stack index `base` up, whose form starts at token
    // `tokenStart`, into one value.
    void make(size_t tokenStart, int base) {
        const int n = lua_gettop(L_) - base + 1;
        const Form* form = static_cast<size_t>(n) <= kMaxArgs
                               ? forms().find(tokens_.words.data() + tokenStart, tokens_.size - tokenStart)
                               : nullptr;
        if (form && pushConstructor(L_, names_, *form)) {
            lua_insert(L_, base);
            lua_call(L_, n, 1);
        } else {
            // Past kMaxForms, or a form that did not compile: key by key.
            size_t pos = tokenStart;
            int slot = base;
            makeInC(pos, slot);
            if (n > 0) {
                lua_replace(L_, base);
                lua_settop(L_, base);
            }
        }
        tokens_.size = tokenStart;
    }
    // Pushes the value of the form at token `pos`, its values from stack
    // index `slot` up.
    void makeInC(size_t& pos, int& slot) {
        const Token k = tokens_.words[pos++];
        if (k == kLeaf) {
            lua_pushvalue(L_, slot++);
            return;
        }
        luaL_checkstack(L_, 4, "reply nests too deep");
        if (isText(k)) {
            lua_pushlstring(L_, keyOf(k).data(), keyOf(k).size());
            return;
        }
        const size_t n = countOf(k);
        const int size = n > INT_MAX ? INT_MAX : static_cast<int>(n);
        if (isObject(k)) {
            lua_createtable(L_, 0, size);
            for (size_t i = 0; i < n; ++i) {
                pushName(L_, names_, keyOf(tokens_.words[pos++]));
                makeInC(pos, slot);
                lua_rawset(L_, -3);
            }
        } else {
            lua_createtable(L_, size, 0);
            for (size_t i = 0; i < n; ++i) {
                makeInC(pos, slot);
                lua_rawseti(L_, -2, static_cast<int>(i + 1));
            }
        }
    }
    lua_State* L_;
    int names_;
    Scratch own_;
    Scratch& scratch_;
    Frames& frames_;
    Frame* top_ = nullptr;  // the innermost open frame
    Tokens& tokens_;
};

LuaTableOut::Scratch& scratch() {
    static LuaTableOut::Scratch s;  // main thread only
    return s;
}

const std::string kCodeKey = "code";
const std::string kValueKey = "value";

// Each packet as {code = "0106", value = {...}}, into the reply's array.
struct TableSink : codec::RecordSink {
    LuaTableOut* out;
    bool packet(int code, CJsonSerialize& record) override {
        out->beginObject(2);
        out->key(kCodeKey);
        out->keptText(codeText(code));
        out->key(kValueKey);
        record.emitJson(*out);
        out->endObject();
        return true;
    }
};

// ------------------------------------------------------------- requests

// cjson.encode's rules: precision 14, no NaN or Inf, 1000 levels of tables,
// arrays where every key is a positive integer and at most half are holes
// (beyond ten), string or number keys.
constexpr int kMaxDepth = 1000;
constexpr int kPrecision = 14;

// A finite number as the text cjson writes and the JSON reader reads back:
// true with `whole` for a text with no point and no exponent (the reader's
// integer: also a fraction that 14 digits round away, as 123.0000000000001
// or 12345678901234.4), else false with `real`, the value the text spells.
bool wholeText(double d, int64_t& whole, double& real) {
    if (std::fabs(d) < 1e14 && d == static_cast<double>(static_cast<int64_t>(d))) {  // written whole
        whole = static_cast<int64_t>(d);
        return true;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*g", kPrecision, d);
    if (!std::strpbrk(buf, ".eE")) {  // fewer than 15 digits: within int64
        whole = std::strtoll(buf, nullptr, 10);
        return true;
    }
    real = std::strtod(buf, nullptr);
    return false;
}

class DocumentBuilder {
public:
    DocumentBuilder(lua_State* L, fastjson::Document& doc, std::string& error) : L_(L), doc_(doc), error_(error) {}

    // Appends a node for the value at index and returns its number in node; false means error is
    // set. index must not be relative to the top, since table() pushes keys and values while it
    // still uses it.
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
    int64_t whole = 0;
    double real = 0;
    if (wholeText(d, whole, real)) {
        n.type = fastjson::Node::Int;
        n.i = whole;
    } else {
        n.type = fastjson::Node::Real;
        n.d = real;
    }
    return true;
}

bool DocumentBuilder::value(int index, int depth, uint32_t& node) {
    node = doc_.add(fastjson::Node::Null);
    const int type = lua_type(L_, index);
    switch (type) {
        // Holes in an array arrive here as nil and keep the Null type set above.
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
            // The same null pointer that LuaTableOut::null() pushes, so a null taken from a reply
            // can be sent back.
            if (lua_touserdata(L_, index) == nullptr) return true;  // cjson.null
            return unsupported(type);
        // The outermost table has depth 1 and its tables depth 2, so 1000 levels pass and the
        // 1001st is refused. This also ends the walk of a table that contains itself.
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
                // cjson names the key's type.
                return fail(std::string("Cannot serialise ") + lua_typename(L_, keyType) +
                            ": table key must be a number or string");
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

// A value other than a table as cjson.encode writes it and the record
// reader reads its text back; false with cjson's message where it raises.
bool scalarOf(lua_State* L, int index, int type, SourceValue& out, std::string& error) {
    switch (type) {
        case LUA_TNIL: out = SourceValue(); return true;
        case LUA_TBOOLEAN: out = SourceValue::boolean(lua_toboolean(L, index) != 0); return true;
        case LUA_TNUMBER: {
            const double d = lua_tonumber(L, index);
            if (std::isnan(d) || std::isinf(d)) {
                error = "Cannot serialise number: must not be NaN or Inf";
                return false;
            }
            int64_t whole = 0;
            double real = 0;
            out = wholeText(d, whole, real) ? SourceValue::integer(whole) : SourceValue::real(real);
            return true;
        }
        case LUA_TSTRING: {
            size_t n = 0;
            const char* p = lua_tolstring(L, index, &n);
            if (n >= UINT32_MAX) {
                error = "Cannot serialise string: too long";
                return false;
            }
            out = SourceValue::string(p, static_cast<uint32_t>(n));
            return true;
        }
        case LUA_TLIGHTUSERDATA:
            if (lua_touserdata(L, index) == nullptr) {  // cjson.null
                out = SourceValue();
                return true;
            }
            break;
        default: break;
    }
    error = std::string("Cannot serialise ") + lua_typename(L, type) + ": type not supported";
    return false;
}

// Lua functions that read a request table in one call each, made once per
// state (with its decode cache, see pushNames) and kept in a table in its
// registry: at slot -1 the list reader
// `function(a)`, returning the count of a's keys and then a[1] ...
// a[count]; at a request kind's slot its record's reader `function(t)`,
// returning the count of t's keys and then t[k] for each key the record
// reads. When as many values come back as the table has keys, it holds
// those keys and no other, whatever parts of the table they live in. Both
// count with the base library's `next`, taken when they are made.
char kReadersTag;  // registry key of a state's readers
constexpr int kListReaderSlot = -1;
constexpr int kNextSlot = -2;  // the base library's next, as the cache was made
// Longer lists are walked (the reader's results live on the stack).
constexpr int kMaxListRead = 256;
// Records with more keys are walked (a function returns fewer than 250
// values).
constexpr size_t kMaxKeysRead = 200;

struct KindReader {
    int slot = 0;  // among the readers; 0: none (no record for the kind, or too many keys)
    std::vector<const std::string*> keys;
};

// The reader of request kind `kind`, for the process (main thread only,
// like the records).
const KindReader& kindReader(int kind) {
    static std::vector<std::unique_ptr<KindReader>> byKind;  // kinds are small numbers
    static std::vector<std::pair<int, std::unique_ptr<KindReader>>> others;
    static int slots = -kNextSlot;
    std::unique_ptr<KindReader>* at = nullptr;
    if (kind >= 0 && kind < 4096) {
        if (byKind.size() <= static_cast<size_t>(kind)) byKind.resize(static_cast<size_t>(kind) + 1);
        at = &byKind[static_cast<size_t>(kind)];
    } else {
        for (auto& o : others)
            if (o.first == kind) at = &o.second;
        if (!at) {
            if (others.size() >= 64) {  // a script trying kinds that do not exist
                static const KindReader none;
                return none;
            }
            others.emplace_back(kind, nullptr);
            at = &others.back().second;
        }
    }
    if (*at) return **at;
    at->reset(new KindReader());
    KindReader& r = **at;
    const RequestKind* entry = findRequestKind(kind);
    if (!entry) return r;
    std::unique_ptr<AnyRecord> rec = entry->make();
    if (!rec) return r;
    r.keys = rec->record().jsonKeys();
    if (r.keys.size() > kMaxKeysRead) return r;
    r.slot = -++slots;
    return r;
}

// Compiles `src`, a chunk taking the `nargs` functions on top of the
// stack, into table[slot]; false there when it does not compile (tried
// once), nothing when memory ran out (tried again next time).
void makeReader(lua_State* L, int table, int slot, const std::string& src, int nargs) {
    const int base = lua_gettop(L);
    bool args = true;
    for (int i = base - nargs + 1; i <= base; ++i) args = args && lua_isfunction(L, i);
    int st = luaL_loadbuffer(L, src.data(), src.size(), "=reader");
    if (st == 0) {
        for (int i = base - nargs + 1; i <= base; ++i) lua_pushvalue(L, i);
        st = args ? lua_pcall(L, nargs, 1, 0) : LUA_ERRRUN;
    }
    const bool made = st == 0 && lua_isfunction(L, -1);
    if (!made) {
        lua_settop(L, base);
        if (st == LUA_ERRMEM) return;
        lua_pushboolean(L, 0);
    }
    // Run by the interpreter, never as a trace (as fast here): a compiled
    // key count that meets a key of a new type inside a script's __gc
    // exits to the step it started at, and LuaJIT records no way past it
    // there, so the count spun for ever. One made inside a __gc is not
    // kept (made again next time).
    if (made && !interpretedOnly(L, -1)) {
        lua_settop(L, base);
        return;
    }
    lua_rawseti(L, table, slot);
    lua_settop(L, base);
}

void makeKindReader(lua_State* L, int table, const KindReader& r);

// The readers, made with the decode cache (when NetTable opens): compiled
// while a script's call ran out of memory, LuaJIT left a few bytes behind
// after the state closed. The base library's `next` is taken now.
void makeReaders(lua_State* L) {
    const int top = lua_gettop(L);
    lua_newtable(L);
    const int table = lua_gettop(L);
    lua_pushlightuserdata(L, &kReadersTag);
    lua_pushvalue(L, table);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushstring(L, "next");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (!lua_iscfunction(L, -1)) {
        lua_settop(L, top);
        return;
    }
    const int next = lua_gettop(L);
    lua_pushvalue(L, next);
    lua_rawseti(L, table, kNextSlot);
    lua_pushstring(L, "unpack");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_iscfunction(L, -1)) {
        lua_pushvalue(L, next);
        makeReader(L, table, kListReaderSlot,
                   "local unpack, next = ... return function(a) local c = 0 for _ in next, a do c = c + 1 end if c > " +
                       std::to_string(kMaxListRead) + " then return c end return c, unpack(a, 1, c) end",
                   2);
    }
    for (const RequestKind* k : allRequestKinds()) makeKindReader(L, table, kindReader(k->kind));
    lua_settop(L, top);
}

// Makes the reader of `r` among the readers at `table`.
void makeKindReader(lua_State* L, int table, const KindReader& r) {
    if (!r.slot) return;
    const int top = lua_gettop(L);
    lua_rawgeti(L, table, kNextSlot);
    std::string src = "local next = ... return function(t) local c = 0 for _ in next, t do c = c + 1 end return c";
    for (const std::string* k : r.keys) {
        src += ", t[";
        appendLuaString(src, *k);
        src += ']';
    }
    src += " end";
    makeReader(L, table, r.slot, src, 1);
    lua_settop(L, top);
}

// Pushes the list reader and the reader of `r` (each false or nil where a
// state has none). Making one runs the collector, so this comes before a
// table is read.
void pushReaders(lua_State* L, const KindReader& r) {
    lua_pushlightuserdata(L, &kReadersTag);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {  // a state whose decode cache was made before
        lua_pop(L, 1);
        makeReaders(L);
        lua_pushlightuserdata(L, &kReadersTag);
        lua_rawget(L, LUA_REGISTRYINDEX);
    }
    const int table = lua_gettop(L);
    lua_rawgeti(L, table, kListReaderSlot);
    if (r.slot) {
        lua_rawgeti(L, table, r.slot);
        if (lua_isnil(L, -1)) {  // memory ran out when the cache was made
            lua_pop(L, 1);
            makeKindReader(L, table, r);
            lua_rawgeti(L, table, r.slot);
        }
    } else {
        lua_pushnil(L);
    }
    lua_remove(L, table);
}

// A script's table read straight into a record, as the record reader reads
// the text cjson.encode makes of it. One walk over the value (the walk of
// DocumentBuilder, in cjson.encode's order and with its refusals) notes
// where each table's entries are: a list of (key, value) per table, whose
// strings are the script's own (the table holds them while the record is
// filled; nothing runs Lua code meanwhile). The record's reader then asks
// for the members it declares (SourceValue, JsonSource.h).
class TableReader : public JsonSource {
public:
    struct Entry {
        const char* key;  // null for a number key (then `number`)
        uint32_t keyLen;
        double number;
        SourceValue value;
    };
    struct Table {
        bool array;
        uint32_t first, count;          // entries: elements or members
        uint32_t indexFirst, indexSize;  // an object's key index (0: none)
        bool unindexed;                  // its keys crowd the index: searched in order
    };
    // What one read needs, kept between reads. A read that starts inside
    // another gets its own.
    struct Scratch {
        std::vector<Entry> entries, pending;
        std::vector<Table> tables;
        std::vector<uint32_t> index;
        bool busy = false;
    };

    TableReader(lua_State* L, Scratch& shared)
        : L_(L), s_(shared.busy ? own_ : shared) {
        s_.busy = true;
        s_.entries.clear();
        s_.pending.clear();
        s_.tables.clear();
        s_.index.clear();
    }
    ~TableReader() override {
        // What a huge table took is not kept for the next read.
        if (s_.entries.capacity() + s_.pending.capacity() > kKeptEntries) {
            s_.entries = {};
            s_.pending = {};
            s_.tables = {};
            s_.index = {};
        }
        s_.busy = false;
    }

    // The readers pushReaders left at stack index `readers` and the one
    // after it, for the record of `kind`.
    void useReaders(int readers, const KindReader& kind) {
        if (lua_isfunction(L_, readers)) listReader_ = readers;
        if (lua_isfunction(L_, readers + 1)) {
            keyReader_ = readers + 1;
            keys_ = &kind.keys;
        }
    }

    // Walks the value at `index` as cjson.encode does; false with its
    // message where it would raise. `out` is the value as the record
    // reader sees it.
    bool read(int index, int depth, SourceValue& out, std::string& error);

    SourceValue member(uint32_t handle, const std::string& key) override {
        Table& t = s_.tables[static_cast<size_t>(handle)];
        // A script sends the same table again and again, so its keys come
        // in the same order: where this name was found last is tried first
        // (the names are the layouts', which live for the process).
        Hint& h = hints_[(reinterpret_cast<uintptr_t>(&key) >> 4) & (kHints - 1)];
        if (h.name == &key && h.pos < t.count) {
            const Entry& e = s_.entries[t.first + h.pos];
            if (e.key == h.key && e.keyLen == key.size() && sameBytes(e.key, key.data(), key.size())) return e.value;
        }
        const uint32_t k = find(t, key);
        if (k == t.count) return SourceValue();
        const Entry& e = s_.entries[t.first + k];
        h = Hint{&key, e.key, k};
        return e.value;
    }
    SourceValue element(uint32_t handle, unsigned index) override {
        const Table& t = s_.tables[static_cast<size_t>(handle)];
        return index < t.count ? s_.entries[t.first + index].value : SourceValue();
    }
    std::vector<std::string> memberNames(uint32_t handle) override {
        const Table& t = s_.tables[static_cast<size_t>(handle)];
        std::vector<std::string> names;
        names.reserve(t.count);
        for (uint32_t k = 0; k < t.count; ++k) {
            const Entry& e = s_.entries[t.first + k];
            if (e.key) {
                names.emplace_back(e.key, e.keyLen);
            } else {
                char buf[40];
                std::snprintf(buf, sizeof buf, "%.*g", kPrecision, e.number);
                names.emplace_back(buf);
            }
        }
        return names;
    }

private:
    // Keys are short: compared a word at a time, without a call.
    static bool sameBytes(const char* a, const char* b, size_t n) {
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, sizeof x);
            std::memcpy(&y, b + i, sizeof y);
            if (x != y) return false;
        }
        for (; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    // Cheap on purpose (a record's keys differ in length or in these
    // bytes; a collision only costs a comparison).
    static uint32_t hashKey(const char* p, size_t n) {
        if (n == 0) return 0;
        const auto b = [p](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(p[i])); };
        return (static_cast<uint32_t>(n) * 0x9E3779B1u) ^ (b(0) * 0x85EBCA77u) ^ (b(n - 1) * 0xC2B2AE3Du) ^
               (b(n / 2) * 0x27D4EB2Fu) ^ (b((n * 3) / 4) * 0x165667B1u);
    }
    static constexpr size_t kKeptEntries = size_t{1} << 16;
    // Past this many members an object gets a key index, on its first
    // look-up that the hint does not answer.
    static constexpr uint32_t kLinearMembers = 8;
    // The position of `key` among the members of `t`, or t.count.
    uint32_t find(Table& t, const std::string& key) {
        if (t.count > kLinearMembers && !t.indexSize && !t.unindexed) index(t);
        if (t.indexSize) {
            const uint32_t mask = t.indexSize - 1;
            for (uint32_t i = hashKey(key.data(), key.size()) & mask;; i = (i + 1) & mask) {
                const uint32_t slot = s_.index[t.indexFirst + i];
                if (slot == 0) return t.count;
                const Entry& e = s_.entries[slot - 1];
                if (e.key && e.keyLen == key.size() && sameBytes(e.key, key.data(), key.size())) return slot - 1 - t.first;
            }
        }
        for (uint32_t k = 0; k < t.count; ++k) {
            const Entry& e = s_.entries[t.first + k];
            if (e.key && e.keyLen == key.size() && sameBytes(e.key, key.data(), key.size())) return k;
        }
        return t.count;
    }
    void index(Table& t) {
        uint32_t size = 16;
        while (size < t.count * 2) size *= 2;
        t.indexFirst = static_cast<uint32_t>(s_.index.size());
        t.indexSize = size;
        s_.index.resize(s_.index.size() + size, 0);
        // The hash reads a few bytes of a key: a script's keys that agree
        // there would pile up and make the index cost the square of their
        // number. Past a few steps a key on average, the table is searched
        // in order instead (a pass per declared name).
        size_t steps = 0;
        const size_t mostSteps = size_t{8} * t.count;
        for (uint32_t k = 0; k < t.count; ++k) {
            const Entry& e = s_.entries[t.first + k];
            if (!e.key) continue;
            uint32_t i = hashKey(e.key, e.keyLen) & (size - 1);
            while (s_.index[t.indexFirst + i]) {
                i = (i + 1) & (size - 1);
                if (++steps > mostSteps) {
                    s_.index.resize(t.indexFirst);
                    t.indexSize = 0;
                    t.unindexed = true;
                    return;
                }
            }
            s_.index[t.indexFirst + i] = t.first + k + 1;
        }
    }
    // Where a name was last found: its key's bytes and its position.
    struct Hint {
        const std::string* name;
        const char* key;
        uint32_t pos;
    };
    static constexpr size_t kHints = 1024;
    static Hint hints_[kHints];  // main thread only, like the records
    bool table(int index, int depth, SourceValue& out, std::string& error);

    // The quick reads by the readers (see kListReaderSlot): Taken with the
    // entries the walk would note (an object's members in its keys' order,
    // which only the unknown keys' report would see, and a table they take
    // has none), Refused where cjson.encode would refuse (its message then
    // comes from the walk in its order), Walk when the table is not of
    // their shape (nothing noted).
    enum class Quick { Taken, Refused, Walk };
    Quick byKeys(int index, int depth, SourceValue& out, std::string& error);
    Quick list(int index, int depth, SourceValue& out, std::string& error);
    // The value at `at` (a reader's result, of Lua type `type`) into the
    // entry at `pos`.
    bool quickValue(int at, int type, int depth, size_t pos, bool& tryList, std::string& error);
    void dropFrom(size_t entries, size_t tables) {
        s_.entries.resize(entries);
        s_.tables.resize(tables);
    }

    lua_State* L_;
    Scratch own_;
    Scratch& s_;
    int listReader_ = 0, keyReader_ = 0;  // stack indices, 0: none
    const std::vector<const std::string*>* keys_ = nullptr;
};

bool TableReader::read(int index, int depth, SourceValue& out, std::string& error) {
    const int type = lua_type(L_, index);
    if (type != LUA_TTABLE) return scalarOf(L_, index, type, out, error);
    if (depth == 0 && keyReader_) {
        const Quick q = byKeys(index, depth + 1, out, error);
        if (q != Quick::Walk) return q == Quick::Taken;
    }
    return table(index, depth + 1, out, error);
}

TableReader::Quick TableReader::byKeys(int index, int depth, SourceValue& out, std::string& error) {
    const int n = static_cast<int>(keys_->size());
    // Its reader indexes the table: only a table without a metatable
    // answers as its raw keys do.
    if (depth > kMaxDepth || !lua_checkstack(L_, n + 8)) return Quick::Walk;
    if (lua_getmetatable(L_, index)) {
        lua_pop(L_, 1);
        return Quick::Walk;
    }
    const int top = lua_gettop(L_);
    lua_pushvalue(L_, keyReader_);
    lua_pushvalue(L_, index);
    lua_call(L_, 1, n + 1);
    const double keys = lua_tonumber(L_, top + 1);
    if (!(keys >= 0 && keys <= n)) {
        lua_settop(L_, top);
        return Quick::Walk;
    }
    const uint32_t count = static_cast<uint32_t>(keys);
    const size_t entries = s_.entries.size(), tables = s_.tables.size();
    // Its members' places first: a table among the values notes its own
    // entries after them.
    s_.entries.resize(entries + count);
    uint32_t found = 0;
    bool tryList = true;
    for (int k = 0; k < n; ++k) {
        const int at = top + 2 + k;
        const int type = lua_type(L_, at);
        if (type == LUA_TNIL) continue;
        if (found == count) {  // more values than keys: not the table's own
            found = count + 1;
            break;
        }
        const size_t pos = entries + found++;
        const std::string& key = *(*keys_)[static_cast<size_t>(k)];
        Entry& e = s_.entries[pos];
        e.key = key.data();
        e.keyLen = static_cast<uint32_t>(key.size());
        e.number = 0;
        if (!quickValue(at, type, depth, pos, tryList, error)) {
            lua_settop(L_, top);
            dropFrom(entries, tables);
            return Quick::Refused;
        }
    }
    lua_settop(L_, top);
    if (found != count) {  // keys the record does not read
        dropFrom(entries, tables);
        return Quick::Walk;
    }
    s_.tables.push_back(Table{false, static_cast<uint32_t>(entries), count, 0, 0, false});
    out = SourceValue::container(false, this, static_cast<uint32_t>(s_.tables.size() - 1), count);
    return Quick::Taken;
}

TableReader::Quick TableReader::list(int index, int depth, SourceValue& out, std::string& error) {
    if (!listReader_ || depth > kMaxDepth || !lua_checkstack(L_, kMaxListRead + 8)) return Quick::Walk;
    const int top = lua_gettop(L_);
    lua_pushvalue(L_, listReader_);
    lua_pushvalue(L_, index);
    lua_call(L_, 1, LUA_MULTRET);
    const int got = lua_gettop(L_) - top - 1;
    const double keys = lua_tonumber(L_, top + 1);
    if (!(keys >= 0 && keys <= kMaxListRead) || got != static_cast<int>(keys)) {
        lua_settop(L_, top);
        return Quick::Walk;
    }
    const uint32_t count = static_cast<uint32_t>(keys);
    const size_t entries = s_.entries.size(), tables = s_.tables.size();
    s_.entries.resize(entries + count);
    bool tryList = true;
    for (uint32_t k = 0; k < count; ++k) {
        const int at = top + 2 + static_cast<int>(k);
        // A hole: then keys 1 to count are not all there, and the walk
        // decides what the table is.
        const int type = lua_type(L_, at);
        if (type == LUA_TNIL) {
            lua_settop(L_, top);
            dropFrom(entries, tables);
            return Quick::Walk;
        }
        const size_t pos = entries + k;
        Entry& e = s_.entries[pos];
        e.key = nullptr;
        e.keyLen = 0;
        e.number = k + 1;
        if (!quickValue(at, type, depth, pos, tryList, error)) {
            lua_settop(L_, top);
            dropFrom(entries, tables);
            return Quick::Refused;
        }
    }
    lua_settop(L_, top);
    // No keys: cjson writes an empty object.
    const bool array = count > 0;
    s_.tables.push_back(Table{array, static_cast<uint32_t>(entries), count, 0, 0, false});
    out = SourceValue::container(array, this, static_cast<uint32_t>(s_.tables.size() - 1), count);
    return Quick::Taken;
}

bool TableReader::quickValue(int at, int type, int depth, size_t pos, bool& tryList, std::string& error) {
    if (type != LUA_TTABLE) return scalarOf(L_, at, type, s_.entries[pos].value, error);
    SourceValue v;
    // A list of records is not tried as a list of lists after its first.
    Quick q = Quick::Walk;
    if (tryList) {
        q = list(at, depth + 1, v, error);
        tryList = q != Quick::Walk;
    }
    if (q == Quick::Refused) return false;
    if (q == Quick::Walk && !table(at, depth + 1, v, error)) return false;
    s_.entries[pos].value = v;  // the reads above may have moved the entries
    return true;
}

bool TableReader::table(int index, int depth, SourceValue& out, std::string& error) {
    if (depth > kMaxDepth || !lua_checkstack(L_, 4)) {
        error = "Cannot serialise, excessive nesting (" + std::to_string(depth) + ")";
        return false;
    }
    // One pass over the entries decides array or object as cjson does and
    // reads each value. A table cjson would refuse fails here; its message
    // then comes from the walk in cjson's own order (see encode).
    const size_t base = s_.pending.size();
    int max = 0, items = 0;
    bool array = true;
    bool inOrder = true;  // keys 1, 2, 3, ... as they come (a plain list)
    const int at = lua_gettop(L_) + 2;  // where lua_next leaves each value
    lua_pushnil(L_);
    while (lua_next(L_, index) != 0) {
        // Filled in place: a value written field by field and then copied
        // whole would wait for its own stores.
        const size_t pos = s_.pending.size();
        Entry& e = s_.pending.emplace_back();
        const int keyType = lua_type(L_, -2);
        if (keyType == LUA_TNUMBER) {
            const double k = lua_tonumber(L_, -2);
            e.number = k;
            if (k >= 1 && k <= INT_MAX && k == static_cast<double>(static_cast<int>(k))) {
                if (k > max) max = static_cast<int>(k);
                ++items;
                inOrder = inOrder && k == items;
            } else if (std::isnan(k) || std::isinf(k)) {
                lua_pop(L_, 2);
                error = "Cannot serialise number: must not be NaN or Inf";
                return false;
            } else {
                array = false;
            }
        } else if (keyType == LUA_TSTRING) {
            size_t n = 0;
            e.key = lua_tolstring(L_, -2, &n);
            e.keyLen = static_cast<uint32_t>(n);
            array = false;
        } else {
            lua_pop(L_, 2);
            error = std::string("Cannot serialise ") + lua_typename(L_, keyType) + ": table key must be a number or string";
            return false;
        }
        const int type = lua_type(L_, at);
        bool ok;
        if (type == LUA_TTABLE) {
            SourceValue v;
            ok = table(at, depth + 1, v, error);
            s_.pending[pos].value = v;  // the walk below may have moved the list
        } else {
            ok = scalarOf(L_, at, type, e.value, error);
        }
        lua_pop(L_, 1);  // the value; the key stays for lua_next
        if (!ok) {
            lua_pop(L_, 1);
            return false;
        }
    }
    if (array && max > items * 2 && max > 10) {
        error = "Cannot serialise table: excessively sparse array";
        return false;
    }
    array = array && max > 0;
    Table t{array, static_cast<uint32_t>(s_.entries.size()), 0, 0, 0, false};
    if (array) {
        // Elements 1..max in order, holes as null (a plain list comes in
        // order already).
        t.count = static_cast<uint32_t>(max);
        if (inOrder && items == max) {
            s_.entries.insert(s_.entries.end(), s_.pending.begin() + static_cast<std::ptrdiff_t>(base), s_.pending.end());
        } else {
            s_.entries.resize(s_.entries.size() + static_cast<size_t>(max), Entry{nullptr, 0, 0, SourceValue()});
            for (size_t k = base; k < s_.pending.size(); ++k) {
                const Entry& e = s_.pending[k];
                s_.entries[t.first + static_cast<uint32_t>(e.number) - 1] = e;
            }
        }
    } else {
        // Members in the order cjson writes them.
        t.count = static_cast<uint32_t>(s_.pending.size() - base);
        s_.entries.insert(s_.entries.end(), s_.pending.begin() + static_cast<std::ptrdiff_t>(base), s_.pending.end());
    }
    s_.pending.resize(base);
    s_.tables.push_back(t);
    out = SourceValue::container(array, this, static_cast<uint32_t>(s_.tables.size() - 1), t.count);
    return true;
}

TableReader::Hint TableReader::hints_[TableReader::kHints] = {};

TableReader::Scratch& readerScratch() {
    static TableReader::Scratch s;  // main thread only
    return s;
}

// Positive indices and pseudo-indices stay as they are; with three values on the stack, -1 becomes
// 3.
int absIndex(lua_State* L, int index) { return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1; }

// A script's debug hook, set aside while the readers run: the read holds
// the script's strings by pointer, and a hook run among the readers could
// change the table or free what was read from it.
class HookSetAside {
public:
    explicit HookSetAside(lua_State* L)
        : L_(L), hook_(lua_gethook(L)), mask_(lua_gethookmask(L)), count_(lua_gethookcount(L)) {
        if (hook_) lua_sethook(L_, nullptr, 0, 0);
    }
    ~HookSetAside() {
        if (hook_) lua_sethook(L_, hook_, mask_, count_);
    }
    HookSetAside(const HookSetAside&) = delete;
    HookSetAside& operator=(const HookSetAside&) = delete;

private:
    lua_State* L_;
    lua_Hook hook_;
    int mask_, count_;
};

}  // namespace

void pushWhere(lua_State* L, const char* message) {
    luaL_where(L, 1);
    lua_pushstring(L, message);
    lua_concat(L, 2);
}

void pushRecord(lua_State* L, CJsonSerialize& record) {
    luaL_checkstack(L, 8, "no room for the record");
    pushNames(L);
    const int names = lua_gettop(L);
    LuaTableOut out(L, names, scratch());
    record.emitJson(out);
    lua_remove(L, names);
}

void pushDecodeCache(lua_State* L) {
    luaL_checkstack(L, 4, "no room for the decode cache");
    pushNames(L);
}

WireStatus pushReply(lua_State* L, int cache, const char* bytes, size_t n) {
    luaL_checkstack(L, 8, "no room for the reply");
    const int top = lua_gettop(L);
    LuaTableOut out(L, cache, scratch());
    // A reply that is not a bundle is one packet: its array goes into the
    // packet's call.
    const bool bundle = n >= 2 && static_cast<unsigned char>(bytes[0]) == 0x14 && static_cast<unsigned char>(bytes[1]) == 0x01;
    if (bundle)
        out.beginList();
    else
        out.beginArray(1);
    TableSink sink;
    sink.out = &out;
    const WireStatus st = NetData::getInstance()->initData(bytes, n, sink);
    if (!st.isOk()) {
        lua_settop(L, top);
        return st.message().empty() ? WireStatus(st.code(), "the reply does not decode") : st;
    }
    out.endArray();
    return WireStatus::ok();
}

namespace {

// Memory that runs out while a table is read (a table of shared subtables
// reads as every path through them, as cjson.encode writes it) fails the
// call instead of throwing through the script.
const char kNoMemory[] = "not enough memory to read the table";

WireStatus documentOf(lua_State* L, int index, fastjson::Document& doc) {
    std::string error;
    doc.start();
    DocumentBuilder builder(L, doc, error);
    uint32_t root = 0;
    const int top = lua_gettop(L);
    const bool ok = builder.value(absIndex(L, index), 0, root);
    lua_settop(L, top);
    doc.finish();
    return ok ? WireStatus::ok() : WireStatus::badJson(error);
}

}  // namespace

WireStatus toDocument(lua_State* L, int index, fastjson::Document& doc) {
    const int top = lua_gettop(L);
    try {
        return documentOf(L, index, doc);
    } catch (const std::bad_alloc&) {
        lua_settop(L, top);
        doc = fastjson::Document();
        return WireStatus::tooLarge(kNoMemory);
    }
}

WireStatus encode(lua_State* L, int kind, int index, std::string& packet) {
    packet.clear();
    const int top = lua_gettop(L);
    std::string error;
    index = absIndex(L, index);
    WireStatus st;
    bool read = false;
    try {
        const KindReader& kr = kindReader(kind);
        pushReaders(L, kr);
        HookSetAside noHook(L);
        TableReader reader(L, readerScratch());
        reader.useReaders(lua_gettop(L) - 1, kr);
        SourceValue root;
        read = reader.read(index, 0, root, error);
        if (read) st = CJsonParse::encode(kind, root, packet);
    } catch (const std::bad_alloc&) {
        lua_settop(L, top);
        packet.clear();
        return WireStatus::tooLarge(kNoMemory);
    }
    lua_settop(L, top);
    if (read) return st;
    // cjson.encode refuses the table: the message it gives comes from the
    // walk in its own order (which stops at the first fault it meets).
    fastjson::Document doc;
    st = toDocument(L, index, doc);
    if (!st.isOk()) return st;
    return CJsonParse::encode(kind, doc, packet);
}

std::string check(lua_State* L, int kind, int index, bool& refused, bool& encodable) {
    const int top = lua_gettop(L);
    index = absIndex(L, index);
    std::string message;
    try {
        const KindReader& kr = kindReader(kind);
        pushReaders(L, kr);
        HookSetAside noHook(L);
        TableReader reader(L, readerScratch());
        reader.useReaders(lua_gettop(L) - 1, kr);
        SourceValue root;
        encodable = reader.read(index, 0, root, message);
        if (encodable) message = CJsonParse::checkRequest(kind, root, &refused);
    } catch (const std::bad_alloc&) {
        lua_settop(L, top);
        refused = true;
        encodable = false;
        return kNoMemory;
    }
    lua_settop(L, top);
    if (encodable) return message;
    refused = true;
    fastjson::Document doc;
    return toDocument(L, index, doc).message();  // cjson's message, from the walk in its order
}

}  // namespace luatables
