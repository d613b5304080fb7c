#include "Classes/Protocol/Records/SocialRecords.h"

#include "engine/core/Log.h"

bool SDelMailVO::acceptRequest() {
    // Past the limit the server takes the ids for an empty list followed by
    // stray bytes, so such a request is not sent at all.
    if (mailIDlist.size() <= kMaxMailIds) return true;
    eng::log("SDelMailVO: %zu mail ids given, at most %zu can be deleted at once; request not sent",
             mailIDlist.size(), kMaxMailIds);
    return false;
}

void RRecommendFriendListVO::afterRead() {
    // A list that reaches index 53 is marked once; after the elements were
    // read rather than before that element, which differs only for a reply
    // that fails anyway.
    if (info.size() > 53) eng::log("sssss %d", 53);
}
