#include "Bench.h"

#include <cstdio>
#include <cstring>

namespace lorikeet::bench
{
std::vector<Figure>& figures()
{
    static std::vector<Figure> all;
    return all;
}
} // namespace lorikeet::bench

// Usage: lorikeet_bench [filter]  (runs the groups whose name contains the filter,
// and prints only figures whose name contains it)
int main (int argc, char** argv)
{
    const std::string filter = argc > 1 ? argv[1] : "";
    for (auto& figure : lorikeet::bench::figures())
    {
        bool any = filter.empty() || figure.name.find (filter) != std::string::npos || filter.find (figure.name) == 0;
        if (! any)
            continue;
        figure.run (
            [&] (const std::string& name, double value)
            {
                if (filter.empty() || name.find (filter) != std::string::npos
                    || figure.name.find (filter) != std::string::npos)
                {
                    std::printf ("BENCH %s %.4f\n", name.c_str(), value);
                    std::fflush (stdout);
                }
            });
    }
    return 0;
}
