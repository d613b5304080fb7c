// Must not compile: a 64-bit property and wire type on a 32-bit field would
// read and write the neighbouring field's bytes.
#include "Classes/Protocol/CJsonSerialize.h"

class WrongWidth : public CJsonSerialize {
public:
    int32_t nTime = 0;
    int32_t nNext = 0;
    void SetPropertys() override { field("nTime", JT_INT64, nTime, W_INT64); }
};

WrongWidth instance;
