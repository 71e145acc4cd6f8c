// Register descriptions: parse and layout of a generated description beside
// bare expat on the same text, and the decode of an embedded database with the
// xz decoder passes it makes. Run: build/bench/tzo_parse_bench (or scripts/bench.sh).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <expat.h>
#include <lzma.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "tools_layouts/tzo_databases.h"
#include "tzo_parser/tzo.h"

// Every xz decoder the product sets up passes through here and is counted.
static unsigned long g_decoderPasses = 0;
extern "C" lzma_ret lzma_stream_decoder(lzma_stream* strm, uint64_t memlimit, uint32_t flags)
{
    using Fn = lzma_ret (*)(lzma_stream*, uint64_t, uint32_t);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "lzma_stream_decoder"));
    ++g_decoderPasses;
    return real(strm, memlimit, flags);
}

namespace {

constexpr int kBlocks = 64;     // register blocks under the root
constexpr int kRegisters = 32;  // registers per block, each of four fields

// A description of kBlocks blocks of kRegisters 32-bit registers, with arrays.
std::string generatedDescription()
{
    std::string t =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NodesDefinition version=\"2\">\n"
        "  <config field_mand=\"name;size;offset\"/>\n";
    char line[256];
    std::snprintf(line, sizeof line, "  <node name=\"root\" size=\"0x%x.0\">\n", kBlocks * kRegisters * 4);
    t += line;
    for (int b = 0; b < kBlocks; ++b) {
        std::snprintf(line, sizeof line,
                      "    <field name=\"block%d\" offset=\"0x%x.0\" size=\"0x%x.0\" subnode=\"block%d\"/>\n", b,
                      b * kRegisters * 4, kRegisters * 4, b);
        t += line;
    }
    t += "  </node>\n";
    for (int b = 0; b < kBlocks; ++b) {
        std::snprintf(line, sizeof line, "  <node name=\"block%d\" size=\"0x%x.0\" descr=\"block %d\">\n", b,
                      kRegisters * 4, b);
        t += line;
        for (int r = 0; r < kRegisters; ++r) {
            std::snprintf(line, sizeof line,
                          "    <field name=\"reg%d\" offset=\"0x%x.0\" size=\"0x4.0\" subnode=\"reg32\" "
                          "descr=\"register %d\"/>\n",
                          r, r * 4, r);
            t += line;
        }
        t += "  </node>\n";
    }
    t += "  <node name=\"reg32\" size=\"0x4.0\">\n"
         "    <field name=\"low\" offset=\"0x0.0\" size=\"0x0.8\"/>\n"
         "    <field name=\"bytes\" offset=\"0x0.8\" size=\"0x0.16\" low_bound=\"0\" high_bound=\"1\"/>\n"
         "    <field name=\"high\" offset=\"0x0.24\" size=\"0x0.8\" descr=\"top byte\"/>\n"
         "  </node>\n</NodesDefinition>\n";
    return t;
}

const std::string& text()
{
    static const std::string t = generatedDescription();
    return t;
}

// The peer: expat over the same text, with handlers that touch every attribute.
void XMLCALL onStart(void* count, const XML_Char*, const XML_Char** attrs)
{
    for (; *attrs; attrs += 2)
        ++*static_cast<unsigned long*>(count);
}
void XMLCALL onEnd(void*, const XML_Char*) {}

double bareExpatSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    XML_Parser p = XML_ParserCreate(nullptr);
    unsigned long attributes = 0;
    XML_SetUserData(p, &attributes);
    XML_SetElementHandler(p, onStart, onEnd);
    const bool ok = XML_Parse(p, text().data(), int(text().size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    benchmark::DoNotOptimize(attributes);
    return ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1;
}

void BM_TzoParseAndLayout(benchmark::State& state)
{
    double product = 0, peer = 0;
    size_t leaves = 0;
    for (auto _ : state) {
        // The whole life of a project as a dump has it: load, layout, use, and
        // the teardown of both (the peer frees its parser too).
        const auto start = std::chrono::steady_clock::now();
        auto tzo = std::make_unique<Tzo>();
        if (!tzo->loadFromString(text().c_str(), false, nullptr, false, false)) {
            state.SkipWithError(tzo->getLastError().c_str());
            return;
        }
        std::unique_ptr<TzoInstance> root(tzo->createLayout("root", false, nullptr, -1, false, false));
        if (!root) {
            state.SkipWithError(tzo->getLastError().c_str());
            return;
        }
        const auto used = std::chrono::steady_clock::now();
        leaves = root->getLeafFields().size();
        const auto teardown = std::chrono::steady_clock::now();
        root.reset();
        tzo.reset();
        const auto end = std::chrono::steady_clock::now();
        const double t = std::chrono::duration<double>((used - start) + (end - teardown)).count();
        const double bare = bareExpatSeconds();
        if (bare < 0) {
            state.SkipWithError("expat refused the text");
            return;
        }
        product += t;
        peer += bare;
        state.SetIterationTime(t);
    }
    state.counters["text_KiB"] = double(text().size()) / 1024;
    state.counters["leaf_fields"] = double(leaves);
    state.counters["bare_expat_ms"] = peer / double(state.iterations()) * 1e3;
    state.counters["over_bare_expat"] = product / peer;
}
BENCHMARK(BM_TzoParseAndLayout)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EmbeddedDatabaseDecode(benchmark::State& state)
{
    const unsigned long before = g_decoderPasses;
    for (auto _ : state) {
        char* text = get_tzo_str_by_dev_id(DeviceArvexa4);
        if (!text) {
            state.SkipWithError("the Arvexa4 database did not decode");
            return;
        }
        benchmark::DoNotOptimize(text);
        free(text);
    }
    state.counters["xz_passes_per_decode"] = double(g_decoderPasses - before) / double(state.iterations());
}
BENCHMARK(BM_EmbeddedDatabaseDecode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
