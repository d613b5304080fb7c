/*
 * Turns the protocol's record tables into two texts: a JSON sample of one record with its keys in
 * wire order, and Lua type annotations for the requests and replies. Both take the same path: a
 * factory makes an empty record, fillLists gives its empty lists one element, valueOf turns it
 * into JSON, and a walk over wireLayout pairs each step with its JSON value. The map from
 * fillLists ties a list's address to its element record, so it has to be filled before the JSON is
 * taken and is of use only while that record lives.
 */
#include "Templates.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Classes/NetUtils/traffic/RecordLayout.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "Classes/Protocol/RecordTable.h"

namespace {

using Step = CJsonSerialize::Step;

// Puts one default element into every list of the record (and of the
// records inside it), so that their keys appear; remembers which element
// record stands for each list.
void fillLists(CJsonSerialize& rec, std::map<const void*, CJsonSerialize*>& elements) {
    for (const Step& s : rec.wireLayout()) {
        if (s.kind == Step::Nested && s.nested) fillLists(*s.nested, elements);
        if (s.kind == Step::ObjArray)
            for (CJsonSerialize* e : s.elems) fillLists(*e, elements);
        // Lists that already hold something are left alone; their content shows the keys as it is.
        if (s.kind != Step::Container || !s.ops || s.ops->size(s.addr) != 0) continue;
        if (s.ops->holdsObjects()) {
            CJsonSerialize* e = s.ops->create();
            if (!e) continue;
            // The element's own lists are filled first, so records nested several lists deep show
            // their keys too.
            fillLists(*e, elements);
            // Keyed by the list's address, which the later walks find again in the step. They read
            // the element's layout through this pointer after the append, so it has to stay valid
            // as long as the record does.
            elements[s.addr] = e;
            s.ops->append(s.addr, e);
        } else {
            // A zero in a scalar list lets luaType see the element type; an empty list would come
            // out as "any[]".
            s.ops->appendScalar(s.addr, 0);
        }
    }
}

// The record's JSON content as a jsoncpp value, for walking it in wire order.
Json::Value valueOf(CJsonSerialize& rec) {
    // jsoncpp keeps object members sorted by name, so the wire order is lost in this value. That
    // is why the walks follow wireLayout and use the value just for lookups.
    const std::string text = rec.Serialize();
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

std::string compact(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// The record's JSON (`value`, from DoSerialize) written in wire order.
void writeOrdered(CJsonSerialize& rec, const Json::Value& value, const std::map<const void*, CJsonSerialize*>& elements,
                  int depth, std::string& out) {
    // Keys are indented one level deeper than the closing brace: at depth 1 they get 4 spaces and
    // the brace gets 2.
    const std::string pad(2 * (depth + 1), ' ');
    std::vector<std::string> lines;
    std::set<std::string> done;
    for (const Step& s : rec.wireLayout()) {
        // A key is written once, at its first step, even if several steps name it. Steps without a
        // key, or whose key is not in the JSON, give no line.
        if (!s.key || done.count(s.key) || !value.isMember(s.key)) continue;
        done.insert(s.key);
        const Json::Value& v = value[s.key];
        std::string text;
        auto element = elements.find(s.addr);
        if (s.kind == Step::Nested && s.nested && v.isObject()) {
            // The nested record supplies the order of its own keys; compact would write them
            // sorted by name.
            writeOrdered(*s.nested, v, elements, depth + 1, text);
        } else if (s.kind == Step::ObjArray && v.isArray() && v.size() == s.elems.size()) {
            text = "[";
            for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
                text += i ? ", " : "";
                // Here each array element has its own record in the step. The size test above
                // keeps the index valid on both sides.
                writeOrdered(*s.elems[i], v[i], elements, depth + 1, text);
            }
            text += "]";
        } else if (element != elements.end() && v.isArray() && v.size() == 1) {
            text = "[";
            // The list's single element came from fillLists, so its layout is found through the
            // map.
            writeOrdered(*element->second, v[0], elements, depth + 1, text);
            text += "]";
        } else {
            // Scalars, scalar lists and whatever has no matching record are written as they are,
            // on one line.
            text = compact(v);
        }
        lines.push_back(pad + "\"" + s.key + "\": " + text);
    }
    for (const std::string& key : value.getMemberNames())  // registered but not on the wire
        if (!done.count(key)) lines.push_back(pad + "\"" + key + "\": " + compact(value[key]));
    out += "{";
    // The line break goes before each line, with a comma from the second on, so a record without
    // keys comes out as "{}".
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? ",\n" : "\n") + lines[i];
    out += lines.empty() ? "}" : "\n" + std::string(2 * depth, ' ') + "}";
}

// A record of the kind or code, or null.
std::unique_ptr<AnyRecord> recordFor(const std::string& what, std::string* label) {
    layout::RecordName name;
    if (!layout::parseRecordName(what, name)) return nullptr;
    // A name may be readable as both a code and a kind. The reply code is tried first, and the
    // kind serves when there is no code or no reply has it.
    if (name.hasCode)
        if (const ResponseCode* c = findResponseCode(name.code)) {
            if (label) *label = c->name;
            return c->make();
        }
    const RequestKind* k = name.hasKind ? findRequestKind(name.kind) : nullptr;
    if (!k) return nullptr;
    if (label) *label = k->name;
    return k->make();
}

// `nestedClass` is the name an object gets, at whatever list depth it sits. An array takes the
// type of its first element: [0] gives "integer[]", and a list of objects under "Foo.items" gives
// "Foo.items[]".
std::string luaType(const Json::Value& v, const std::string& nestedClass) {
    switch (v.type()) {
        case Json::intValue:
        case Json::uintValue: return "integer";
        case Json::realValue: return "number";
        case Json::stringValue: return "string";
        case Json::booleanValue: return "boolean";
        case Json::objectValue: return nestedClass;
        case Json::arrayValue: return (v.empty() ? std::string("any") : luaType(v[0], nestedClass)) + "[]";
        default: return "any";
    }
}

// The packet header every record with a "head" key carries: one class for
// all of them.
const char* const kHeadClass = "stHead";

bool isHead(const char* key, const Json::Value& v) {
    if (std::string(key) != "head" || !v.isObject()) return false;
    // getMemberNames returns the names sorted, so this comparison holds whatever their wire order.
    // A "head" with other keys is no match and gets a nested class like other objects.
    std::vector<std::string> names = v.getMemberNames();
    return names == std::vector<std::string>{"dwHashKey", "dwOnlyID", "serverID"};
}

// Collects the classes by name, nested ones included, before anything is written. addRecord is the
// entry for a whole record; add calls itself for the records inside it. Sorted maps make the
// output independent of the order of the tables.
struct Annotator {
    std::map<std::string, std::string> classes;  // name -> lines (after the ---@class line)
    // Class name -> what the record is used for; one record may serve several codes or kinds.
    std::map<std::string, std::vector<std::string>> roles;
    std::set<std::string> exact;  // request classes: no keys but these

    // A request's keys are all optional (an omitted key sends its type's
    // zero); a reply always has every key.
    void add(const std::string& name, CJsonSerialize& rec, const Json::Value& value,
             const std::map<const void*, CJsonSerialize*>& elements, bool request) {
        // The first record to arrive under a name defines the class; later ones add nothing to it.
        if (classes.count(name)) return;
        std::string lines;
        std::set<std::string> done;
        classes[name] = "";  // taken before the nested ones are added
        if (request) exact.insert(name);
        const std::string optional = request ? "?" : "";
        for (const Step& s : rec.wireLayout()) {
            if (!s.key || done.count(s.key) || !value.isMember(s.key)) continue;
            done.insert(s.key);
            const Json::Value& v = value[s.key];
            if (isHead(s.key, v)) {
                // Added as a non-request even from within a request: the class is shared with
                // replies, so its fields get no "?" and it is not marked exact. Whichever record
                // comes first defines it.
                if (!classes.count(kHeadClass) && s.nested) add(kHeadClass, *s.nested, v, elements, false);
                lines += "---@field " + std::string(s.key) + optional + " " + kHeadClass + "\n";
                continue;
            }
            // Nested classes are named by their path, "Foo.items" for key "items" of "Foo", so
            // equal keys in different records do not collide.
            const std::string inner = name + "." + s.key;
            auto element = elements.find(s.addr);
            if (s.kind == Step::Nested && s.nested && v.isObject()) add(inner, *s.nested, v, elements, request);
            // One element is enough to describe the class, so the first stands for the whole
            // array.
            if (s.kind == Step::ObjArray && !s.elems.empty() && v.isArray() && v.size() > 0)
                add(inner, *s.elems[0], v[0], elements, request);
            if (element != elements.end() && v.isArray() && v.size() == 1)
                add(inner, *element->second, v[0], elements, request);
            // For a request with an integer key "id" this gives "---@field id? integer"; for a
            // reply, the same without the "?".
            lines += "---@field " + std::string(s.key) + optional + " " + luaType(v, inner) + "\n";
        }
        // Keys in the JSON that no step named follow last, sorted, typed from their value alone.
        for (const std::string& key : value.getMemberNames())
            if (!done.count(key))
                lines += "---@field " + key + optional + " " + luaType(value[key], name + "." + key) + "\n";
        // Replaces the empty placeholder now that the nested classes are in.
        classes[name] = lines;
    }

    void addRecord(const std::string& name, const std::string& role, RecordFactory make, bool request) {
        // Noted before add, which returns early for a known class, so a record used twice still
        // lists both roles.
        roles[name].push_back(role);
        std::unique_ptr<AnyRecord> r = make();
        std::map<const void*, CJsonSerialize*> elements;
        // Has to run before valueOf on the next line, or the lists would be empty in the JSON. `r`
        // owns the record and outlives the walk that follows `elements`.
        fillLists(r->record(), elements);
        add(name, r->record(), valueOf(r->record()), elements, request);
    }
};

}  // namespace

std::string sampleJson(const std::string& kindOrCode) {
    std::unique_ptr<AnyRecord> r = recordFor(kindOrCode, nullptr);
    // An unknown kind or code gives an empty text, which a real sample never is: that has at least
    // its braces.
    if (!r) return std::string();
    std::map<const void*, CJsonSerialize*> elements;
    fillLists(r->record(), elements);
    std::string out;
    writeOrdered(r->record(), valueOf(r->record()), elements, 0, out);
    return out + "\n";
}

// The suffix keeps a request apart from a reply of the same record name, as both go into one map
// of classes.
std::string requestClass(const std::string& record) { return record + ".request"; }

std::string luaAnnotations() {
    Annotator a;
    char role[96];
    std::map<unsigned, std::string> replyOf;  // code -> record
    for (const ResponseCode* c : allResponseCodes()) {
        std::snprintf(role, sizeof role, "reply %04x", c->code);
        a.addRecord(c->name, role, c->make, false);
        // Filled here for the reply envelopes further down. Should two replies share a code, the
        // later one stays.
        replyOf[c->code] = c->name;
    }
    for (const RequestKind* k : allRequestKinds()) {
        std::snprintf(role, sizeof role, "request kind %d (code %04x); every key optional: an omitted key sends its "
                      "type's zero", k->kind, k->code);
        a.addRecord(requestClass(k->name), role, k->make, true);
    }
    std::string out =
        "---@meta\n"
        "-- The protocol's request and reply records as the scripts see them (JSON\n"
        "-- keys and their types), and LuaNetWork:sendGameTable for each request\n"
        "-- kind, for the Lua language server. Written by `wire annotations`;\n"
        "-- regenerate it when the records change. A request's class is the\n"
        "-- record's name with \".request\" (exact: no other keys; every key\n"
        "-- optional); a reply's is the record's name (every key present).\n";
    for (const auto& c : a.classes) {
        out += "\n";
        auto role = a.roles.find(c.first);
        if (role != a.roles.end()) {
            std::string text;
            // Several roles share one comment line: "reply 0104; reply 0106". Nested classes have
            // no role and get no such line.
            for (const std::string& r : role->second) text += (text.empty() ? "" : "; ") + r;
            out += "---" + text + "\n";
        }
        out += std::string("---@class ") + (a.exact.count(c.first) ? "(exact) " : "") + c.first + "\n" + c.second;
    }

    // The reply envelope of each kind: what reaches onOk. The catalogue pairs
    // a request with the reply of its own code or of the next one (0103 ->
    // 0104, 0303 -> 0303); other packets may come in a bundle too.
    out += "\n---What onFail gets: the HTTP status (0: no answer) or -2 (a reply without packets).\n"
           "---@class NetFailure\n---@field data integer\n";
    std::string overloads;
    std::set<std::string> envelopes;
    for (const RequestKind* k : allRequestKinds()) {
        std::string packets;
        // For a request of code 0103 this looks up 0103 and 0104. With both found the packet type
        // is a union such as "A|B", with one found just that name.
        for (unsigned code : {static_cast<unsigned>(k->code), static_cast<unsigned>(k->code) + 1}) {
            auto r = replyOf.find(code);
            if (r != replyOf.end()) packets += (packets.empty() ? "" : "|") + r->second;
        }
        // No reply is known under either code, so the envelope falls back to Lua's general table
        // type.
        if (packets.empty()) packets = "table";
        std::snprintf(role, sizeof role, "NetReply.%04x", k->code);
        // Copied out because the `role` buffer is written again below.
        const std::string envelope = role;
        // Kinds with the same code share one envelope: insert reports true just the first time, so
        // the class is written once while each kind still gets its overload.
        if (envelopes.insert(envelope).second) {
            std::snprintf(role, sizeof role, "%04x", k->code);
            out += "\n---The reply of a request of code " + std::string(role) +
                   ": data holds one table per packet, its code (four hex digits) to its record.\n"
                   "---@class " + envelope + "\n---@field data table<string, " + packets + ">[]\n";
        }
        // The literal kind number ties a call to its request class and envelope. The lines are
        // gathered apart from `out` because envelope classes are still being written there, while
        // overloads have to stand directly above the function they describe.
        overloads += "---@overload fun(self: LuaNetWork, kind: " + std::to_string(k->kind) + ", request: " +
                     requestClass(k->name) + "|string, url: string, onOk?: fun(reply: " + envelope +
                     "), onFail?: fun(result: NetFailure)): boolean, string?\n";
    }
    // The general signature after the overloads covers kinds known just at run time, with plain
    // tables for request and reply.
    out += "\n---Queues request `kind` to `url` (a table in place of sendGameData's JSON text); the\n"
           "---reply's packets reach onOk as tables. False and the reason when the record refuses the\n"
           "---request (it is posted empty); in development a mistake raises instead.\n" +
           overloads +
           "---@param kind integer\n---@param request table|string\n---@param url string\n"
           "---@param onOk? fun(reply: {data: table<string, table>[]})\n---@param onFail? fun(result: NetFailure)\n"
           "---@return boolean queued true, or false when the record refuses the request\n"
           "---@return string? reason\n"
           "function LuaNetWork:sendGameTable(kind, request, url, onOk, onFail) end\n";
    return out;
}
