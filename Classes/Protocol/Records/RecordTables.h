// The two dispatch tables: request kind -> request record, and reply command
// code -> reply record. Adding a record means adding its factory to its row.
#pragma once

#include <vector>

#include "Classes/Protocol/RecordTable.h"

struct RequestKind {
    int kind;
    int code;
    const char* name;
    RecordFactory make;
};

struct ResponseCode {
    int code;
    const char* name;
    RecordFactory make;
};

// Null when the kind has no record.
const RequestKind* findRequestKind(int kind);
std::vector<const RequestKind*> allRequestKinds();

// Null when the code has no record.
const ResponseCode* findResponseCode(int code);
std::vector<const ResponseCode*> allResponseCodes();
