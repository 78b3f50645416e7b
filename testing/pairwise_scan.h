// The duplicate scan as the rules state it: every pair of entries compared,
// in order. Slow (half a million comparisons), and plainly right: the oracle
// that the program's one-pass scan is held to.
#ifndef TESTING_PAIRWISE_SCAN_H_
#define TESTING_PAIRWISE_SCAN_H_

#include "scan/report.h"

int remove_duplicates_pairwise(report& out);

#endif  // TESTING_PAIRWISE_SCAN_H_
