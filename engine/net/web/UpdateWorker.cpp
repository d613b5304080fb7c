// One update in the browser, which has no threads and cannot block its main
// thread for a transfer: the job's steps (UpdateJob.cpp) are chained from
// the transfers' callbacks, which the HTTP client delivers on the main
// thread through the main-thread queue. The delegate hears the same
// notifications in the same order as from the native worker, through the
// same queue. The unpacking runs on the main thread, between two frames.
#include <emscripten/emscripten.h>

#include <atomic>
#include <memory>
#include <string>

#include "engine/net/Http.h"
#include "engine/net/UpdaterParts.h"

namespace eng {
namespace update {

namespace {

void checkAndInstall(const std::shared_ptr<Job>& job) {
    HttpClient* client = job->state->client;
    auto slow = std::make_shared<std::atomic<bool>>(false);
    auto request = job->signatureRequest(slow);
    request->setCallback([job, slow](HttpClient*, HttpResponse* response) {
        if (job->signatureMatches(response, *slow)) job->install();
        postEnd(job);
    });
    client->send(request);
}

}  // namespace

void startJob(const std::shared_ptr<ResourceUpdater::State>& state, const std::string& storage,
              const JobSettings& settings) {
    auto job = std::make_shared<Job>(state, storage, settings);
    // The new tree and its recorded version reach IndexedDB at once, not
    // at the page's next write-through.
    job->onInstalled = []() {
        EM_ASM({
            if (Module.idlePersist) Module.idlePersist();
        });
    };
    auto slow = std::make_shared<std::atomic<bool>>(false);
    auto request = job->packageRequest(slow);
    request->setCallback([job, slow](HttpClient*, HttpResponse* response) {
        if (!job->downloaded(response, *slow)) return postEnd(job);
        if (job->checkSignature) return checkAndInstall(job);
        job->install();
        postEnd(job);
    });
    state->client->send(request);
}

}  // namespace update
}  // namespace eng
