// Descriptions of records' wire layouts, for `wire layout`, the golden
// layout listing the tests compare, and sample packets for round trips.
//
// Each of these is a visitor of the records' one layout walk
// (CJsonSerialize::walkLayout); they read records but never change a
// record's values (except the sample reader's own records).
// Main thread only (records are constructed); the session is not touched.
#pragma once

#include <string>

#include "Classes/Protocol/CJsonSerialize.h"

namespace layout {

// Bytes the record takes on the wire with every list empty and every
// length-prefixed text empty (its command code not included).
size_t minimalSize(CJsonSerialize& rec);
// The same for what a request of the record sends (less than a reply reads
// when the record declares requestEnds()).
size_t minimalRequestSize(CJsonSerialize& rec);

// One line per field in wire order: offset, width, wire type, JSON key;
// nested records flattened ("head.dwOnlyID"), list elements indented with
// offsets from the element's start. Offsets that follow a list or a
// length-prefixed text are marked "+" (they move with its length). Ends with
// the size ("size 26 + 90 × item"). codeBytes: 2 to show the command code.
std::string describe(CJsonSerialize& rec, int code);

// Every record of the kind and code tables, each once, sorted by command
// code: what `wire layout --all` prints and tests/golden/ holds.
std::string describeAll();
// How a record is named on a command line: a request kind in decimal (an
// optional '-', digits only, within an int), or a reply code as "0x" and one
// to four hex digits, or as exactly four hex digits ("0303", which may also
// be read as kind 303: the code wins when it has a record). Nothing else:
// no spaces, no '+', no second prefix, nothing past the range.
struct RecordName {
    bool hasCode = false;
    int code = 0;
    bool hasKind = false;
    int kind = 0;
};
// False when `text` is not written as above.
bool parseRecordName(const std::string& text, RecordName& out);

// The layout of one request kind ("3") or reply code ("0x0303", "0303");
// empty when there is no such record or the name is not written as
// parseRecordName reads it.
std::string describeOne(const std::string& kindOrCode);

// A well-formed body (after the command code) for the record: integers of
// small positive values, booleans 0 or 1, short ASCII texts, each list with
// listCount elements. Deterministic for a seed. With wild set, integers take
// any value and texts any bytes but NUL (quotes, backslashes, control bytes,
// GBK and invalid sequences): for checking writers, not round trips.
std::string sampleBody(CJsonSerialize& rec, unsigned seed, int listCount, bool wild = false);

}  // namespace layout
