/*
 * Keeps a flat list of observers and calls those whose name matches a posted notification, in
 * registration order.
 */
#include "engine/core/Notices.h"

#include "engine/core/Context.h"

#include <algorithm>

namespace eng {

Notices& Notices::get() { return Context::current().service<Notices>(); }

void Notices::addObserver(void* owner, const std::string& name, Callback cb) {
    if (!cb) return;
    // The id tells registrations apart, even when owner and name are the same.
    entries_.push_back(Entry{owner, name, std::move(cb), nextId_++});
}

void Notices::removeObserver(void* owner, const std::string& name) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.owner == owner && e.name == name; }),
                   entries_.end());
}

void Notices::removeAllObservers(void* owner) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.owner == owner; }),
                   entries_.end());
}

void Notices::post(const std::string& name, Object* object) {
    // Observers may add or remove observers while being called: deliver to
    // those registered when the post began and still registered when reached.
    std::vector<unsigned> ids;
    for (const auto& e : entries_)
        if (e.name == name) ids.push_back(e.id);
    // If observer 1 removes 2 and adds 4 while ids 1, 2, 3 are being served, 1 and 3 run; 4 waits
    // for the next post.
    for (unsigned id : ids) {
        auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
        if (it == entries_.end()) continue;
        // The copy keeps the callback alive if it removes itself or makes the vector reallocate.
        Callback cb = it->cb;
        cb(object);
    }
}

}  // namespace eng
