/*
 * Keeps the one attached delegate and passes text and deletions to it. Attaching a new delegate
 * runs the current one's detach first, and either side can refuse through its can... method.
 */
#include "engine/scene/Ime.h"

#include "engine/core/Context.h"

namespace eng {

ImeDelegate::~ImeDelegate() {
    // Only the pointer is cleared: the derived part is already destroyed, so no handler can be
    // called.
    if (Ime* ime = Context::current().findService<Ime>())
        if (ime->attached_ == this) ime->attached_ = nullptr;
}

Ime& Ime::get() { return Context::current().service<Ime>(); }

bool Ime::attach(ImeDelegate* d) {
    if (!d) return false;
    if (attached_ == d) return true;
    Ref<Object> hold(d->imeObject());
    // Asked before the current delegate is detached, so a refusal leaves that one attached.
    if (!d->canAttachWithIme()) return false;
    if (attached_ && !detach(attached_)) return false;
    attached_ = d;
    d->didAttachWithIme();
    return true;
}

bool Ime::detach(ImeDelegate* d) {
    if (!d || attached_ != d) return false;
    Ref<Object> hold(d->imeObject());
    if (!d->canDetachWithIme()) return false;
    if (attached_ != d) return true;  // the handler detached it already
    d->keyboardWillHide();
    // Cleared before the call, so didDetachWithIme finds the place free.
    attached_ = nullptr;
    d->didDetachWithIme();
    return true;
}

void Ime::insertText(const std::string& text) {
    if (!attached_ || text.empty()) return;
    Ref<Object> hold(attached_->imeObject());
    attached_->insertText(text.data(), text.size());
}

void Ime::deleteBackward() {
    if (!attached_) return;
    Ref<Object> hold(attached_->imeObject());
    attached_->deleteBackward();
}

}  // namespace eng
