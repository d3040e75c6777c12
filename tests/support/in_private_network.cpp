// in-private-network PROGRAM [ARGUMENT...] -- runs PROGRAM in a private
// network namespace where only the loopback interface is up, so that
// nothing it or its children send can leave the machine. scripts/
// test-windows.sh runs Wine's servers and the tests in one: Wine makes a
// Windows program's sockets in its server.
//
// Exits with status 97 and a message when the namespace cannot be set up.
#include "support/private_network.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: in-private-network PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const std::string why = enter_private_network();
    if (!why.empty()) {
        fprintf(stderr, "in-private-network: %s\n", why.c_str());
        return 97;
    }
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
