/*
 * Turns XML text into a tree of elements and back. parseXml runs expat over the whole text, and
 * its callbacks share one Builder, which collects text, tracks the open elements and records the
 * first error of its own. writeXml walks a tree recursively, checking names and characters as it
 * goes. Both hand out a complete result or none: a failed parse empties the root, and a failed
 * write leaves the caller's string as it was.
 */
#include "engine/xml/XmlDocument.h"

#include <expat.h>

#include <climits>
#include <cstdio>

namespace eng {

// Takes direct children only: for <a>x<b>y</b>z</a> the text of a is "xz".
std::string XmlElement::text() const {
    std::string all;
    for (const XmlNode& c : children)
        if (!c.element) all += c.text;
    return all;
}

namespace {

// Lives on parseXml's stack and reaches the callbacks as expat's user data. The pointers in `open`
// stay good while children are added, because each child element sits behind a unique_ptr and does
// not move when the vector holding it grows.
struct Builder {
    XML_Parser parser = nullptr;
    XmlElement* root = nullptr;
    std::vector<XmlElement*> open;  // the path from the root to the current element
    // Expat may deliver one run of text in several calls, for example "a &amp; b" as three pieces.
    // They gather here until the next tag, so the run becomes one child and is judged blank or not
    // as a whole.
    std::string pendingText;
    bool started = false;
    std::string error;

    // Called at each start and end tag, before `open` changes, so that the text lands in the
    // element it was read in and in its place among the children. " a " is kept with its spaces; a
    // line break with indentation is dropped.
    void flushText() {
        if (pendingText.empty()) return;
        bool blank = true;
        for (char c : pendingText)
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                blank = false;
                break;
            }
        if (!blank && !open.empty()) {
            XmlNode node;
            node.text = std::move(pendingText);
            open.back()->children.push_back(std::move(node));
        }
        pendingText.clear();
    }

    void stop(const char* why) {
        if (error.empty()) {
            // Large enough for two 20-digit numbers: 16 fixed characters, 40 digits and the
            // terminator make 57. Expat counts columns from 0, hence the + 1 below.
            char where[64];
            std::snprintf(where, sizeof where, "line %lu, column %lu: ",
                          static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                          static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser)) + 1);
            error = std::string(where) + why;
        }
        // XML_FALSE means the parse cannot be resumed: XML_Parse returns an error, and parseXml
        // then prefers the message stored here to expat's "parsing aborted".
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attrs) {
    Builder& b = *static_cast<Builder*>(data);
    b.flushText();
    // `open` does not yet hold the new element: with 256 open, the next one would be level 257 and
    // is refused.
    if (static_cast<int>(b.open.size()) >= kMaxXmlDepth) {
        b.stop("nesting deeper than 256 levels");
        return;
    }
    XmlElement* el = nullptr;
    // The first element fills the caller's root in place; later ones are allocated and owned by
    // their parent.
    if (b.open.empty()) {
        el = b.root;
        b.started = true;
    } else {
        XmlNode node;
        node.element = std::make_unique<XmlElement>();
        el = node.element.get();
        b.open.back()->children.push_back(std::move(node));
    }
    el->name = name;
    // Expat passes names and values alternating in one array that ends with a null pointer.
    for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) el->attributes.emplace_back(attrs[i], attrs[i + 1]);
    b.open.push_back(el);
}

void XMLCALL onEnd(void* data, const XML_Char*) {
    Builder& b = *static_cast<Builder*>(data);
    b.flushText();
    if (!b.open.empty()) b.open.pop_back();
}

void XMLCALL onText(void* data, const XML_Char* s, int len) {
    Builder& b = *static_cast<Builder*>(data);
    if (!b.open.empty() && len > 0) b.pendingText.append(s, static_cast<size_t>(len));
}

// Quotes need escaping only inside the double quotes of an attribute: a<"b" becomes
// a&lt;&quot;b&quot; there and a&lt;"b" in text. A carriage return is escaped in both, since a
// reader would turn it into a line feed.
void appendEscaped(const std::string& s, bool attribute, std::string& out) {
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute) out += "&quot;"; else out += c;
                break;
            // Kept as characters: a reader would fold them into spaces.
            case '\t': if (attribute) out += "&#9;"; else out += c; break;
            case '\n': if (attribute) out += "&#10;"; else out += c; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
}

bool isNameStart(unsigned char c) {
    // Bytes from 0x80 up are accepted one by one, without decoding UTF-8, so names outside ASCII
    // pass.
    return c == '_' || c == ':' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}
bool isNameChar(unsigned char c) { return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

// Control bytes other than tab, line feed and carriage return cannot stand
// in XML 1.0 text at all, escaped or not.
bool writableText(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

// Appends while it checks, so `out` holds a partial element after an error; writeXml therefore
// passes a scratch string. The root counts as depth 1, which matches the reader's limit.
std::string writeElement(const XmlElement& el, int depth, std::string& out) {
    if (depth > kMaxXmlDepth) return "nesting deeper than 256 levels";
    if (!isXmlName(el.name)) return "\"" + el.name + "\" is not an element name";
    out += '<';
    out += el.name;
    for (const auto& a : el.attributes) {
        if (!isXmlName(a.first)) return "\"" + a.first + "\" is not an attribute name";
        if (!writableText(a.second)) return "attribute \"" + a.first + "\" holds a control character";
        out += ' ';
        out += a.first;
        out += "=\"";
        appendEscaped(a.second, true, out);
        out += '"';
    }
    if (el.children.empty()) {
        out += "/>";
        return std::string();
    }
    out += '>';
    for (const XmlNode& c : el.children) {
        if (c.element) {
            std::string e = writeElement(*c.element, depth + 1, out);
            if (!e.empty()) return e;
        } else {
            if (!writableText(c.text)) return "text of <" + el.name + "> holds a control character";
            appendEscaped(c.text, false, out);
        }
    }
    out += "</";
    out += el.name;
    out += '>';
    return std::string();
}

}  // namespace

bool isXmlName(const std::string& name) {
    if (name.empty() || !isNameStart(static_cast<unsigned char>(name[0]))) return false;
    for (unsigned char c : name)
        if (!isNameChar(c)) return false;
    return true;
}

std::string parseXml(const char* text, size_t n, XmlElement& root) {
    root = XmlElement();
    if (!text && n > 0) return "no text";
    // XML_Parse takes the length as an int, so a larger size would not survive the cast below.
    if (n > static_cast<size_t>(INT_MAX)) return "text too long";
    XML_Parser parser = XML_ParserCreate(nullptr);  // the declared encoding, UTF-8 by default
    if (!parser) return "out of memory";
    Builder b;
    b.parser = parser;
    b.root = &root;
    XML_SetUserData(parser, &b);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    // External entities and the external DTD subset are never fetched.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    const XML_Status status = XML_Parse(parser, text ? text : "", static_cast<int>(n), XML_TRUE);
    std::string error = b.error;
    // Position and error code belong to the parser and must be read before XML_ParserFree.
    if (status != XML_STATUS_OK && error.empty()) {
        char where[64];
        std::snprintf(where, sizeof where, "line %lu, column %lu: ",
                      static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                      static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser)) + 1);
        error = std::string(where) + XML_ErrorString(XML_GetErrorCode(parser));
    }
    XML_ParserFree(parser);
    if (error.empty() && !b.started) error = "no element";
    if (!error.empty()) root = XmlElement();
    return error;
}

std::string writeXml(const XmlElement& root, std::string& out) {
    std::string text;
    std::string error = writeElement(root, 1, text);
    if (error.empty()) out += text;
    return error;
}

}  // namespace eng
