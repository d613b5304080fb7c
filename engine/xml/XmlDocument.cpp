/*
 * Turns XML text into an element tree and back. Reading is driven by expat: its start, end and
 * text callbacks all work on one Builder, which tracks the open elements, gathers text and records
 * the first error, and parseXml turns the outcome into a message and empties the tree on failure.
 * Writing walks the tree recursively, checks each name and text just before emitting it, and hands
 * over the result only when the whole tree passed. The name and character checks used there rest
 * on one UTF-8 decoder.
 */
#include "engine/xml/XmlDocument.h"

#include <expat.h>

#include <climits>
#include <cstdio>
#include <string>

namespace eng {

// Only direct text children count: for <a>x<b>y</b>z</a> the result is "xz".
std::string XmlElement::text() const {
    std::string all;
    for (const XmlNode& c : children)
        if (!c.element) all += c.text;
    return all;
}

namespace {

struct Builder {
    XML_Parser parser = nullptr;
    XmlElement* root = nullptr;
    // The pointers stay valid while children vectors grow, because each child element is owned by
    // a unique_ptr: moving a node moves the pointer, not the element.
    std::vector<XmlElement*> open;  // the path from the root to the current element
    // Expat may deliver one run of text in several calls, so the pieces gather here until the next
    // start or end tag.
    std::string pendingText;
    bool started = false;
    std::string error;
    size_t textBytes = 0;     // expanded text and attribute values so far
    size_t maxTextBytes = 0;

    // False (and the parse stopped) once the document's text passes the bound.
    bool count(size_t n) {
        // Subtracting keeps the test free of overflow, and textBytes never exceeds maxTextBytes,
        // so the difference cannot wrap. With a bound of 10 and 8 used, 2 more bytes pass and 3
        // stop the parse.
        if (n > maxTextBytes - textBytes) {
            stop(("expanded text larger than " + std::to_string(maxTextBytes) + " bytes").c_str());
            return false;
        }
        textBytes += n;
        return true;
    }

    // Must run before `open` changes, so that the text lands in the element it was read in.
    // Blankness is judged on the whole run: " a " keeps its spaces.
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
        // Also needed after the move above, which leaves the string's content unspecified.
        pendingText.clear();
    }

    void stop(const char* why) {
        // The first error wins, since callbacks can still arrive after the parser was told to
        // stop. Expat counts columns from 0, hence the + 1.
        if (error.empty()) {
            char where[64];
            std::snprintf(where, sizeof where, "line %lu, column %lu: ",
                          static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                          static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser)) + 1);
            error = std::string(where) + why;
        }
        // XML_FALSE makes the stop final, so XML_Parse returns an error instead of a suspended
        // state.
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attrs) {
    Builder& b = *static_cast<Builder*>(data);
    b.flushText();
    // Tested before the push: with 256 elements open, this one would be level 257. The message
    // spells out the limit, so it has to change along with kMaxXmlDepth.
    if (static_cast<int>(b.open.size()) >= kMaxXmlDepth) {
        b.stop("nesting deeper than 256 levels");
        return;
    }
    XmlElement* el = nullptr;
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
    // Expat passes names and values alternately, ended by a null. Only the values count towards
    // the text bound.
    for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) {
        if (!b.count(std::char_traits<char>::length(attrs[i + 1]))) return;
        el->attributes.emplace_back(attrs[i], attrs[i + 1]);
    }
    b.open.push_back(el);
}

void XMLCALL onEnd(void* data, const XML_Char*) {
    Builder& b = *static_cast<Builder*>(data);
    b.flushText();
    // `open` can be empty here: when onStart stops at an over-long attribute of <a x="..."/>, the
    // element was never pushed, yet expat may still report its end.
    if (!b.open.empty()) b.open.pop_back();
}

void XMLCALL onText(void* data, const XML_Char* s, int len) {
    Builder& b = *static_cast<Builder*>(data);
    if (b.open.empty() || len <= 0 || !b.error.empty()) return;
    if (b.count(static_cast<size_t>(len))) b.pendingText.append(s, static_cast<size_t>(len));
}

void appendEscaped(const std::string& s, bool attribute, std::string& out) {
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            // Escaping every '>' keeps the sequence "]]>", which XML forbids in text, from
            // appearing.
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute) out += "&quot;"; else out += c;
                break;
            // Kept as characters: a reader would fold them into spaces.
            case '\t': if (attribute) out += "&#9;"; else out += c; break;
            case '\n': if (attribute) out += "&#10;"; else out += c; break;
            // Escaped in text too, because an XML reader turns a bare carriage return into a
            // newline.
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
}

// Decodes one UTF-8 character at s[i], advancing i; -1 for a malformed,
// overlong or surrogate form.
long nextChar(const std::string& s, size_t& i) {
    // The caller guarantees i < s.size(). For the bytes C3 A9, the lead gives cp = 3 and one extra
    // byte, and (3 << 6) | 0x29 makes U+00E9. On -1, i stays put, so a caller has to stop there or
    // it would loop.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = 0;
    // `least` is the smallest code point that needs this length: C0 80 decodes to 0, below 0x80,
    // and is refused as overlong.
    long cp = 0, least = 0;
    if ((c & 0xE0) == 0xC0) extra = 1, cp = c & 0x1F, least = 0x80;
    else if ((c & 0xF0) == 0xE0) extra = 2, cp = c & 0x0F, least = 0x800;
    else if ((c & 0xF8) == 0xF0) extra = 3, cp = c & 0x07, least = 0x10000;
    else return -1;
    // The remaining count includes the lead byte, so a three-byte form with 2 bytes left (2 <= 2)
    // is cut short.
    if (s.size() - i <= static_cast<size_t>(extra)) return -1;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    i += static_cast<size_t>(extra) + 1;
    return cp;
}

bool isXmlChar(long c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool isNameStart(long c) {
    // A colon is an ordinary name character here; "a:b" stays one name, as the parser is created
    // without namespace processing.
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(long c) {
    return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The reader's own verdict on a name outside ASCII: its tables of name
// characters are what decides whether the written text reads back.
bool readerTakesName(const std::string& name) {
    // The name has already passed the character checks, so it holds no space, '<', '>' or '/' that
    // could change the shape of the probe.
    const std::string probe = "<" + name + "/>";
    XML_Parser p = XML_ParserCreate("UTF-8");
    if (!p) return false;
    const bool ok = XML_Parse(p, probe.data(), static_cast<int>(probe.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

// On an error `out` is left with a partial element, so the caller must discard it.
std::string writeElement(const XmlElement& el, int depth, std::string& out) {
    if (depth > kMaxXmlDepth) return "nesting deeper than 256 levels";
    if (!isXmlName(el.name)) return "\"" + el.name + "\" is not an element name";
    out += '<';
    out += el.name;
    for (const auto& a : el.attributes) {
        if (!isXmlName(a.first)) return "\"" + a.first + "\" is not an attribute name";
        for (const auto& b : el.attributes) {
            // Each attribute is compared only with those before it; in a, b, a the third one finds
            // the first.
            if (&b == &a) break;
            if (b.first == a.first) return "attribute \"" + a.first + "\" given twice";
        }
        const std::string problem = xmlTextProblem(a.second);
        if (!problem.empty()) return "attribute \"" + a.first + "\" holds " + problem;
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
            const std::string problem = xmlTextProblem(c.text);
            if (!problem.empty()) return "text of <" + el.name + "> holds " + problem;
            // Adjacent text children are written with nothing between them: "a" and "b" become
            // "ab", which reads back as one child.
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
    if (name.empty()) return false;
    bool ascii = true;
    for (size_t i = 0; i < name.size();) {
        // Taken before nextChar advances i. Digits may follow but not lead: "x1" passes, "1x" does
        // not.
        const bool first = i == 0;
        const long c = nextChar(name, i);
        if (c < 0 || !(first ? isNameStart(c) : isNameChar(c))) return false;
        if (c >= 0x80) ascii = false;
    }
    // ASCII names are settled by the loop alone, which spares creating a parser for each of them.
    return ascii || readerTakesName(name);
}

std::string xmlTextProblem(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const long c = nextChar(s, i);
        if (c < 0) return "bytes that are not UTF-8";
        // Tab, newline and carriage return have passed isXmlChar, so below 0x20 only forbidden
        // controls are left.
        if (!isXmlChar(c)) return c < 0x20 ? "a control character" : "a character XML cannot hold";
    }
    return std::string();
}

std::string parseXml(const char* text, size_t n, XmlElement& root, size_t maxTextBytes) {
    // Cleared first, so the early returns also leave the root empty.
    root = XmlElement();
    if (!text && n > 0) return "no text";
    // XML_Parse takes its length as an int.
    if (n > static_cast<size_t>(INT_MAX)) return "text too long";
    XML_Parser parser = XML_ParserCreate(nullptr);  // the declared encoding, UTF-8 by default
    if (!parser) return "out of memory";
    Builder b;
    b.parser = parser;
    b.root = &root;
    b.maxTextBytes = maxTextBytes;
    XML_SetUserData(parser, &b);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    // External entities and the external DTD subset are never fetched.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    const XML_Status status = XML_Parse(parser, text ? text : "", static_cast<int>(n), XML_TRUE);
    std::string error = b.error;
    // A message from the Builder takes precedence: after a deliberate stop, expat itself would
    // only report that parsing was aborted.
    if (status != XML_STATUS_OK && error.empty()) {
        char where[64];
        std::snprintf(where, sizeof where, "line %lu, column %lu: ",
                      static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                      static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser)) + 1);
        error = std::string(where) + XML_ErrorString(XML_GetErrorCode(parser));
    }
    // Freed only now, because the error code and position above are read from the parser.
    XML_ParserFree(parser);
    if (error.empty() && !b.started) error = "no element";
    if (!error.empty()) root = XmlElement();
    return error;
}

std::string writeXml(const XmlElement& root, std::string& out) {
    std::string text;
    std::string error = writeElement(root, 1, text);
    // Appends to what `out` already holds, and leaves it untouched on failure.
    if (error.empty()) out += text;
    return error;
}

}  // namespace eng
