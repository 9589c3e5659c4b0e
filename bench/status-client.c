// SPDX-License-Identifier: Apache-2.0
/* Reference for `palavox status`: the same two requests, each on its own connection to the socket
 * named by PALAVOX_SOCKET, with nothing else around them. Prints the second reply's body.
 * Built static by scripts/bench.sh, so it shows the least a process needs for this work. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static const char request[] =
    "GET /api/v1/status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

/* One request; the reply (read to the end) lands in reply. Returns its length, -1 on failure. */
static long exchange(const char* path, char* reply, size_t capacity) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != (ssize_t)(sizeof request - 1)) {
        close(fd);
        return -1;
    }
    size_t length = 0;
    for (;;) {
        ssize_t count = recv(fd, reply + length, capacity - length, 0);
        if (count <= 0) break;
        length += (size_t)count;
        if (length == capacity) break;
    }
    close(fd);
    return (long)length;
}

int main(void) {
    const char* path = getenv("PALAVOX_SOCKET");
    if (path == NULL) return 2;
    static char reply[65536];
    long length = 0;
    for (int i = 0; i < 2; ++i) {
        length = exchange(path, reply, sizeof reply - 1);
        if (length < 0) return 2;
        reply[length] = '\0';
    }
    const char* body = strstr(reply, "\r\n\r\n");
    if (body == NULL || strncmp(reply, "HTTP/1.1 200", 12) != 0) return 1;
    body += 4;
    fwrite(body, 1, (size_t)(reply + length - body), stdout);
    putchar('\n');
    return 0;
}
