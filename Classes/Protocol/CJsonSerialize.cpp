#include "Classes/Protocol/CJsonSerialize.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "Classes/Protocol/RecordInternals.h"

// The registration of records: each class's registry and layout, built once
// by SetPropertys on its first instance and shared after.

using namespace recorddetail;

const char* wireTypeName(WireType w) {
    switch (w) {
        case WireType::Byte: return "byte";
        case WireType::Bool: return "bool";
        case WireType::Int16: return "int16";
        case WireType::Int32: return "int32";
        case WireType::Dword: return "dword";
        case WireType::Int64: return "int64";
        case WireType::Text: return "text";
        case WireType::None: break;
    }
    return "none";
}

int wireTypeWidth(WireType w) {
    switch (w) {
        case WireType::Byte:
        case WireType::Bool: return 1;
        case WireType::Int16: return 2;
        case WireType::Int32:
        case WireType::Dword: return 4;
        case WireType::Int64: return 8;
        default: return 0;
    }
}

// ---------------------------------------------------------------- registry

namespace {

// The map owns each Layout through a pointer, so a Layout keeps its address when the map rehashes;
// records and the per-thread maps hold on to that address.
struct LayoutCache {
    std::mutex mutex;
    std::unordered_map<std::type_index, std::unique_ptr<CJsonSerialize::Layout>> byClass;
};

LayoutCache& layoutCache() {
    static LayoutCache* cache = new LayoutCache();  // lives as long as the process
    return *cache;
}

}  // namespace

const CJsonSerialize::Layout& CJsonSerialize::findLayout() {
    // Every record of a bundle asks once: by the address of its type's
    // info first (the last few classes seen, then all; no hashing of the
    // type's name), then by the type itself.
    const std::type_info& info = typeid(*this);
    struct Recent {
        const std::type_info* info;
        const Layout* layout;
    };
    thread_local Recent recent[64] = {};
    // The infos lie a few words apart: their addresses are mixed so that
    // a bundle's classes do not share slots.
    Recent& last = recent[(reinterpret_cast<uintptr_t>(&info) * 0x9E3779B97F4A7C15ull) >> 58];
    if (last.info == &info) return *(layout_ = last.layout);
    thread_local std::unordered_map<const std::type_info*, const Layout*> byAddress;
    auto quick = byAddress.find(&info);
    if (quick != byAddress.end()) {
        last = {&info, quick->second};
        return *(layout_ = quick->second);
    }
    const std::type_index type(info);
    thread_local std::unordered_map<std::type_index, const Layout*> seen;
    auto local = seen.find(type);
    if (local != seen.end()) {
        byAddress.emplace(&info, local->second);
        return *(layout_ = local->second);
    }
    LayoutCache& cache = layoutCache();
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        auto it = cache.byClass.find(type);
        if (it != cache.byClass.end()) {
            seen.emplace(type, it->second.get());
            byAddress.emplace(&info, it->second.get());
            return *(layout_ = it->second.get());
        }
    }
    // The first record of its class registers the class.
    auto built = std::make_unique<Layout>();
    building_ = built.get();
    SetPropertys();
    building_ = nullptr;
    std::vector<Prop>& props = built->props;
    std::vector<size_t>& order = built->order;
    for (size_t i = 0; i < props.size(); ++i) {
        props[i].quotedKey = quoted(props[i].name) + ":";
        order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return props[x].name < props[y].name; });
    std::vector<size_t> unique;
    for (size_t k = 0; k < order.size(); ++k) {
        if (k + 1 < order.size() && props[order[k]].name == props[order[k + 1]].name) continue;
        unique.push_back(order[k]);
    }
    order.swap(unique);
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto& slot = cache.byClass[type];
    if (!slot) slot = std::move(built);
    seen.emplace(type, slot.get());
    byAddress.emplace(&info, slot.get());
    return *(layout_ = slot.get());
}

std::vector<const std::string*> CJsonSerialize::jsonKeys() {
    const Layout& l = layout();
    std::vector<const std::string*> keys;
    keys.reserve(l.order.size());
    for (size_t i : l.order) keys.push_back(&l.props[i].name);
    return keys;
}

void CJsonSerialize::SetProperty(std::string name, CJsonType type, void* addr, CJsonType elemType, int count,
                                 int size, int width, const ContainerOps* containerOps) {
    if (!building_) return;  // registration happens once per class, in SetPropertys
    Prop p;
    p.name = std::move(name);
    p.type = type;
    p.elemType = elemType;
    p.count = count;
    p.size = size;
    p.width = width;
    // The field must lie inside the record itself: a field 24 bytes from the base is stored as 24
    // and found at base plus 24 in any other instance.
    p.off = static_cast<char*>(addr) - base();
    p.ops = containerOps;
    building_->props.push_back(std::move(p));
}

// Attaches to the property registered last, so it must directly follow that array's SetProperty
// call.
void CJsonSerialize::addObjElems(const std::vector<CJsonSerialize*>& elems) {
    if (!building_ || building_->props.empty()) return;
    for (CJsonSerialize* e : elems) building_->props.back().elems.push_back(reinterpret_cast<char*>(e) - base());
}

// Scans in declaration order and passes over scalar containers. The caller receives a newly
// allocated record, or null when no object container has that name.
CJsonSerialize* CJsonSerialize::GenerateJsonObjForDeSerialize(const std::string& name) {
    for (const Prop& p : layout().props)
        if (p.name == name && p.ops && p.ops->holdsObjects()) return p.ops->create();
    return nullptr;
}

void CJsonSerialize::addStep(const char* key, WireType wire, void* addr, int width, bool isSigned, int textWidth) {
    if (!building_) return;
    StepDef s;
    s.kind = wire == WireType::Text ? Step::Text : Step::Scalar;
    s.key = key;
    s.wire = wire;
    s.off = static_cast<char*>(addr) - base();
    s.width = width;
    s.isSigned = isSigned;
    // A text never travels wider than its field.
    s.count = (textWidth > 0 && textWidth < width) ? textWidth : width;
    building_->steps.push_back(std::move(s));
}

void CJsonSerialize::addArrayStep(const char* key, WireType wire, void* addr, int elemWidth, bool isSigned, int count) {
    if (!building_) return;
    StepDef s;
    s.kind = Step::Array;
    s.key = key;
    s.wire = wire;
    s.off = static_cast<char*>(addr) - base();
    s.width = elemWidth;
    s.isSigned = isSigned;
    s.count = count;
    building_->steps.push_back(std::move(s));
}

void CJsonSerialize::addObjArrayStep(const char* key, const std::vector<CJsonSerialize*>& elems) {
    if (!building_) return;
    StepDef s;
    s.kind = Step::ObjArray;
    s.key = key;
    for (CJsonSerialize* e : elems) s.elems.push_back(reinterpret_cast<char*>(e) - base());
    building_->steps.push_back(std::move(s));
}

void CJsonSerialize::addLengthTextStep(const char* key, char* f, int width, bool sendText) {
    if (!building_) return;
    StepDef s;
    s.kind = Step::LengthText;
    s.key = key;
    s.off = f - base();
    s.width = width;
    s.sendText = sendText;
    building_->steps.push_back(std::move(s));
}

// Stores the offset of the container, not of its elements, since those differ between instances;
// ops reaches them at run time. For a list of records elemWire is None, because each element
// writes its own layout.
void CJsonSerialize::addContainerStep(const char* key, void* c, const ContainerOps* o, WireType countWire,
                                      WireType elemWire, const char* countLog) {
    if (!building_) return;
    StepDef s;
    s.kind = Step::Container;
    s.key = key;
    s.off = static_cast<char*>(c) - base();
    s.ops = o;
    s.wire = countWire;
    s.elemWire = elemWire;
    s.countLog = countLog;
    building_->steps.push_back(std::move(s));
}

// The value lives in the shared Layout, so the one declared by the instance that registers the
// class applies to all of them.
void CJsonSerialize::addConstStep(WireType wire, long long value) {
    if (!building_) return;
    StepDef s;
    s.kind = Step::Const;
    s.wire = wire;
    s.constant = value;
    building_->steps.push_back(std::move(s));
}

void CJsonSerialize::object(const char* key, CJsonSerialize& nested) {
    SetProperty(key, JT_OBJECT, &nested, JT_INT, 0, 0);
    if (!building_) return;
    StepDef s;
    s.kind = Step::Nested;
    s.key = key;
    s.nestedOff = reinterpret_cast<char*>(&nested) - base();
    building_->steps.push_back(std::move(s));
}

void CJsonSerialize::head(CJsonSerialize& h) { object("head", h); }

// Adds a step without a key and no property, so the header takes its place on the wire but stays
// out of the JSON.
void CJsonSerialize::headWireOnly(CJsonSerialize& h) {
    if (!building_) return;
    StepDef s;
    s.kind = Step::Nested;
    s.nestedOff = reinterpret_cast<char*>(&h) - base();
    building_->steps.push_back(std::move(s));
}

void CJsonSerialize::requestEnds() {
    // Marks the number of steps declared so far: called after five steps, it stores 5, and steps
    // added later fall outside requests. A second call would replace the mark.
    if (building_) building_->requestEnd = building_->steps.size();
}

size_t CJsonSerialize::requestSteps() {
    const Layout& l = layout();
    return l.requestEnd < l.steps.size() ? l.requestEnd : l.steps.size();
}
