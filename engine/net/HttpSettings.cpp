// The HTTP client's stored settings, read alike by the native client
// (Http.cpp) and the browser's (web/HttpFetch.cpp).
#include "engine/net/Http.h"

#include <string>

#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/net/HeaderText.h"

namespace eng {

void HttpClient::readStoredSettings() {
    Settings& settings = Settings::get();
    connectTimeout_ = static_cast<long>(settings.integer(setting::kHttpConnectTimeoutSeconds));
    timeout_ = static_cast<long>(settings.integer(setting::kHttpTimeoutSeconds));
    const std::string type = settings.text(setting::kHttpContentType);
    if (http::hasControlCharacters(type))
        log("HttpClient: stored %s holds control characters; keeping %s", kContentTypeKey, contentType_.c_str());
    else if (!type.empty())
        contentType_ = type;
}

}  // namespace eng
