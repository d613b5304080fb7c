// Must not compile: the framework cannot convert a fixed array of strings.
#include "Classes/Protocol/CJsonSerialize.h"

class WrongElement : public CJsonSerialize {
public:
    uint8_t names[4] = {};
    void SetPropertys() override { array("names", JT_STRING, names, W_BYTE); }
};

WrongElement instance;
