/*
 * Turns a styled string into a sprite's texture through FontCache, and builds an editable text
 * field on top of that. Setters store into text_ and style_ and then mark the picture stale:
 * dirty_ makes the next draw render it, while pending_ only waits for some later render to pick it
 * up. updateTexture() serves both flags and takes its string from shownText(), which is how a
 * field puts its placeholder or bullets in place of the stored text. Keyboard input to a field
 * passes its delegate first and then goes through setString(), which enforces the length limit.
 */
#include "engine/text/Label.h"

#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/render/Renderer.h"
#include "engine/render/Texture.h"

namespace eng {
namespace {

// Counts the bytes that do not have the form 10xxxxxx, since each UTF-8 character has exactly one
// such lead byte: 61 C3 A9 ("aé") gives 2. Malformed input is not detected, so stray continuation
// bytes add nothing.
int countCharacters(const std::string& s) {
    int n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

TtfLabel* TtfLabel::create() { return createWithStyle("", TextStyle()); }

TtfLabel* TtfLabel::create(const std::string& text, const std::string& font, float size) {
    // 0 x 0 lets the text set the size, without wrapping; 1 is centred, 0 is top.
    return create(text, font, size, Size{0, 0}, 1, 0);
}

TtfLabel* TtfLabel::create(const std::string& text, const std::string& font, float size, const Size& dimensions,
                           int hAlign, int vAlign) {
    TextStyle style;
    style.font = font;
    style.size = size;
    style.dimensions = dimensions;
    style.hAlign = textAlignment(hAlign);
    style.vAlign = vAlign;
    return createWithStyle(text, style);
}

TtfLabel* TtfLabel::createWithStyle(const std::string& text, const TextStyle& style) {
    Ref<TtfLabel> l = make<TtfLabel>();
    if (!l->initWithStyle(text, style)) return nullptr;
    return l.autorelease();
}

bool TtfLabel::initWithStyle(const std::string& text, const TextStyle& style) {
    text_ = text;
    style_ = style;
    // A style may carry any number cast to the enum; normalising it here lets setAlignment()
    // compare like with like.
    style_.hAlign = textAlignment(style_.hAlign);
    setAnchorPoint(0.5f, 0.5f);
    // Measured now, rendered when first needed: a label made and then given
    // its stroke or shadow renders once.
    dirty_ = true;
    TextStyle s = style_;
    Size size;
    // Without a usable font the label still initialises, with a zero content size.
    setContentSize(FontCache::get().measure(shownText(), s, size) ? size : Size{0, 0});
    return true;
}

void TtfLabel::changed(bool now) {
    dirty_ = true;
    if (now) updateTexture();
}

// With update false nothing is rendered here, and draw() does not look at pending_. The change
// appears with the next render, so several look changes can share one.
void TtfLabel::lookChanged(bool update) {
    if (update)
        changed(true);
    else
        pending_ = true;
}

void TtfLabel::setString(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    changed(true);
}

void TtfLabel::setFontName(const std::string& font) {
    if (font == style_.font) return;
    style_.font = font;
    changed(true);
}

void TtfLabel::setFontSize(float size) {
    if (size == style_.size) return;
    style_.size = size;
    changed(true);
}

void TtfLabel::setDimensions(const Size& d) {
    if (d.width == style_.dimensions.width && d.height == style_.dimensions.height) return;
    style_.dimensions = d;
    changed(true);
}

void TtfLabel::setAlignment(int hAlign, int vAlign) {
    const TextAlignment h = textAlignment(hAlign);
    // Compared after conversion: on a left-aligned label 7 also means left, so it causes no
    // render.
    if (h == style_.hAlign && vAlign == style_.vAlign) return;
    style_.hAlign = h;
    style_.vAlign = vAlign;
    changed(true);
}

void TtfLabel::setFontFillColor(const RgbColor& c, bool update) {
    if (c.r == style_.fill.r && c.g == style_.fill.g && c.b == style_.fill.b) return;
    style_.fill = c;
    lookChanged(update);
}

void TtfLabel::enableStroke(const RgbColor& c, float size, bool update) {
    style_.stroke = true;
    style_.strokeColor = c;
    style_.strokeSize = size;
    lookChanged(update);
}

// The colour and size stay in style_; only the flag decides whether a stroke is drawn.
void TtfLabel::disableStroke(bool update) {
    if (!style_.stroke) return;
    style_.stroke = false;
    lookChanged(update);
}

void TtfLabel::enableShadow(const Size& offset, float opacity, float blur, bool update) {
    style_.shadow = true;
    style_.shadowOffset = offset;
    style_.shadowOpacity = opacity;
    style_.shadowBlur = blur;
    lookChanged(update);
}

void TtfLabel::disableShadow(bool update) {
    if (!style_.shadow) return;
    style_.shadow = false;
    lookChanged(update);
}

void TtfLabel::updateTexture() {
    if (!dirty_ && !pending_) return;
    // Cleared before rendering, so a failure is not tried again on every draw but only after the
    // next change.
    dirty_ = pending_ = false;
    // A copy, so the colour shown can differ from style_.fill, which keeps the value that was set.
    TextStyle s = style_;
    s.fill = shownColor();
    Image img;
    if (!FontCache::get().renderPremultiplied(shownText(), s, img)) {
        // No font at all: nothing is drawn, rather than an older text.
        setTexture(nullptr);
        setTextureRect(Rect());
        return;
    }
    ++renders_;
    // A texture of the same size that only this label holds takes the new
    // pixels in place.
    Texture* t = getTexture();
    // A reference count above 1 means something else also holds the texture, and overwriting its
    // pixels would change that holder's picture too. update() is tried last because it already
    // writes; when it returns false a new texture is made.
    if (!t || t->referenceCount() != 1 || !t->update(img, true)) {
        t = Texture::create(img, "(label)", true);
        if (!t) return;
        setTexture(t);
    }
    setTextureRect(Rect(0, 0, static_cast<float>(img.width), static_cast<float>(img.height)));
}

void TtfLabel::draw(Renderer& renderer) {
    if (dirty_) updateTexture();
    if (!getTexture()) return;
    // On whole pixels of the surface: a label of odd size centred on a whole
    // point would start on a half pixel and every glyph would be filtered soft.
    renderer.pushMatrix();
    // Between push and pop, so the snap moves this label's drawing only.
    renderer.snapOriginToPixel();
    Sprite::draw(renderer);
    renderer.popMatrix();
}

TextField* TextField::create(const std::string& placeholder, const std::string& font, float size) {
    return create(placeholder, Size{0, 0}, 1, font, size);
}

TextField* TextField::create(const std::string& placeholder, const Size& dimensions, int hAlign,
                             const std::string& font, float size) {
    Ref<TextField> f = make<TextField>();
    // Must be set before initWithStyle(), which measures shownText(); with the text still empty,
    // that is the placeholder.
    f->placeholder_ = placeholder;
    TextStyle style;
    style.font = font;
    style.size = size;
    style.dimensions = dimensions;
    style.hAlign = textAlignment(hAlign);
    if (!f->initWithStyle("", style)) return nullptr;
    return f.autorelease();
}

TextField::~TextField() = default;  // the input-method delegate detaches itself

// Read from the settings on each call, so a new limit applies from the next setString(); text
// already held is not cut until then.
int TextField::maxCharacters() {
    return static_cast<int>(Settings::get().integer(setting::kTextMaxFieldCharacters));
}

// Keeps charCount_ in step with text_, which the bullets of a secure field rely on. Unlike the
// label's version it renders even when the text is unchanged.
void TextField::setString(const std::string& text) {
    text_ = text;
    const int limit = maxCharacters();
    charCount_ = countCharacters(text_);
    if (charCount_ > limit) {
        // Cut before the first character past the limit.
        size_t cut = 0;
        // n counts the lead bytes already passed, and the loop stops on the one that follows
        // `limit` characters. With limit 3 and "abécd" it stops at "c", byte 4, leaving "abé"
        // whole; stopping on a lead byte never splits a character.
        for (int n = 0; cut < text_.size(); ++cut)
            if ((static_cast<unsigned char>(text_[cut]) & 0xC0) != 0x80 && n++ == limit) break;
        text_.resize(cut);
        charCount_ = limit;
        log("TextField: the text is cut to %d characters (%s)", limit, kMaxCharactersKey);
    }
    changed(true);
}

void TextField::setPlaceHolder(const std::string& p) {
    placeholder_ = p;
    // While there is text the placeholder is not visible, so storing it is enough.
    if (text_.empty()) changed(true);
}

void TextField::setPlaceHolderColor(const RgbColor& c) {
    placeholderColor_ = c;
    if (text_.empty()) changed(true);
}

void TextField::setSecureTextEntry(bool on) {
    if (on == secure_) return;
    secure_ = on;
    changed(true);
}

// An empty field shows its placeholder readable even when secure. Otherwise a secure field gives
// one bullet per character, not per byte: "aé" is 3 bytes but 2 bullets.
std::string TextField::shownText() const {
    if (text_.empty()) return placeholder_;
    if (!secure_) return text_;
    std::string bullets;
    for (int i = 0; i < charCount_; ++i) bullets += "\xE2\x80\xA2";  // U+2022
    return bullets;
}

bool TextField::attachWithIme() { return Ime::get().attach(this); }
bool TextField::detachWithIme() { return Ime::get().detach(this); }

// The delegate refuses by returning true; without a delegate, attaching is allowed. Detaching
// works the same way.
bool TextField::canAttachWithIme() { return !(delegate_ && delegate_->onTextFieldAttachWithIme(this)); }
bool TextField::canDetachWithIme() { return !(delegate_ && delegate_->onTextFieldDetachWithIme(this)); }

// Appends at the end, as there is no cursor. A delegate that returns true has consumed the input
// and the text stays as it was; otherwise setString() cuts whatever exceeds the limit.
void TextField::insertText(const char* text, size_t length) {
    if (!text || length == 0) return;
    if (delegate_ && delegate_->onTextFieldInsertText(this, text, length)) return;
    setString(text_ + std::string(text, length));
}

void TextField::deleteBackward() {
    if (text_.empty()) return;
    // One whole UTF-8 character.
    size_t cut = text_.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(text_[cut]) & 0xC0) == 0x80) --cut;
    // The delegate is asked before the text changes, so the pointer still refers to the bytes
    // about to go. For "a€" (61 E2 82 AC) cut steps back from 3 to 1, and the delegate sees the 3
    // bytes of "€". The pointer leads into text_ and does not outlast a change to it.
    if (delegate_ && delegate_->onTextFieldDeleteBackward(this, text_.data() + cut, text_.size() - cut)) return;
    setString(text_.substr(0, cut));
}

}  // namespace eng
