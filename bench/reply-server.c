// SPDX-License-Identifier: Apache-2.0
/* A peer that answers from memory, so that a client's own cost is what a measure sees: every
 * request on the Unix socket SOCKET gets the file REPLY as a 200 JSON reply, except GET
 * /api/v1/status, which gets a ready status. One connection at a time, each closed after its reply.
 * Runs until killed.
 * Usage: reply-server SOCKET REPLY */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

static const char statusBody[] =
    "{\"status\":\"ok\",\"version\":\"1.39\",\"apiVersion\":\"v1\",\"ready\":true,"
    "\"features\":[\"transcribe-url\",\"summaries\",\"prompts\",\"replacements\",\"deletes\"]}";

static int sendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
        if (sent <= 0) return -1;
        data += sent;
        length -= (size_t)sent;
    }
    return 0;
}

static void reply(int fd, const char* body, size_t length) {
    char head[256];
    int headLength = snprintf(head, sizeof head,
                              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %zu\r\n"
                              "Connection: close\r\n\r\n",
                              length);
    if (sendAll(fd, head, (size_t)headLength) == 0) (void)sendAll(fd, body, length);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: reply-server SOCKET REPLY\n");
        return 64;
    }
    signal(SIGPIPE, SIG_IGN);
    int file = open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (file < 0 || fstat(file, &info) != 0) {
        perror(argv[2]);
        return 1;
    }
    size_t size = (size_t)info.st_size;
    char* body = malloc(size + 1);
    size_t have = 0;
    while (body != NULL && have < size) {
        ssize_t count = read(file, body + have, size - have);
        if (count <= 0) {
            perror(argv[2]);
            return 1;
        }
        have += (size_t)count;
    }
    close(file);

    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    unlink(argv[1]);
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 16) != 0) {
        perror(argv[1]);
        return 1;
    }
    static char request[65536];
    for (;;) {
        int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) continue;
        /* The request head, up to its empty line; bodies are not expected. */
        size_t length = 0;
        while (length < sizeof request - 1) {
            ssize_t count = recv(fd, request + length, sizeof request - 1 - length, 0);
            if (count <= 0) break;
            length += (size_t)count;
            request[length] = '\0';
            if (strstr(request, "\r\n\r\n") != NULL) break;
        }
        request[length] = '\0';
        if (strncmp(request, "GET /api/v1/status ", 19) == 0) {
            reply(fd, statusBody, sizeof statusBody - 1);
        } else {
            reply(fd, body, size);
        }
        shutdown(fd, SHUT_WR);
        /* Drain until the client closes, so that the reply is never cut by a reset. */
        while (recv(fd, request, sizeof request, 0) > 0) {}
        close(fd);
    }
}
