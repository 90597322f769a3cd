/*
 * Picks a nearest-rank quantile: sorts its copy of the values, then rounds p*(n-1) to an index, so
 * p=0.5 over four values gives index 2.
 */
#include "bench/common/Percentile.h"

#include <algorithm>
#include <cstddef>

namespace bench {

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace bench
