// The Winsock version of the test twin vantrel-network-fails: 0.0, which
// every Winsock refuses, so that its network start-up fails for real.
#include <windows.h>

extern const WORD NETWORK_VERSION;
const WORD NETWORK_VERSION = 0x0000;
