// SPDX-License-Identifier: Apache-2.0
/* Times two commands as whole processes, run in turn (A B A B ...) so that a machine whose speed
 * drifts affects both alike. Output goes to /dev/null. Prints one line:
 *   <median A ms> <median B ms> <median of the per-pair ratios A/B> <peak RSS A KiB> <peak RSS B KiB>
 * where the peaks are the medians of each run's maximum resident set size.
 * Usage: proctime RUNS A [args...] -- B [args...]
 * Exits 1 when a run fails (the failing command is named on standard error). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "timing.h"

extern char** environ;

/* Wall seconds of one run and its peak resident set in KiB; -1 seconds when it fails. */
static double runOnce(char** argv, long* peakKiB) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const double start = nowSeconds();
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) return -1;
    const double elapsed = nowSeconds() - start;
    *peakKiB = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return elapsed;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: proctime RUNS A [args...] -- B [args...]\n");
        return 64;
    }
    const int runs = atoi(argv[1]);
    char** a = argv + 2;
    char** b = secondCommand(argv, argc, 2);
    if (runs < 1 || b == NULL) {
        fprintf(stderr, "usage: proctime RUNS A [args...] -- B [args...]\n");
        return 64;
    }
    double* timeA = calloc((size_t)runs, sizeof(double));
    double* timeB = calloc((size_t)runs, sizeof(double));
    double* ratios = calloc((size_t)runs, sizeof(double));
    double* peakA = calloc((size_t)runs, sizeof(double));
    double* peakB = calloc((size_t)runs, sizeof(double));
    long peak = 0;
    /* One warm-up each: page cache and dynamic loader caches. */
    runOnce(a, &peak);
    runOnce(b, &peak);
    for (int i = 0; i < runs; ++i) {
        timeA[i] = runOnce(a, &peak);
        peakA[i] = (double)peak;
        if (timeA[i] < 0) {
            fprintf(stderr, "proctime: %s failed\n", a[0]);
            return 1;
        }
        timeB[i] = runOnce(b, &peak);
        peakB[i] = (double)peak;
        if (timeB[i] < 0) {
            fprintf(stderr, "proctime: %s failed\n", b[0]);
            return 1;
        }
        ratios[i] = timeA[i] / timeB[i];
    }
    printf("%.3f %.3f %.2f %.0f %.0f\n", median(timeA, runs) * 1000, median(timeB, runs) * 1000, median(ratios, runs),
           median(peakA, runs), median(peakB, runs));
    return 0;
}
