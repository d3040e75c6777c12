// Loaded into a vantrel run with LD_PRELOAD: the Nth setting of a socket's
// receive time-out fails, N from VANTREL_FAIL_TIMEOUT_SETTING (1: the first).
// Every other setsockopt goes on to the C library's.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/socket.h>

extern "C" int setsockopt(int sock, int level, int name, const void *value, socklen_t length)
{
    typedef int (*Setsockopt)(int, int, int, const void *, socklen_t);
    static Setsockopt next = reinterpret_cast<Setsockopt>(dlsym(RTLD_NEXT, "setsockopt"));
    static int timeout_settings = 0;
    if (level == SOL_SOCKET && name == SO_RCVTIMEO) {
        const char *failing = getenv("VANTREL_FAIL_TIMEOUT_SETTING");
        if (failing != nullptr && ++timeout_settings == atoi(failing)) {
            errno = ENOPROTOOPT;
            return -1;
        }
    }
    return next(sock, level, name, value, length);
}
