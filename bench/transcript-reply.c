// SPDX-License-Identifier: Apache-2.0
/* Writes a transcript reply of about BYTES bytes to standard output, shaped as the application
 * sends one: compact JSON, keys in byte order, each segment with an id, times in milliseconds, a
 * text of 40 to 160 bytes (some with "/", quotes or non-ASCII letters) and, mostly, a speaker.
 * Usage: transcript-reply BYTES */
#include <stdio.h>
#include <stdlib.h>

static const char* const words[] = {"the",     "release", "build",  "went",  "out",     "on",    "Friday",
                                    "and",     "crash",   "reports", "are",  "down",    "by",    "half",
                                    "Grüße",   "and/or",  "\\\"ok\\\"", "we",   "should", "ship", "it"};

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: transcript-reply BYTES\n");
        return 64;
    }
    const long long target = atoll(argv[1]);
    const int wordCount = (int)(sizeof words / sizeof *words);
    /* Enough segments for the size, counted first so that segmentCount is right. */
    long long count = target / 233;
    if (count < 1) count = 1;
    unsigned seed = 12345;
    printf("{\"category\":\"meeting\",\"date\":\"2024-05-01T22:30:00Z\",\"id\":\"5E600000-0000-4000-8000-000100000000\","
           "\"isTranscribed\":true,\"language\":\"en\",\"modified\":\"2024-05-02T08:00:00Z\",\"name\":\"Long call\","
           "\"segmentCount\":%lld,\"segments\":[",
           count);
    for (long long i = 0; i < count; ++i) {
        if (i > 0) putchar(',');
        printf("{\"end\":%lld.0,\"id\":\"5E600000-0000-4000-8000-%012llx\",", i * 1500 + 1250, i);
        if (i % 7 != 0) printf("\"speaker\":{\"id\":\"SPK-%lld\",\"name\":\"Speaker %lld\"},", i % 3 + 1, i % 3 + 1);
        printf("\"start\":%lld.0,\"text\":\"", i * 1500);
        seed = seed * 1103515245u + 12345u;
        int length = 40 + (int)((seed >> 16) % 120);
        int written = 0;
        while (written < length) {
            seed = seed * 1103515245u + 12345u;
            const char* word = words[(seed >> 16) % (unsigned)wordCount];
            written += printf(written ? " %s" : "%s", word);
        }
        printf("\"}");
    }
    printf("],\"speakers\":[{\"id\":\"SPK-1\",\"name\":\"Speaker 1\"},{\"id\":\"SPK-2\",\"name\":\"Speaker 2\"},"
           "{\"id\":\"SPK-3\",\"name\":\"Speaker 3\"}],\"voiceModel\":\"parakeet-tdt-0.6b-v3\"}");
    return 0;
}
