// vexlo-bench-conversion: the cost of one FormatParamValue and one ParseParamValue call,
// beside the C library's own "%.2f" formatting and strtod as the floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ParamTables.h"
#include "ValueConversion.h"

namespace vexlo {
namespace {

// Enough cases that the branch predictor does not learn one row's path.
constexpr size_t kCaseCount = 256;

struct Case {
    const ParamDef* row;
    uint8_t byte2;
    uint8_t byte3;
    std::string text;  // what FormatParamValue makes of the two bytes: the input of a parse
};

// Every selector row in turn, with raw values spread over the byte range.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = [] {
        std::vector<const ParamDef*> rows;
        for (const ParamDef& row : EepromParamTable) {
            if (IsSelectorRow(row)) {
                rows.push_back(&row);
            }
        }
        std::vector<Case> made;
        for (size_t i = 0; i < kCaseCount; ++i) {
            const ParamDef* row = rows[i % rows.size()];
            const auto b2 = static_cast<uint8_t>(row->size == 2 ? (i * 37) % 4 : 0);
            const auto b3 = static_cast<uint8_t>((i * 101) % 256);
            made.push_back(Case{row, b2, b3, FormatParamValue(*row, b2, b3)});
        }
        return made;
    }();
    return cases;
}

void BM_FormatParamValue(benchmark::State& state) {
    const std::vector<Case>& cases = Cases();
    size_t i = 0;
    for (auto _ : state) {
        const Case& c = cases[i++ % kCaseCount];
        std::string text = FormatParamValue(*c.row, c.byte2, c.byte3);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_FormatParamValue);

void BM_ParseParamValue(benchmark::State& state) {
    const std::vector<Case>& cases = Cases();
    size_t i = 0;
    for (auto _ : state) {
        const Case& c = cases[i++ % kCaseCount];
        auto raw = ParseParamValue(*c.row, c.text);
        benchmark::DoNotOptimize(raw);
    }
}
BENCHMARK(BM_ParseParamValue);

// The floor of a format: the product narrowed to float and printed with two decimals into a
// new string, as the simplest formatter of a decimal value would.
void BM_FloorSnprintf(benchmark::State& state) {
    const std::vector<Case>& cases = Cases();
    size_t i = 0;
    for (auto _ : state) {
        const Case& c = cases[i++ % kCaseCount];
        const auto value = static_cast<float>((c.byte2 * 256 + c.byte3) * c.row->scale);
        char buffer[32];
        const int n = std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
        std::string text(buffer, static_cast<size_t>(n));
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_FloorSnprintf);

// The floor of a parse: strtod over the same texts.
void BM_FloorStrtod(benchmark::State& state) {
    const std::vector<Case>& cases = Cases();
    size_t i = 0;
    for (auto _ : state) {
        const Case& c = cases[i++ % kCaseCount];
        char* end = nullptr;
        double value = std::strtod(c.text.c_str(), &end);
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(end);
    }
}
BENCHMARK(BM_FloorStrtod);

}  // namespace
}  // namespace vexlo

BENCHMARK_MAIN();
