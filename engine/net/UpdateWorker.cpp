// One update on its worker thread: the job's steps (UpdateJob.cpp) one after
// the other, each transfer blocking the worker until it ends.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/Log.h"
#include "engine/net/Http.h"
#include "engine/net/UpdaterParts.h"

namespace eng {
namespace update {

namespace {

void run(Job& job) {
    HttpClient* client = job.state->client;
    auto slow = std::make_shared<std::atomic<bool>>(false);
    auto package = client->sendAndWait(job.packageRequest(slow));
    if (!job.downloaded(package.get(), *slow)) return;
    if (job.checkSignature) {
        auto signature = client->sendAndWait(job.signatureRequest(slow));
        if (!job.signatureMatches(signature.get(), *slow)) return;
    }
    job.install();
}

}  // namespace

void startJob(const std::shared_ptr<ResourceUpdater::State>& state, const std::string& storage,
              const JobSettings& settings) {
    auto job = std::make_shared<Job>(state, storage, settings);
    try {
        state->worker = std::thread([job]() {
            try {
                run(*job);
            } catch (...) {
                job->fail(UpdaterDelegate::kUncompress);
            }
            postEnd(job);
        });
    } catch (...) {
        state->running = false;
        log("ResourceUpdater: cannot start the update worker");
        job->fail(UpdaterDelegate::kCreateFile);
    }
}

}  // namespace update
}  // namespace eng
