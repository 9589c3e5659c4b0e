// SPDX-License-Identifier: Apache-2.0
/* Serves one large reply on every connection to a Unix socket, for timing readers of it: reads the
 * request head, writes "HTTP/1.1 200 OK" with a Content-Length of BYTES and that many bytes of a
 * fixed pattern, then closes. One connection at a time, until it is killed.
 * Usage: large-reply-peer SOCKET BYTES */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum { blockBytes = 1 << 20 };

/* Reads until the end of the request head (an empty line); 0 when it came whole. */
static int readHead(int fd) {
    char seen[4] = {0};
    char chunk[4096];
    for (;;) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return -1;
        for (ssize_t i = 0; i < n; ++i) {
            memmove(seen, seen + 1, 3);
            seen[3] = chunk[i];
            if (memcmp(seen, "\r\n\r\n", 4) == 0) return 0;
        }
    }
}

static int sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return -1;
        data += n;
        size -= (size_t)n;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: large-reply-peer SOCKET BYTES\n");
        return 64;
    }
    const unsigned long long bytes = strtoull(argv[2], NULL, 10);
    static char block[blockBytes];
    for (size_t i = 0; i < sizeof block; ++i) block[i] = (char)('a' + i % 26);

    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    unlink(argv[1]);
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 16) != 0) {
        perror("large-reply-peer");
        return 1;
    }
    char head[128];
    const int headBytes = snprintf(head, sizeof head, "HTTP/1.1 200 OK\r\nContent-Length: %llu\r\n\r\n", bytes);
    for (;;) {
        int fd = accept(listener, NULL, NULL);
        if (fd < 0) continue;
        if (readHead(fd) == 0 && sendAll(fd, head, (size_t)headBytes) == 0) {
            for (unsigned long long sent = 0; sent < bytes;) {
                size_t piece = bytes - sent < blockBytes ? (size_t)(bytes - sent) : blockBytes;
                if (sendAll(fd, block, piece) != 0) break;
                sent += piece;
            }
        }
        close(fd);
    }
}
