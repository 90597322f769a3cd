// Quantiles of measured times, shared by the benchmarks with and without Qt.
#pragma once

#include <vector>

namespace bench {

// The p-quantile (0..1) of the values, nearest rank; 0 for none.
double Percentile(std::vector<double> values, double p);

}  // namespace bench
