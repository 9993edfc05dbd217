// Cost of each register primitive against a bare request with the same
// record on the simulator, measured in one run; prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "DQ76180B.h"
#include "card_record.h"
#include "sim_control.h"

namespace {

using dq76180b::CardRecord;
namespace cmd = dq76180b::cmd;

int bare_fd = -1;
CardRecord bare_record{};

void bare_request(benchmark::State &state, unsigned long command) {
    for (auto _ : state) {
        CardRecord record = bare_record;
        benchmark::DoNotOptimize(ioctl(bare_fd, command, &record));
        benchmark::DoNotOptimize(record);
    }
}

void BM_bare_WriteByte(benchmark::State &state) { bare_request(state, cmd::kByteWrite); }
void BM_bare_WriteWord(benchmark::State &state) { bare_request(state, cmd::kWordWrite); }
void BM_bare_ReadByte(benchmark::State &state) { bare_request(state, cmd::kByteRead); }
void BM_bare_ReadWord(benchmark::State &state) { bare_request(state, cmd::kWordRead); }

void BM_library_WriteByte(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(DQ76180B_WriteByte(0, 1, 2, 0x5a));
}
void BM_library_WriteWord(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(DQ76180B_WriteWord(0, 1, 2, 0x5a5a));
}
void BM_library_ReadByte(benchmark::State &state) {
    unsigned char value = 0;
    for (auto _ : state) benchmark::DoNotOptimize(DQ76180B_ReadByte(0, 1, 2, &value));
}
void BM_library_ReadWord(benchmark::State &state) {
    unsigned short value = 0;
    for (auto _ : state) benchmark::DoNotOptimize(DQ76180B_ReadWord(0, 1, 2, &value));
}

// Interleaved so that both sides of each ratio see the same machine state.
BENCHMARK(BM_bare_WriteByte)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_library_WriteByte)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_bare_WriteWord)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_library_WriteWord)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_bare_ReadByte)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_library_ReadByte)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_bare_ReadWord)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_library_ReadWord)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the median time of every benchmark and prints library/bare ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.aggregate_name == "median") medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nlibrary primitive / bare request (median, same run):\n");
        for (const char *name : {"WriteByte", "WriteWord", "ReadByte", "ReadWord"}) {
            const double bare = medians_[std::string("BM_bare_") + name];
            const double library = medians_[std::string("BM_library_") + name];
            if (bare > 0) std::printf("  %-10s %.3f (target <= 1.10)\n", name, library / bare);
        }
    }

private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char **argv) {
    dqsim::reset();
    dqsim::set_logging(false);
    if (DQ76180B_initial() != 0) return 1;
    bare_fd = open("/dev/DQ76180B", O_RDWR);
    bare_record.card_number = 0;
    bare_record.base_address = dqsim::default_base_address(0);
    bare_record.tc_address = dqsim::default_tc_address(0);
    bare_record.reg_offset = 2;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    close(bare_fd);
    return DQ76180B_close();
}
