// Parse throughput, lookup cost and tree memory of JsonDocument, side by side with
// nlohmann::json, RapidJSON and simdjson on the same files in the same run.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <simdjson.h>

#include "json/JsonDocument.h"

using namespace qingtong;

namespace {

// Every benchmark below is registered once for each of these files, which are read from the
// json-bench folder under QINGTONG_BENCH_DATA.
const char* const kFiles[] = {"twitter.json", "citm_catalog.json", "canada.json"};

// Reads each file at most once and keeps its text in a static list searched by name, so setup does
// not repeat the disk read and the timed loops never touch the disk.
const std::string& fileText(const std::string& name)
{
    static std::vector<std::pair<std::string, std::string>> cache;
    for (auto& [n, t] : cache)
        if (n == name)
            return t;
    std::ifstream in(std::string(QINGTONG_BENCH_DATA) + "/json-bench/" + name, std::ios::binary);
    cache.emplace_back(name, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    return cache.back().second;
}

// Turns the UTF-8 text into wide text with JsonDocument's own decoding: nlohmann dumps the whole
// file as one escaped JSON string, and that string's value is read back as wide text.
WideText widened(const std::string& utf8)
{
    JsonDocument doc;
    doc.parseUtf8(nlohmann::json(utf8).dump());
    return doc.getTextW(u"");
}

// A fresh document is built in every iteration, so building the tree is timed together with the
// scan.
void parseUtf8(benchmark::State& state, const std::string& name)
{
    const std::string& text = fileText(name);
    for (auto _ : state) {
        JsonDocument doc;
        bool ok = doc.parseUtf8(text);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parseW(benchmark::State& state, const std::string& name)
{
    const std::string& text = fileText(name);
    // The widening is done before the loop, so only parseW is timed.
    WideText wide = widened(text);
    for (auto _ : state) {
        JsonDocument doc;
        bool ok = doc.parseW(wide);
        benchmark::DoNotOptimize(ok);
    }
    // Throughput is counted in UTF-8 bytes rather than wide characters, so this figure compares
    // directly with the other parsers on the same file.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parseNlohmann(benchmark::State& state, const std::string& name)
{
    const std::string& text = fileText(name);
    for (auto _ : state) {
        // A fresh nlohmann tree is built each iteration, matching the qingtong loops.
        nlohmann::json doc = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parseRapid(benchmark::State& state, const std::string& name)
{
    const std::string& text = fileText(name);
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(doc.HasParseError());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parseSimd(benchmark::State& state, const std::string& name)
{
    const std::string& text = fileText(name);
    // simdjson needs padded input, so the padded copy is made once outside the loop; the parser is
    // also reused, so its buffers are allocated once rather than per iteration as in the other
    // parse loops.
    simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        auto error = parser.parse(padded).get(doc);
        benchmark::DoNotOptimize(error);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Every leaf of a document as a JsonDocument path and as a JSON pointer.
struct Leaves {
    std::vector<std::string> paths;
    std::vector<std::string> pointers;
};

// Walks the nlohmann tree and records two addresses for every scalar leaf. Object keys are joined
// with dots and get a backslash before . [ ] and \. Array indexes are written as [i]. The pointer
// side escapes ~ as ~0 and / as ~1. Example: key "a.b" holding [7] gives the path a\.b[0] and the
// pointer /a.b/0. Empty objects and arrays add no leaf.
void collect(const nlohmann::json& node, const std::string& path, const std::string& pointer, Leaves& out)
{
    if (node.is_object()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            std::string key;
            for (char c : it.key()) {
                if (c == '.' || c == '[' || c == ']' || c == '\\')
                    key += '\\';
                key += c;
            }
            std::string escaped;
            // Each character is replaced on its own, so the ~ in ~1 is never escaped a second
            // time.
            for (char c : it.key())
                escaped += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
            // Keys at the root get no leading dot, while every pointer segment starts with a
            // slash.
            collect(it.value(), path + (path.empty() ? "" : ".") + key, pointer + "/" + escaped, out);
        }
    } else if (node.is_array()) {
        for (std::size_t i = 0; i < node.size(); ++i)
            collect(node[i], path + "[" + std::to_string(i) + "]", pointer + "/" + std::to_string(i), out);
    } else {
        out.paths.push_back(path);
        out.pointers.push_back(pointer);
    }
}

// Cached the same way as fileText, so the leaf lists are built once per file and never inside a
// timed loop.
const Leaves& leavesOf(const std::string& name)
{
    static std::vector<std::pair<std::string, Leaves>> cache;
    for (auto& [n, l] : cache)
        if (n == name)
            return l;
    Leaves leaves;
    collect(nlohmann::json::parse(fileText(name)), "", "", leaves);
    cache.emplace_back(name, std::move(leaves));
    return cache.back().second;
}

// Each iteration looks up every leaf once. Items processed therefore counts single lookups.
void lookupOurs(benchmark::State& state, const std::string& name)
{
    JsonDocument doc;
    doc.parseUtf8(fileText(name));
    const Leaves& leaves = leavesOf(name);
    for (auto _ : state)
        for (const std::string& path : leaves.paths)
            benchmark::DoNotOptimize(doc.getText(path));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * leaves.paths.size()));
}

void lookupNlohmann(benchmark::State& state, const std::string& name)
{
    nlohmann::json doc = nlohmann::json::parse(fileText(name));
    const Leaves& leaves = leavesOf(name);
    for (auto _ : state)
        for (std::size_t i = 0; i < leaves.pointers.size(); ++i)
            benchmark::DoNotOptimize(&doc.at(nlohmann::json::json_pointer(leaves.pointers[i])));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * leaves.paths.size()));
}

void lookupRapid(benchmark::State& state, const std::string& name)
{
    const std::string& text = fileText(name);
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    const Leaves& leaves = leavesOf(name);
    for (auto _ : state)
        for (const std::string& p : leaves.pointers)
            benchmark::DoNotOptimize(rapidjson::Pointer(p.c_str(), p.size()).Get(doc));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * leaves.paths.size()));
}

void lookupSimd(benchmark::State& state, const std::string& name)
{
    simdjson::padded_string padded(fileText(name));
    simdjson::dom::parser parser;
    simdjson::dom::element doc = parser.parse(padded);
    const Leaves& leaves = leavesOf(name);
    for (auto _ : state)
        for (const std::string& p : leaves.pointers)
            benchmark::DoNotOptimize(doc.at_pointer(p).error());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * leaves.paths.size()));
}

// Bytes the finished tree holds per byte of input.
void memory(benchmark::State& state, const std::string& name)
{
    const std::string& text = fileText(name);
    double ours = 0;
    double rapid = 0;
    for (auto _ : state) {
        JsonDocument doc;
        doc.parseUtf8(text);
        ours = static_cast<double>(doc.reservedBytes());
        rapidjson::Document peer;
        peer.Parse(text.c_str(), text.size());
        rapid = static_cast<double>(peer.GetAllocator().Capacity());
    }
    state.counters["ours_per_byte"] = ours / static_cast<double>(text.size());
    state.counters["rapidjson_per_byte"] = rapid / static_cast<double>(text.size());
    state.counters["ratio"] = ours / rapid;
}

void registerAll()
{
    for (const char* file : kFiles) {
        std::string name = file;
        // Each name is bound by value into its benchmark, and every timed run lasts at least half
        // a second.
        benchmark::RegisterBenchmark(("parse/qingtong_utf8/" + name).c_str(), parseUtf8, name)->MinTime(0.5);
        benchmark::RegisterBenchmark(("parse/qingtong_w/" + name).c_str(), parseW, name)->MinTime(0.5);
        benchmark::RegisterBenchmark(("parse/nlohmann/" + name).c_str(), parseNlohmann, name)->MinTime(0.5);
        benchmark::RegisterBenchmark(("parse/rapidjson/" + name).c_str(), parseRapid, name)->MinTime(0.5);
        benchmark::RegisterBenchmark(("parse/simdjson/" + name).c_str(), parseSimd, name)->MinTime(0.5);
    }
    for (const char* file : kFiles) {
        std::string name = file;
        benchmark::RegisterBenchmark(("lookup/qingtong_getText/" + name).c_str(), lookupOurs, name)->MinTime(0.5);
        benchmark::RegisterBenchmark(("lookup/nlohmann_pointer/" + name).c_str(), lookupNlohmann, name)->MinTime(0.5);
        benchmark::RegisterBenchmark(("lookup/rapidjson_pointer/" + name).c_str(), lookupRapid, name)->MinTime(0.5);
        benchmark::RegisterBenchmark(("lookup/simdjson_pointer/" + name).c_str(), lookupSimd, name)->MinTime(0.5);
    }
    // A single iteration is enough for the memory counters, because the tree size does not change
    // between runs.
    for (const char* file : kFiles)
        benchmark::RegisterBenchmark(("memory/" + std::string(file)).c_str(), memory, std::string(file))->Iterations(1);
}

} // namespace

int main(int argc, char** argv)
{
    // Registration must come before Initialize and RunSpecifiedBenchmarks, so that command-line
    // filters can pick among the benchmarks registered here.
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
