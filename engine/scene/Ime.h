// The input method: one delegate (a text field) is attached at a time and
// receives the inserted text and the backward deletions of the window's
// keyboard, of scripts (Engine.insertText, Engine.deleteBackward) and of
// tests. A delegate decides whether it may attach and detach; a detach
// tells it the keyboard goes away (keyboardWillHide) before it lets go.
// The input method does not own its delegate (a delegate that ends is
// detached), but holds the delegate's object while it calls it, since the
// delegate's decisions may run script handlers that drop the object's last
// reference. Main thread only.
#pragma once

#include <cstddef>
#include <string>

#include "engine/core/Object.h"

namespace eng {

class Context;

class ImeDelegate {
public:
    virtual ~ImeDelegate();
    virtual bool canAttachWithIme() { return true; }
    virtual bool canDetachWithIme() { return true; }
    virtual void didAttachWithIme() {}
    virtual void didDetachWithIme() {}
    virtual void insertText(const char* text, size_t length) = 0;
    virtual void deleteBackward() = 0;
    virtual std::string getContentText() { return std::string(); }
    virtual void keyboardWillHide() {}
    // The reference-counted object that is this delegate, if any.
    virtual Object* imeObject() { return nullptr; }
};

class Ime {
public:
    static Ime& get();
    // True when `d` is attached afterwards. Attaching detaches the current
    // one first (when it lets go).
    bool attach(ImeDelegate* d);
    bool detach(ImeDelegate* d);
    ImeDelegate* attached() const { return attached_; }
    void insertText(const std::string& text);
    void deleteBackward();

private:
    friend class Context;
    friend class ImeDelegate;
    Ime() = default;
    ImeDelegate* attached_ = nullptr;
};

}  // namespace eng
