/* The reference for tcdump's whole-process speed: a bare libmnl program that
 * dumps the queueing disciplines of its namespace, or the filters of one
 * interface, and walks every top-level attribute of every message, printing
 * only the count.
 *
 *   bare_tc_dump qdisc
 *   bare_tc_dump filter IFINDEX
 */
#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int countAttr(const struct nlattr *a, void *data) {
  (void)a;
  ++*(unsigned long *)data;
  return MNL_CB_OK;
}

static int onMessage(const struct nlmsghdr *h, void *data) {
  mnl_attr_parse(h, sizeof(struct tcmsg), countAttr, data);
  return MNL_CB_OK;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  int filter = strcmp(argv[1], "filter") == 0;
  char buf[64 * 1024];
  struct nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
  nlh->nlmsg_type = filter ? RTM_GETTFILTER : RTM_GETQDISC;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  unsigned int seq = (unsigned int)time(NULL);
  nlh->nlmsg_seq = seq;
  struct tcmsg *t = mnl_nlmsg_put_extra_header(nlh, sizeof *t);
  if (filter && argc > 2) t->tcm_ifindex = atoi(argv[2]);
  struct mnl_socket *s = mnl_socket_open(NETLINK_ROUTE);
  if (s == NULL || mnl_socket_bind(s, 0, MNL_SOCKET_AUTOPID) < 0) return 1;
  unsigned int portid = mnl_socket_get_portid(s);
  if (mnl_socket_sendto(s, nlh, nlh->nlmsg_len) < 0) return 1;
  unsigned long attrs = 0;
  int ret;
  do {
    ssize_t n = mnl_socket_recvfrom(s, buf, sizeof buf);
    if (n <= 0) return 1;
    ret = mnl_cb_run(buf, (size_t)n, seq, portid, onMessage, &attrs);
  } while (ret > 0);
  mnl_socket_close(s);
  printf("%lu\n", attrs);
  return ret < 0 ? 1 : 0;
}
