// platform/winsock_version.cpp -- the Winsock version that vantrel.exe asks
// for; an object of its own, so that the test twin can ask for another.
#include <windows.h>

extern const WORD NETWORK_VERSION;
const WORD NETWORK_VERSION = MAKEWORD(2, 2);
