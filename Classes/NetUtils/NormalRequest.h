// The request queue (one per engine context, which lives for the whole
// run); turns each HTTP reply into a result table and calls the script
// handler of the request. Main thread only.
//
// One road for every reply: responseNetData logs and checks it, then a game
// reply is decoded (NetData::initData) into a sink that builds the handler's
// {data = {{["0106"] = value}, ...}} on the Lua stack as the packets arrive,
// each value the packet's JSON text or, for the table path, its table; a raw
// JSON reply hands over its body. The request leaves the queue (and the next
// one is posted) before the handler runs; its handlers are released once it
// has left.
#pragma once

namespace eng {
class Context;
}

#include "Classes/NetUtils/HttpUtil.h"

class NormalRequest : public HttpUtil {
public:
    static NormalRequest* getInstance();
    void responseNetData(eng::HttpResponse* response) override;

private:
    friend class eng::Context;
    NormalRequest() = default;
    struct Incoming;
    void responseJsonNetData(Incoming& in);
    void responseGameNetData(Incoming& in);
};
