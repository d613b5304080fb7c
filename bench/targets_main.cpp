// The benchmark binary's main: runs the benchmarks as usual, then prints
// each target beside its reference with "pass" or "miss", and adds the same
// table to the JSON file given with --benchmark_out.
// --rasteriser_threads=N sets how many threads Mesa's software rasteriser
// draws with (default 1); the render targets for that count are listed.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
    double cpu = 0;  // per iteration, in the run's time unit
    double real = 0;
    std::map<std::string, double> counters;
};

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, Result> results;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            Result& res = results[r.benchmark_name()];
            res.cpu = r.GetAdjustedCPUTime();
            res.real = r.GetAdjustedRealTime();
            for (const auto& c : r.counters) res.counters[c.first] = c.second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

struct Target {
    std::string what;
    std::string measured;   // benchmark name
    std::string reference;  // benchmark name, or "" for a counter ratio
    double limit;           // measured / reference at most
    std::string counter, counterReference;  // counter ratio within `measured`
};

std::vector<Target> targets(int rasteriserThreads) {
    std::vector<Target> t;
    t.push_back({"reply 0x0106 to UTF-8 text vs jsoncpp building and writing it", "BM_Reply0106",
                 "BM_Reply0106Reference", 0.5, "", ""});
    t.push_back({"reply 0x0104 (3 characters) vs jsoncpp", "BM_Reply0104", "BM_Reply0104Reference", 0.5, "", ""});
    for (const char* n : {"1", "10", "100", "1000"})
        t.push_back({std::string("mixed bundle of ") + n + " packets vs jsoncpp", std::string("BM_ReplyPath/") + n,
                     std::string("BM_ReplyPathJsoncppReference/") + n, 0.5, "", ""});
    t.push_back({"bundle of 1000 packets vs the same packets one by one", "BM_ReplyPath/1000",
                 "BM_ReplyPathSingles/1000", 1.1, "", ""});
    t.push_back({"request kind 0 from JSON vs jsoncpp parsing the text alone", "BM_EncodeLogin/0",
                 "BM_ParseLoginReference/0", 1.0, "", ""});
    t.push_back({"request kind 1 from JSON vs jsoncpp parsing the text alone", "BM_EncodeLogin/1",
                 "BM_ParseLoginReference/1", 1.0, "", ""});
    t.push_back({"reply 0x0106 with the log on at info (its lines are debug) vs the log off", "BM_ReplyLogShown/2",
                 "BM_ReplyLogOff", 1.1, "", ""});
    // The table path against what a script pays on the JSON path (C++ plus
    // cjson). Replies: the JSON path was measured at about 1.7x a
    // schema-driven binary protocol's decode of the same content, so half
    // of that decode is about 0.3x the JSON path.
    const char* replyCases[] = {"login reply 0x0106", "character list 0x0104", "bundle of 20 packets"};
    for (int i = 0; i < 3; ++i)
        t.push_back({std::string("script table from ") + replyCases[i] + " vs the JSON path",
                     "BM_TableReply/" + std::to_string(i), "BM_JsonReply/" + std::to_string(i), 0.3, "", ""});
    // Against cjson on LuaJIT in the same run, standing for the
    // schema-driven protocol (its decode is 0.71-0.76x of cjson.decode, its
    // encode 0.29 and 0.27 us where the JSON path takes about 1 and 1.7 us):
    // half its decode at info, 0.7x of it at the default level; its encode.
    const char* decodeCases[] = {"reply 0x0106", "reply 0x0104 (3 characters)", "bundle of 5 x 0106 + 5 x 0104"};
    for (int i = 0; i < 3; ++i) {
        const std::string c = std::to_string(i);
        t.push_back({std::string("NetTable.decode of ") + decodeCases[i] + ", log at info, vs cjson.decode of its text",
                     "BM_TableDecode/" + c + "/0", "BM_CjsonDecode/" + c, 0.36, "", ""});
        t.push_back({std::string("NetTable.decode of ") + decodeCases[i] +
                         ", log at its default level into a quiet sink, vs cjson.decode",
                     "BM_TableDecode/" + c + "/1", "BM_CjsonDecode/" + c, 0.5, "", ""});
        t.push_back({std::string("C++ decode of ") + decodeCases[i] + ", log at debug into a quiet sink, vs log off",
                     "BM_CppDecode/" + c + "/1", "BM_CppDecode/" + c + "/0", 1.25, "", ""});
    }
    const std::pair<const char*, double> encodeLimits[] = {{"0", 0.3}, {"1", 0.16}};
    for (const auto& k : encodeLimits)
        t.push_back({std::string("request kind ") + k.first + " from a script table vs cjson.encode and newBuffByJson",
                     std::string("BM_TableRequest/") + k.first, std::string("BM_JsonRequest/") + k.first, k.second,
                     "", ""});
    t.push_back({"request kind 43 (a list of 10 records) from a script table vs cjson.encode and newBuffByJson",
                 "BM_TableRequest/43", "BM_JsonRequest/43", 1.0, "", ""});
    t.push_back({"peak memory of a 1000-packet bundle vs its output text", "BM_ReplyPathPeakMemory/1000/iterations:20",
                 "", 2.0, "peak_bytes", "utf8_text_bytes"});
    t.push_back({"peak memory growth of a 50 MB update vs the package", "BM_UpdateInstall/50/iterations:3/real_time",
                 "", 0.1, "peak_rss_growth_bytes", "package_bytes"});
    // The 2D layer, beside references the render benchmark builds itself.
    const double spriteLimit = rasteriserThreads <= 1 ? 1.05 : 1.25;
    const std::string threads = std::to_string(rasteriserThreads) + " rasteriser thread" + (rasteriserThreads == 1 ? "" : "s");
    for (const char* side : {"1", "64"})
        for (const char* n : {"200", "1000", "5000", "20000"}) {
            const std::string args = std::string("/side:") + side + "/n:" + n + "/manual_time";
            // Frame about in one run (engine_ms and reference_ms), so that
            // both see the same load.
            t.push_back({std::string(n) + " sprites of " + side + "x" + side + " vs a minimal batched GL ES 2 renderer, " +
                             threads,
                         "BM_Sprites" + args, "", spriteLimit, "engine_ms", "reference_ms"});
        }
    t.push_back({"stroked label text change vs SDL_ttf rendering and uploading it", "BM_StrokedLabelChange",
                 "BM_StrokedLabelChangeSdlTtfReference", 1.5, "", ""});
    return t;
}

// Reads --rasteriser_threads=N (removing it) and sets Mesa's LP_NUM_THREADS
// before any GL context exists; without it, one thread.
int rasteriserThreads(int& argc, char** argv) {
    const char* flag = "--rasteriser_threads=";
    int threads = 1;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
            threads = std::max(1, std::atoi(argv[i] + std::strlen(flag)));
        else
            argv[out++] = argv[i];
    }
    argc = out;
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    return threads;
}

std::string outPath(int argc, char** argv) {
    const char* flag = "--benchmark_out=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return argv[i] + std::strlen(flag);
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string out = outPath(argc, argv);
    const int threads = rasteriserThreads(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    Json::Value table(Json::arrayValue);
    std::printf("\ntargets (ratio = measured / reference, CPU time; real time where the name says so)\n");
    for (const Target& t : targets(threads)) {
        auto m = reporter.results.find(t.measured);
        double value = 0, ref = 0;
        bool have = m != reporter.results.end();
        if (have && t.reference.empty()) {
            value = m->second.counters[t.counter];
            ref = m->second.counters[t.counterReference];
        } else if (have) {
            auto r = reporter.results.find(t.reference);
            have = r != reporter.results.end();
            if (have) {
                value = m->second.cpu;
                ref = r->second.cpu;
                // GL work runs on the rasteriser's threads too: compare real time.
                if (t.measured.find("/real_time") != std::string::npos) {
                    value = m->second.real;
                    ref = r->second.real;
                }
            }
        }
        Json::Value row;
        row["target"] = t.what;
        row["measured"] = t.measured + (t.counter.empty() ? "" : " " + t.counter);
        row["reference"] = t.reference.empty() ? t.counterReference : t.reference;
        row["limit"] = t.limit;
        if (!have || ref <= 0) {
            row["result"] = "not run";
            std::printf("  %-84s  not run\n", t.what.c_str());
        } else {
            const double ratio = value / ref;
            const bool pass = ratio <= t.limit;
            row["measured_value"] = value;
            row["reference_value"] = ref;
            row["ratio"] = ratio;
            row["result"] = pass ? "pass" : "miss";
            std::printf("  %-84s  %10.1f / %10.1f = %5.2f (<= %.2f) %s\n", t.what.c_str(), value, ref, ratio, t.limit,
                        pass ? "pass" : "miss");
        }
        table.append(row);
    }
    if (!out.empty()) {
        Json::Value doc;
        std::ifstream in(out);
        Json::CharReaderBuilder rb;
        std::string errors;
        if (in && Json::parseFromStream(rb, in, &doc, &errors)) {
            in.close();
            doc["targets"] = table;
            doc["rasteriser_threads"] = threads;
            Json::StreamWriterBuilder wb;
            std::ofstream(out) << Json::writeString(wb, doc) << "\n";
        }
    }
    return 0;
}
