#pragma once
// Two readings of one line set side by side: the fewest insertions, deletions
// and substitutions that turn one into the other.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace localocr {

// One step of an alignment: a[i] against b[j] (the same or not) when both
// are in it; else a[i] alone, b holding `j` characters before the place, or
// b[j] alone, a holding `i` before it.
struct AlignedStep {
    std::size_t i, j;
    bool inA, inB;
};

// The steps aligning `a` with `b` (sequences of comparable elements), in
// order; of equally short alignments, the one that pairs characters latest.
template <class A, class B>
std::vector<AlignedStep> alignment(const A &a, const B &b)
{
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j)
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::vector<AlignedStep> steps;
    for (std::size_t i = n, j = m; i > 0 || j > 0;) {
        if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)) {
            steps.push_back({--i, --j, true, true});
        } else if (j > 0 && d[i][j] == d[i][j - 1] + 1) {
            steps.push_back({i, --j, false, true});
        } else {
            steps.push_back({--i, j, true, false});
        }
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
}

} // namespace localocr
