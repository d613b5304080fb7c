// Ownership of reference-counted objects in types. A Ref<T> holds one
// reference to its object (or none) and gives it back when it ends; copies
// hold one each. make<T>(...) makes an object whose only reference is the
// returned Ref, so a factory that fails part way frees what it made by
// returning. A factory for scripts hands the reference to the frame's pool
// with autorelease() and returns the bare pointer. Main thread only.
#pragma once

#include <cstddef>
#include <utility>

namespace eng {

template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    // Shares `p`: takes a reference of its own.
    explicit Ref(T* p) : p_(p) {
        if (p_) p_->retain();
    }
    // Takes over the reference the caller holds on `p` (a new object's).
    static Ref adopt(T* p) {
        Ref r;
        r.p_ = p;
        return r;
    }
    Ref(const Ref& o) : Ref(o.p_) {}
    template <class U>
    Ref(const Ref<U>& o) : Ref(o.get()) {}
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() {
        if (p_) p_->release();
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset(T* p = nullptr) { *this = Ref(p); }

    // Hands the reference to the frame's autorelease pool; the object lives
    // to the end of the frame unless something else keeps it.
    T* autorelease() {
        T* p = p_;
        p_ = nullptr;
        if (p) p->autorelease();
        return p;
    }

private:
    T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const Ref<T>& a, const U* b) { return a.get() == b; }
template <class T, class U>
bool operator!=(const Ref<T>& a, const U* b) { return a.get() != b; }

// A new T whose one reference is the returned Ref.
template <class T, class... Args>
Ref<T> make(Args&&... args) {
    return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

}  // namespace eng
