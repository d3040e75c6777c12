// bench/replies.h -- the status replies the micro-benchmarks decode.
#ifndef VANTREL_BENCH_REPLIES_H
#define VANTREL_BENCH_REPLIES_H

#include <string>

// Players in the reply; FULL_BUFFER is 16 players with names long enough
// for the reply to fill the program's 2048-byte reply buffer.
enum ReplyShape { NO_PLAYERS = 0, SIX_PLAYERS = 6, SIXTEEN_PLAYERS = 16, FULL_BUFFER = -1 };

// The stand-in's six-player team game with the players of shape, as the
// stand-in would send it to vantrel.
std::string benchmark_reply(ReplyShape shape);

#endif
