// with-silent-resolver PROGRAM [ARGUMENT...] -- runs PROGRAM where every
// name lookup goes to a DNS server that never answers.
//
// Meant to run as `unshare -rnm with-silent-resolver ...`: in the private
// network and mount namespaces it brings the loopback interface up, puts a
// resolv.conf naming 127.0.0.1 over /etc/resolv.conf, and binds UDP port 53
// on 127.0.0.1 with a socket that nothing ever reads. The socket passes to
// PROGRAM, so the silent server lives exactly as long as PROGRAM does and
// there is no process of its own to stop.
//
// Exits with status 97 and a message when the namespace cannot be set up.
#include "support/private_network.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int SETUP_FAILED = 97;

[[noreturn]] void give_up(const char *what)
{
    fprintf(stderr, "with-silent-resolver: %s: %s\n", what, strerror(errno));
    exit(SETUP_FAILED);
}

// The file is unlinked once mounted: the mount keeps it for the namespace.
void name_loopback_resolver()
{
    char path[] = "/tmp/vantrel-resolv-XXXXXX";
    int fd = mkstemp(path);
    if (fd == -1)
        give_up("mkstemp");
    const char content[] = "nameserver 127.0.0.1\n";
    bool written = write(fd, content, sizeof content - 1) == (ssize_t)(sizeof content - 1);
    close(fd);
    bool mounted = written && mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    int saved = errno;
    unlink(path);
    errno = saved;
    if (!mounted)
        give_up("mounting resolv.conf");
}

void bind_silent_dns_port()
{
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock == -1 || bind(sock, (struct sockaddr *)&address, sizeof address) == -1)
        give_up("binding 127.0.0.1 port 53");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: with-silent-resolver PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const std::string why = bring_loopback_up();
    if (!why.empty()) {
        fprintf(stderr, "with-silent-resolver: %s\n", why.c_str());
        exit(SETUP_FAILED);
    }
    name_loopback_resolver();
    bind_silent_dns_port();
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
