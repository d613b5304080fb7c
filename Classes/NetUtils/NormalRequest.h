// The request queue (one per engine context, which lives for the whole
// run); turns each HTTP reply into a result table and calls the script
// handler of the request. Main thread only.
#pragma once

namespace eng {
class Context;
}

#include <vector>

#include "Classes/NetUtils/HttpUtil.h"

class NormalRequest : public HttpUtil {
public:
    static NormalRequest* getInstance();
    void responseNetData(eng::HttpResponse* response) override;
    void responseToClearedRequest(eng::HttpResponse* response) override;
    void responseJsonNetData(eng::HttpResponse* response);
    void responseGameNetData(eng::HttpResponse* response);
    // A reply of the table path: the same checks and effects, the packets
    // handed over as tables.
    void responseTableNetData(eng::HttpResponse* response);

private:
    friend class eng::Context;
    NormalRequest() = default;
    struct Lines {
        const char* noResponse;
        const char* status;  // %d status code, %s tag
        const char* noBody;
    };
    struct Incoming {
        int code = 0;
        bool succeed = false;
        std::vector<char>* body = nullptr;
        int okHandler = 0;
        int failHandler = 0;
    };
    static const Lines kGameLines;  // the game path's log lines
    static const Lines kJsonLines;  // the raw JSON path's
    bool arrived(eng::HttpResponse* response, const Lines& lines, Incoming& in);
    bool receive(eng::HttpResponse* response, const Lines& lines, Incoming& in);
    // Removes both handles once a request has left the queue.
    void releaseHandlers(int okHandler, int failHandler);
};
