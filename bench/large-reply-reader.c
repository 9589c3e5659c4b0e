// SPDX-License-Identifier: Apache-2.0
/* Reference for the HTTP client's read of a large reply: one GET to the socket named by
 * PALAVOX_SOCKET, the head read into a small buffer, the body received straight into memory
 * allocated once for its Content-Length and kept until the end. Prints the body's length.
 * Exits 1 when the reply is not a whole 200 reply. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static const char request[] =
    "GET /large HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

int main(void) {
    const char* path = getenv("PALAVOX_SOCKET");
    if (path == NULL) return 2;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 2;
    if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != (ssize_t)(sizeof request - 1)) return 2;

    char head[65536];
    size_t held = 0;
    char* end = NULL;
    while (end == NULL) {
        if (held == sizeof head - 1) return 1;
        ssize_t n = recv(fd, head + held, sizeof head - 1 - held, 0);
        if (n <= 0) return 1;
        held += (size_t)n;
        head[held] = '\0';
        end = strstr(head, "\r\n\r\n");
    }
    const char* lengthField = strstr(head, "Content-Length: ");
    if (strncmp(head, "HTTP/1.1 200", 12) != 0 || lengthField == NULL || lengthField > end) return 1;
    const size_t length = strtoull(lengthField + 16, NULL, 10);
    const size_t early = held - (size_t)(end + 4 - head);
    if (early > length) return 1;

    unsigned char* body = malloc(length > 0 ? length : 1);
    if (body == NULL) return 1;
    memcpy(body, end + 4, early);
    size_t filled = early;
    while (filled < length) {
        ssize_t n = recv(fd, body + filled, length - filled, 0);
        if (n <= 0) return 1;
        filled += (size_t)n;
    }
    close(fd);
    unsigned sum = 0;
    for (size_t i = 0; i < length; i += 4096) sum += body[i];
    printf("%zu %u\n", length, sum);
    free(body);
    return 0;
}
