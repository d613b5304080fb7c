// The engine context: owns the shared services of one running engine (frame
// loop, main-thread queue, files, settings, notices, audio, the script
// engine, the HTTP client, the renderer, caches, ...) and the application
// object. The host makes one for the run, each test makes its own, so no
// state leaks from one to the next. The classes' get()/shared() accessors
// are thin views onto the current context.
//
// Main thread only, except that a service's own contract may say more (the
// main-thread queue takes tasks from any thread).
#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace eng {

class Application;
class Object;

class Context {
public:
    // Becomes the current context; the previous one is current again when
    // this one ends. Contexts nest strictly (the last made ends first).
    Context();
    // Drains the autorelease pool, destroys the application object (when the
    // context owns it), then the services, last created first.
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The innermost live context. When none was made, a process-wide one is
    // made on first use (a stand-alone interpreter that loaded the Custom
    // module has no host to make one); it lives until the process ends.
    static Context& current();

    // The service of type T, created on first use with T's default
    // constructor (T declares `friend class Context` when it is private).
    // Services may use other services in their constructor; those are then
    // created first and so destroyed after them.
    template <class T>
    T& service() {
        void* key = keyOf<T>();
        for (const auto& s : services_)
            if (s.key == key) return *static_cast<T*>(s.object);
        T* made = new T();
        services_.push_back(Slot{key, made, [](void* p) { delete static_cast<T*>(p); }});
        return *made;
    }
    template <class T>
    T* findService() const {
        void* key = keyOf<T>();
        for (const auto& s : services_)
            if (s.key == key) return static_cast<T*>(s.object);
        return nullptr;
    }

    // The application object of this run (null before one is made).
    Application* application() const { return app_; }
    // The context deletes `app` when it ends (the renderer-init entry point
    // creates the application on the heap and never deletes it).
    void adoptApplication(Application* app);

    // Watchers told of each object's end (before its memory is freed), in
    // the context that is current then. `key` identifies the watcher.
    using ObjectEndHook = void (*)(void* key, Object* ending);
    void watchObjectEnds(void* key, ObjectEndHook hook);
    void unwatchObjectEnds(void* key);
    // Tells the innermost context's watchers; nothing when no context lives.
    static void objectEnding(Object* ending);

    // The autorelease pool that the frame loop drains.
    std::vector<Object*>& autoreleasePool() { return pool_; }

private:
    friend class Application;
    template <class T>
    static void* keyOf() {
        static char key;
        return &key;
    }
    struct Slot {
        void* key;
        void* object;
        void (*destroy)(void*);
    };
    std::vector<Slot> services_;
    std::vector<Object*> pool_;
    std::vector<std::pair<void*, ObjectEndHook>> endWatchers_;
    Application* app_ = nullptr;
    std::unique_ptr<Application> ownedApp_;
    Context* previous_ = nullptr;
};

}  // namespace eng
