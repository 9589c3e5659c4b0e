// SPDX-License-Identifier: Apache-2.0
/* What the process timers share: a monotonic clock, medians, and the "A [args...] -- B [args...]"
 * split of their command line. Header only, so each timer still builds from one `cc` call. */
#ifndef PALAVOX_BENCH_TIMING_H
#define PALAVOX_BENCH_TIMING_H

#include <stdlib.h>
#include <string.h>
#include <time.h>

static double nowSeconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int compareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Sorts `values` in place. */
static double median(double* values, int count) {
    qsort(values, (size_t)count, sizeof *values, compareDoubles);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

/* Cuts argv[first...] at its "--" into two commands: A is argv + first, and B, returned, starts
 * after the "--" (which becomes A's terminating NULL). NULL when there is no "--" or no B. */
static char** secondCommand(char** argv, int argc, int first) {
    for (int i = first; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            argv[i] = NULL;
            return argv[i + 1] != NULL ? argv + i + 1 : NULL;
        }
    }
    return NULL;
}

#endif
