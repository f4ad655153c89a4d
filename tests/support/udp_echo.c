// A small UDP echo probe for scripts/latency.sh and the latency test:
//   udp_echo server PORT                       echoes every datagram back
//   udp_echo client ADDR PORT COUNT INTERVAL_MS
// The client sends COUNT 64-byte probes, one every INTERVAL_MS, and prints
// "sent=N received=N median_ms=X p90_ms=Y" over the round trips of the
// replies (a reply later than one second counts as lost).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static double nowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int cmpDouble(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static int server(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
  if (fd < 0 || bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
    perror("udp_echo: bind");
    return 1;
  }
  char buf[2048];
  for (;;) {
    struct sockaddr_in from;
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, (struct sockaddr*)&from, &len);
    if (n > 0) (void)sendto(fd, buf, (size_t)n, 0, (struct sockaddr*)&from, len);
  }
}

static int client(const char* host, int port, int count, int intervalMs) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
  if (fd < 0 || inet_pton(AF_INET, host, &to.sin_addr) != 1 ||
      connect(fd, (struct sockaddr*)&to, sizeof to) != 0) {
    perror("udp_echo: connect");
    return 1;
  }
  double* sentAt = calloc((size_t)count, sizeof *sentAt);
  double* rtts = calloc((size_t)count, sizeof *rtts);
  if (!sentAt || !rtts) return 1;
  int received = 0, sent = 0;
  double next = nowMs(), end = 0;
  while (sent < count || nowMs() < end) {
    double now = nowMs();
    if (sent < count && now >= next) {
      char probe[64] = {0};
      memcpy(probe, &sent, sizeof sent);
      sentAt[sent] = now;
      if (send(fd, probe, sizeof probe, 0) == (ssize_t)sizeof probe) ++sent;
      next += intervalMs;
      if (sent == count) end = now + 1000;
    }
    double wait = sent < count ? next - nowMs() : end - nowMs();
    struct pollfd p = {.fd = fd, .events = POLLIN};
    if (poll(&p, 1, wait > 0 ? (int)wait + 1 : 0) <= 0) continue;
    char reply[64];
    if (recv(fd, reply, sizeof reply, 0) != (ssize_t)sizeof reply) continue;
    int seq;
    memcpy(&seq, reply, sizeof seq);
    if (seq < 0 || seq >= sent) continue;
    double rtt = nowMs() - sentAt[seq];
    if (rtt <= 1000) rtts[received++] = rtt;
  }
  qsort(rtts, (size_t)received, sizeof *rtts, cmpDouble);
  double median = received ? rtts[received / 2] : -1, p90 = received ? rtts[received * 9 / 10] : -1;
  printf("sent=%d received=%d median_ms=%.2f p90_ms=%.2f\n", sent, received, median, p90);
  free(sentAt);
  free(rtts);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "server") == 0) return server(atoi(argv[2]));
  if (argc == 6 && strcmp(argv[1], "client") == 0)
    return client(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
  fprintf(stderr, "usage: udp_echo server PORT | client ADDR PORT COUNT INTERVAL_MS\n");
  return 2;
}
