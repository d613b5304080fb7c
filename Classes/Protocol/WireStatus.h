// The outcome of one codec operation: ok, or what failed and why, in the
// engine's status form (engine/core/Status.h) with the codec's own codes.
// A caller tells the failures apart by their code, never by the message.
#pragma once

#include <string>
#include <utility>

#include "engine/core/Status.h"

enum class WireCode {
    Ok,
    CutShort,     // the bytes end inside a field, a count or a length
    UnknownCode,  // a reply packet's command code has no record
    UnknownKind,  // a request kind has no record
    BadJson,      // the text does not parse, or a value does not fit its field
    TextRefused,  // a text value holds a character GBK lacks
    TooLarge,     // a packet, a text or a reply passes its limit
    Refused,      // the record refused its content (it logged why)
    KeyRefused,   // an unknown or a missing key, when keys are checked strictly
    Empty,        // no text, no body, or an empty bundle
};

class WireStatus : public eng::BasicStatus<WireCode> {
public:
    using BasicStatus::BasicStatus;
    static WireStatus ok() { return WireStatus(); }
    static WireStatus cutShort(std::string m) { return WireStatus(Code::CutShort, std::move(m)); }
    static WireStatus unknownCode(std::string m) { return WireStatus(Code::UnknownCode, std::move(m)); }
    static WireStatus unknownKind(std::string m) { return WireStatus(Code::UnknownKind, std::move(m)); }
    static WireStatus badJson(std::string m) { return WireStatus(Code::BadJson, std::move(m)); }
    static WireStatus textRefused(std::string m) { return WireStatus(Code::TextRefused, std::move(m)); }
    static WireStatus tooLarge(std::string m) { return WireStatus(Code::TooLarge, std::move(m)); }
    static WireStatus refused(std::string m) { return WireStatus(Code::Refused, std::move(m)); }
    static WireStatus keyRefused(std::string m) { return WireStatus(Code::KeyRefused, std::move(m)); }
    static WireStatus empty(std::string m) { return WireStatus(Code::Empty, std::move(m)); }
};
