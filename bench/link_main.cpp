// vexlo-bench-link: line use and port scan against the simulated controller.
//   vexlo-bench-link line [READ_SECONDS [WRITE_SECONDS [FULL_READS]]]
//   vexlo-bench-link scan [SILENT_RUNS [MISSING_RUNS]]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "LinkBench.h"

namespace {

// A missing argument gives the fallback; one given is raised to at least 1, so "0" or a
// non-number, which atoi reads as 0, becomes 1. RunLineUse relies on this: with no full reads its
// median would index an empty vector.
int Arg(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::max(1, std::atoi(argv[index])) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "line") {
        return vexlo::bench::RunLineUse(std::chrono::seconds(Arg(argc, argv, 2, 10)),
                                        std::chrono::seconds(Arg(argc, argv, 3, 5)),
                                        Arg(argc, argv, 4, 3));
    }
    if (what == "scan") {
        return vexlo::bench::RunScan(Arg(argc, argv, 2, 3), Arg(argc, argv, 3, 200));
    }
    // Reached with no mode or an unknown one; status 2 keeps this apart from the 1 that RunLineUse
    // returns for a failed run.
    std::fprintf(stderr,
                 "usage: vexlo-bench-link line [READ_SECONDS [WRITE_SECONDS [FULL_READS]]]\n"
                 "       vexlo-bench-link scan [SILENT_RUNS [MISSING_RUNS]]\n");
    return 2;
}
