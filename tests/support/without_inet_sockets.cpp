// without-inet-sockets PROGRAM [ARGUMENT...] -- runs PROGRAM with every
// socket(AF_INET, ...) refused, in it and in every program it starts.
//
// The Windows tests start a wineserver this way: Wine makes the sockets of
// Windows programs inside its server, so a Windows program that talks to
// that server can create no socket.
#include "process.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: without-inet-sockets PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    refuse_inet_sockets();
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
