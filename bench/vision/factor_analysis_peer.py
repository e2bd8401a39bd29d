#!/usr/bin/env python3
"""The peer of BM_FactorAnalyserEM10kShapes: scikit-learn's FactorAnalysis on
the data that vision_bench writes when ORVENNA_FA_PEER_DATA names a file
(136 x 10,000 little-endian doubles, row by row; one example per column).
Run on one thread, pinned like the benchmark, for example:
  OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 taskset -c 5 python3 factor_analysis_peer.py data.bin
Prints the median of the timed fits in milliseconds."""
import statistics
import sys
import time

import numpy as np
from sklearn.decomposition import FactorAnalysis

ROWS, COLS, FACTORS, ITERATIONS, REPEATS = 136, 10000, 10, 50, 5


def main():
    data = np.fromfile(sys.argv[1], dtype="<f8").reshape(ROWS, COLS).T.copy()
    for method in ("randomized", "lapack"):
        times = []
        for repeat in range(REPEATS + 1):
            fa = FactorAnalysis(n_components=FACTORS, max_iter=ITERATIONS, tol=0.0, svd_method=method,
                                random_state=0)
            start = time.perf_counter()
            fa.fit(data)
            if repeat > 0:  # the first fit warms up
                times.append((time.perf_counter() - start) * 1000.0)
        print("FactorAnalysis (%s): median %.1f ms over %d fits, %d iterations"
              % (method, statistics.median(times), len(times), fa.n_iter_))


if __name__ == "__main__":
    main()
