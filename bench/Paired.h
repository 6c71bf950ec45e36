// The program's work timed beside its raw limit in the same run: each
// iteration runs both, in an order that flips every iteration, so that load
// from elsewhere and warm caches fall on both sides alike. The reported time
// is the program's; the counters give both medians and their ratio:
//   ms, raw_ms      medians of wall time per run
//   x_raw           ratio of the wall-time medians (the figure to judge)
//   x_raw_cpu       ratio of the medians of this thread's CPU time
// Register such benchmarks with ->UseManualTime().
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <time.h>
#include <type_traits>
#include <vector>

namespace bench
{

inline double NowNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// A stopwatch of wall and thread CPU time that a side can pause around work
// that is not part of what it measures (restoring files, building input).
class Lap
{
public:
    void Start()
    {
        wallAt_ = NowNs(CLOCK_MONOTONIC);
        cpuAt_ = NowNs(CLOCK_THREAD_CPUTIME_ID);
        running_ = true;
    }
    void Pause()
    {
        if (!running_)
            return;
        Wall += NowNs(CLOCK_MONOTONIC) - wallAt_;
        Cpu += NowNs(CLOCK_THREAD_CPUTIME_ID) - cpuAt_;
        running_ = false;
    }
    void Resume()
    {
        if (!running_)
            Start();
    }

    double Wall = 0; // nanoseconds
    double Cpu = 0;

private:
    double wallAt_ = 0, cpuAt_ = 0;
    bool running_ = false;
};

// The value at quantile q (0.5: the median) of samples; sorts them.
inline double Quantile(std::vector<double> &samples, double q)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const size_t at = std::min(samples.size() - 1, size_t(double(samples.size() - 1) * q + 0.5));
    return samples[at];
}

class Paired
{
public:
    explicit Paired(benchmark::State &state) : state_(state) {}

    // One iteration: ours and raw are callables taking a Lap & (or nothing).
    template <class Ours, class Raw> void Round(Ours &&ours, Raw &&raw)
    {
        Lap o, r;
        if (round_++ % 2 == 0) {
            run(ours, o);
            run(raw, r);
        } else {
            run(raw, r);
            run(ours, o);
        }
        Add(o, r);
    }

    // For a side timed by its caller.
    void Add(const Lap &ours, const Lap &raw)
    {
        oursWall_.push_back(ours.Wall);
        oursCpu_.push_back(ours.Cpu);
        rawWall_.push_back(raw.Wall);
        rawCpu_.push_back(raw.Cpu);
        state_.SetIterationTime(ours.Wall / 1e9);
    }

    // Sets the counters; q other than 0.5 compares that quantile instead.
    // cpu is false when the raw runs in a child process, whose CPU time this
    // thread's clock does not see.
    void Report(double q = 0.5, bool cpu = true)
    {
        if (oursWall_.empty())
            return;
        const double ow = Quantile(oursWall_, q), rw = Quantile(rawWall_, q);
        const double oc = Quantile(oursCpu_, q), rc = Quantile(rawCpu_, q);
        state_.counters["ms"] = ow / 1e6;
        state_.counters["raw_ms"] = rw / 1e6;
        state_.counters["x_raw"] = rw > 0 ? ow / rw : 0;
        if (cpu)
            state_.counters["x_raw_cpu"] = rc > 0 ? oc / rc : 0;
    }

private:
    template <class F> static void run(F &f, Lap &lap)
    {
        lap.Start();
        if constexpr (std::is_invocable_v<F &, Lap &>)
            f(lap);
        else
            f();
        lap.Pause();
    }

    benchmark::State &state_;
    std::vector<double> oursWall_, oursCpu_, rawWall_, rawCpu_;
    long round_ = 0;
};

// Runs the registered benchmarks with their repetitions interleaved in a
// random order (unless the command line says otherwise), so that the
// aggregates' medians of x_raw come from runs spread over the whole session.
inline void RunInterleaved(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    bool interleave = false, repetitions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        interleave |= a.rfind("--benchmark_enable_random_interleaving", 0) == 0;
        repetitions |= a.rfind("--benchmark_repetitions", 0) == 0;
    }
    static char interleaveFlag[] = "--benchmark_enable_random_interleaving=true";
    static char repetitionsFlag[] = "--benchmark_repetitions=3";
    if (!interleave)
        args.push_back(interleaveFlag);
    if (!repetitions)
        args.push_back(repetitionsFlag);
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

} // namespace bench
