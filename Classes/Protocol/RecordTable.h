// Type-erased handles on records, so the kind and code tables can hold one
// factory per record class.
#pragma once

#include <memory>

#include "Classes/Protocol/CJsonSerialize.h"

class ByteBuffer;

class AnyRecord {
public:
    virtual ~AnyRecord() = default;
    virtual CJsonSerialize& record() = 0;
    virtual ByteBuffer* buffer() = 0;  // holds the command code from construction on
    virtual int code() const = 0;
    virtual bool acceptRequest() = 0;  // see stRecord::acceptRequest
    virtual void afterWrite() = 0;  // see stRecord::afterWrite
};

template <class R>
class AnyRecordOf final : public AnyRecord {
public:
    CJsonSerialize& record() override { return r_; }
    ByteBuffer* buffer() override { return r_.getBuffer(); }
    int code() const override { return R::code(); }
    bool acceptRequest() override { return r_.acceptRequest(); }
    void afterWrite() override { r_.afterWrite(); }
    R& typed() { return r_; }

private:
    R r_;
};

using RecordFactory = std::unique_ptr<AnyRecord> (*)();

template <class R>
std::unique_ptr<AnyRecord> makeRecord() {
    return std::make_unique<AnyRecordOf<R>>();
}
