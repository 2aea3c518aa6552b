#pragma once

// A small registry of figures. Most figures are ratios against a reference
// measured in the same run; a few are absolute (the README names them). The
// program prints "BENCH <name> <value>" per figure.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace lorikeet::bench
{

struct Figure
{
    std::string name;
    std::function<void (std::function<void (const std::string&, double)> report)> run;
};

std::vector<Figure>& figures();

struct Register
{
    Register (std::string name, std::function<void (std::function<void (const std::string&, double)>)> run)
    {
        figures().push_back ({ std::move (name), std::move (run) });
    }
};

/** Seconds taken by the fastest of `repeats` runs of f (after one warm-up). */
template <typename F>
double bestSeconds (int repeats, F&& f)
{
    f();
    double best = 1.0e30;
    for (int i = 0; i < repeats; ++i)
    {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min (best, std::chrono::duration<double> (t1 - t0).count());
    }
    return best;
}

/** Seconds taken by the fastest of `repeats` runs of f, with no warm-up (for
    work that is long and does its own warming, such as whole files). */
template <typename F>
double fastestOf (int repeats, F&& f)
{
    double best = 1.0e30;
    for (int i = 0; i < repeats; ++i)
    {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

/** Keeps the optimiser from throwing away a result. */
template <typename T>
inline void keep (const T& value)
{
    asm volatile("" : : "g"(&value) : "memory");
}

} // namespace lorikeet::bench

#define LK_BENCH_CONCAT2(a, b) a##b
#define LK_BENCH_CONCAT(a, b) LK_BENCH_CONCAT2 (a, b)
/** LK_BENCH("group", [] (auto report) { ...; report ("group.figure", value); }); */
#define LK_BENCH(group, ...)                                                                                           \
    static ::lorikeet::bench::Register LK_BENCH_CONCAT (lkBench_, __LINE__) (group, __VA_ARGS__)
