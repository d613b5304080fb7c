// XML documents as plain trees: expat reads a text into elements (name,
// attributes in document order, children that are elements or text), and
// one writer turns a tree back into text. Any thread; nothing is shared.
//
// The reader keeps element and text content only: comments, processing
// instructions and the declaration are dropped, CDATA becomes text, and a
// text child that is only whitespace is dropped. Entities of an internal
// DTD expand (expat bounds their growth); external entities are never
// loaded. Nesting deeper than kMaxXmlDepth is refused, so a tree is never
// deeper than that, and the text a document holds once its entities are
// expanded (character data and attribute values together) is bounded by
// `maxTextBytes`, whatever the ratio to the input. Errors are a message
// ("line 3, column 7: mismatched tag"), never an exception.
//
// The writer writes only what reads back: names are XML names (UTF-8, the
// name characters of XML 1.0), texts and values are well-formed UTF-8 of XML
// characters (no control bytes, surrogates, U+FFFE or U+FFFF).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/SettingsTable.h"

namespace eng {

constexpr int kMaxXmlDepth = 256;
// The default bound of a document's expanded text.
constexpr size_t kDefaultMaxXmlTextBytes = setting::kXmlMaxTextBytes.defaultInt;

struct XmlElement;

// One child: an element, or text when `element` is null.
struct XmlNode {
    std::unique_ptr<XmlElement> element;
    std::string text;
};

struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<XmlNode> children;
    // The element's own text: its text children joined.
    std::string text() const;
};

// Reads `n` bytes of XML into `root`. Returns "" on success, else the
// message (root is then empty).
std::string parseXml(const char* text, size_t n, XmlElement& root,
                     size_t maxTextBytes = kDefaultMaxXmlTextBytes);

// Writes the element as XML text (no declaration): attributes in their
// order, text and attribute values escaped. Returns "" on success, else
// why the tree cannot be written (a name that is not an XML name).
std::string writeXml(const XmlElement& root, std::string& out);

// True when `name` can stand as an element or attribute name.
bool isXmlName(const std::string& name);

// "" when `s` can stand as XML text or an attribute value (well-formed UTF-8
// of XML characters), else what is wrong with it ("a control character").
std::string xmlTextProblem(const std::string& s);

}  // namespace eng
