// Notification centre: named notifications delivered synchronously to the
// observers registered for the name. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace eng {

class Object;

class Notices {
public:
    static Notices& get();
    using Callback = std::function<void(Object* object)>;

    // `owner` identifies the observer for removal.
    void addObserver(void* owner, const std::string& name, Callback cb);
    void removeObserver(void* owner, const std::string& name);
    void removeAllObservers(void* owner);
    void post(const std::string& name, Object* object = nullptr);

private:
    friend class Context;
    Notices() = default;
    struct Entry {
        void* owner;
        std::string name;
        Callback cb;
        unsigned id;
    };
    std::vector<Entry> entries_;
    unsigned nextId_ = 1;
};

}  // namespace eng
