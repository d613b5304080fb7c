// TTF labels and the text field. A label is a sprite whose texture is its
// text rendered by the font cache. Made, it is measured (its content size)
// and rendered when first drawn or updated; later it renders again at once
// when its text, font, size, dimensions or alignment change. The fill
// colour, stroke and shadow setters re-render only when `update` is true;
// with false the change waits for the next rendering (for another change,
// or updateTexture()). What getString() returns is what is drawn: a text
// longer than the largest picture shows what fits of it (Font.h), and a
// label that cannot be rendered at all (no font) draws nothing and
// measures 0 x 0. A new rendering of the same size goes into the label's
// texture in place. A label is drawn on whole pixels of
// the surface, so its glyphs stay sharp. The text field is a label that
// takes input-method text: it shows its placeholder while empty and, with
// secure entry, one bullet per character; its text holds at most
// `text.maxFieldCharacters` characters (a stored setting, default 1000),
// as a phone's input field has a length limit. Reference counted; main
// thread only.
#pragma once

#include <string>

#include "engine/core/SettingsTable.h"
#include "engine/text/Font.h"
#include "engine/scene/Ime.h"
#include "engine/scene/Sprite.h"

namespace eng {

class TtfLabel : public Sprite {
public:
    static TtfLabel* create();
    static TtfLabel* create(const std::string& text, const std::string& font, float size);
    // dimensions 0 x 0: sized to the text; hAlign 0 left, 1 centre, 2 right;
    // vAlign 0 top, 1 centre, 2 bottom.
    static TtfLabel* create(const std::string& text, const std::string& font, float size, const Size& dimensions,
                            int hAlign, int vAlign = 0);
    static TtfLabel* createWithStyle(const std::string& text, const TextStyle& style);

    bool initWithStyle(const std::string& text, const TextStyle& style);
    virtual void setString(const std::string& text);
    virtual std::string getString() const { return text_; }
    void setFontName(const std::string& font);
    void setFontSize(float size);
    void setDimensions(const Size& d);
    void setAlignment(int hAlign, int vAlign);
    const TextStyle& style() const { return style_; }

    void setFontFillColor(const RgbColor& c, bool update = true);
    void enableStroke(const RgbColor& c, float size, bool update = true);
    void disableStroke(bool update = true);
    void enableShadow(const Size& offset, float opacity, float blur, bool update = true);
    void disableShadow(bool update = true);

    // How many times the text was rendered (each render makes a texture).
    unsigned renders() const { return renders_; }
    // Renders now if something changed (a waiting look change included).
    void updateTexture();
    void draw(Renderer& renderer) override;

protected:
    void changed(bool now);
    // A look change (fill, stroke, shadow): rendered now with `update`, else
    // at the next rendering.
    void lookChanged(bool update);
    // The text that is drawn (a text field shows its placeholder or bullets).
    virtual std::string shownText() const { return text_; }
    virtual RgbColor shownColor() const { return style_.fill; }

    std::string text_;
    TextStyle style_;
    bool dirty_ = true;     // must render before it is drawn
    bool pending_ = false;  // a look change waits for the next rendering
    unsigned renders_ = 0;
};

class TextField;

// Decisions of a text field's owner; the defaults accept everything.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool onTextFieldAttachWithIme(TextField*) { return false; }  // true refuses
    virtual bool onTextFieldDetachWithIme(TextField*) { return false; }  // true refuses
    virtual bool onTextFieldInsertText(TextField*, const char*, size_t) { return false; }  // true blocks
    virtual bool onTextFieldDeleteBackward(TextField*, const char*, size_t) { return false; }  // true blocks
};

class TextField : public TtfLabel, public ImeDelegate {
public:
    static TextField* create(const std::string& placeholder, const std::string& font, float size);
    static TextField* create(const std::string& placeholder, const Size& dimensions, int hAlign,
                             const std::string& font, float size);
    ~TextField() override;

    void setString(const std::string& text) override;
    std::string getString() const override { return text_; }
    void setPlaceHolder(const std::string& p);
    const std::string& getPlaceHolder() const { return placeholder_; }
    void setPlaceHolderColor(const RgbColor& c);
    void setSecureTextEntry(bool on);
    bool isSecureTextEntry() const { return secure_; }
    // Characters (not bytes) of the input.
    int getCharCount() const { return charCount_; }
    // The longest text, in characters; longer texts are cut.
    static constexpr const char* kMaxCharactersKey = setting::kTextMaxFieldCharacters.key;
    static constexpr int kDefaultMaxCharacters = setting::kTextMaxFieldCharacters.defaultInt;
    static int maxCharacters();
    void setDelegate(TextFieldDelegate* d) { delegate_ = d; }  // not owned

    // Asks the input method to send its text here / stop.
    bool attachWithIme();
    bool detachWithIme();

    // ImeDelegate.
    bool canAttachWithIme() override;
    bool canDetachWithIme() override;
    void insertText(const char* text, size_t length) override;
    void deleteBackward() override;
    std::string getContentText() override { return text_; }
    Object* imeObject() override { return this; }

protected:
    std::string shownText() const override;
    RgbColor shownColor() const override { return text_.empty() ? placeholderColor_ : style_.fill; }

private:
    std::string placeholder_;
    RgbColor placeholderColor_{127, 127, 127};
    bool secure_ = false;
    int charCount_ = 0;
    TextFieldDelegate* delegate_ = nullptr;
};

}  // namespace eng
