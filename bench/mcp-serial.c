// SPDX-License-Identifier: Apache-2.0
/* Serial round trips to a line-based JSON-RPC server over pipes: one request, wait for its reply
 * line, then the next. `cat` under the same harness shows the harness's own floor.
 *   mcp-serial rate N METHOD CMD [args...]
 *       sends "initialize" and reads its reply, then N requests of METHOD one at a time;
 *       prints the round trips per second of those N.
 *   mcp-serial start RUNS A [args...] -- B [args...]
 *       runs A and B in turn RUNS times: the time from starting the process to the first line it
 *       writes after it is sent "initialize" (or to its end, for a program that writes nothing);
 *       prints "<median A ms> <median B ms> <median of the per-pair ratios A/B>". */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "timing.h"

extern char** environ;

static const char initializeRequest[] =
    "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
    "\"capabilities\":{},\"clientInfo\":{\"name\":\"mcp-serial\",\"version\":\"1\"}}}\n";

struct Child {
    pid_t pid;
    int in;  /* the child's standard input */
    int out; /* the child's standard output */
    char buffer[1 << 16];
    size_t start, end;
};

static int startChild(struct Child* child, char** argv) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    int spawned = posix_spawnp(&child->pid, argv[0], &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    if (spawned != 0) return -1;
    child->in = toChild[1];
    child->out = fromChild[0];
    child->start = child->end = 0;
    return 0;
}

static int writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written <= 0) return -1;
        data += written;
        length -= (size_t)written;
    }
    return 0;
}

/* Skips one line of output; 0 when one was read, 1 at the end of output, -1 on failure. */
static int skipLine(struct Child* child) {
    for (;;) {
        char* newline = memchr(child->buffer + child->start, '\n', child->end - child->start);
        if (newline != NULL) {
            child->start = (size_t)(newline - child->buffer) + 1;
            return 0;
        }
        child->start = child->end = 0; /* the part without a line feed is not needed */
        ssize_t count = read(child->out, child->buffer, sizeof child->buffer);
        if (count == 0) return 1;
        if (count < 0) return -1;
        child->end = (size_t)count;
    }
}

static int endChild(struct Child* child) {
    close(child->in);
    close(child->out);
    int status = 0;
    waitpid(child->pid, &status, 0);
    return status;
}

static double startTime(char** argv) {
    struct Child child;
    const double start = nowSeconds();
    if (startChild(&child, argv) != 0) return -1;
    if (writeAll(child.in, initializeRequest, sizeof initializeRequest - 1) != 0) {
        /* a program that reads nothing may be gone already */
    }
    if (skipLine(&child) < 0) return -1;
    const double elapsed = nowSeconds() - start;
    endChild(&child);
    return elapsed;
}

static int rate(long count, const char* method, char** argv) {
    struct Child child;
    if (startChild(&child, argv) != 0) return 1;
    if (writeAll(child.in, initializeRequest, sizeof initializeRequest - 1) != 0 || skipLine(&child) != 0) {
        fprintf(stderr, "mcp-serial: %s did not answer initialize\n", argv[0]);
        return 1;
    }
    char request[512];
    const double start = nowSeconds();
    for (long i = 1; i <= count; ++i) {
        int length =
            snprintf(request, sizeof request, "{\"jsonrpc\":\"2.0\",\"id\":%ld,\"method\":\"%s\"}\n", i, method);
        if (writeAll(child.in, request, (size_t)length) != 0 || skipLine(&child) != 0) {
            fprintf(stderr, "mcp-serial: %s stopped answering after %ld requests\n", argv[0], i - 1);
            return 1;
        }
    }
    const double elapsed = nowSeconds() - start;
    endChild(&child);
    printf("%.0f\n", (double)count / elapsed);
    return 0;
}

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc >= 5 && strcmp(argv[1], "rate") == 0) return rate(atol(argv[2]), argv[3], argv + 4);
    if (argc >= 6 && strcmp(argv[1], "start") == 0) {
        const int runs = atoi(argv[2]);
        char** a = argv + 3;
        char** b = secondCommand(argv, argc, 3);
        if (runs < 1 || b == NULL) return 64;
        double* timeA = calloc((size_t)runs, sizeof(double));
        double* timeB = calloc((size_t)runs, sizeof(double));
        double* ratios = calloc((size_t)runs, sizeof(double));
        startTime(a);
        startTime(b);
        for (int i = 0; i < runs; ++i) {
            timeA[i] = startTime(a);
            timeB[i] = startTime(b);
            if (timeA[i] <= 0 || timeB[i] <= 0) {
                fprintf(stderr, "mcp-serial: a start failed\n");
                return 1;
            }
            ratios[i] = timeA[i] / timeB[i];
        }
        printf("%.3f %.3f %.2f\n", median(timeA, runs) * 1000, median(timeB, runs) * 1000, median(ratios, runs));
        return 0;
    }
    fprintf(stderr, "usage: mcp-serial rate N METHOD CMD [args...] | mcp-serial start RUNS A... -- B...\n");
    return 64;
}
