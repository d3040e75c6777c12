// history-month DATABASE END SERVER NAME MAX [SERVER NAME MAX ...]: fills
// DATABASE with a simulated month of the given servers (HOST:PORT, the
// name they answer with, the most players they take) ending at END (UTC
// seconds), through the recorder's own store, a sample a minute: a quiet
// night each day, the evenings busier and the weekends most, a few regular
// players among visitors, the maps in turn; the second server down for
// three hours on the 20th day and for an hour the day before END, and the
// recorder itself not running for two hours on the 10th day. For the demo.
#include "record/store.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

static const char *const MAPS[] = {"bloodgulch", "hangemhigh", "sidewinder", "dangercanyon",
                                   "beavercreek", "chillout"};
static const char *const GAME_TYPES[] = {"CTF", "Slayer", "King", "Oddball"};
static const char *const REGULARS[] = {"Kestrel", "Ren\xc3\xa9 the Brave", "Moss & <Fern>",
                                       "Sabretooth", "\"Quiet\" Bill", "Gravel", "Vortex",
                                       "Bramble", "Nightjar", "Thistle"};
static const int REGULAR_COUNT = sizeof REGULARS / sizeof REGULARS[0];

// A small deterministic mix of two numbers.
static unsigned long mix(unsigned long a, unsigned long b)
{
    unsigned long h = a * 2654435761UL ^ (b + 0x9e3779b9UL + (a << 6) + (a >> 2));
    h ^= h >> 13;
    h *= 0x5bd1e995UL;
    return h ^ (h >> 15);
}

// How full a server is at local time: a quiet night, busy evenings, full
// weekend evenings.
static double fullness(long local)
{
    const long hour = (local % 86400) / 3600;
    const long weekday = (local / 86400 + 4) % 7;
    const bool weekend = weekday == 0 || weekday == 6;
    double share = 0.35;
    if (hour >= 2 && hour < 8)
        share = 0.04;
    else if (hour >= 18 && hour < 23)
        share = 0.8;
    else if (hour >= 12)
        share = 0.5;
    return weekend ? (share * 1.3 > 1 ? 1 : share * 1.3) : share;
}

int main(int argc, char *argv[])
{
    if (argc < 6 || (argc - 3) % 3 != 0 || (argc - 3) / 3 > 8) {
        fprintf(stderr, "usage: history-month DATABASE END SERVER NAME MAX [SERVER NAME MAX ...]\n");
        return 2;
    }
    const char *path = argv[1];
    const long end = atol(argv[2]);
    const int servers = (argc - 3) / 3;
    sqlite3 *db = open_history(path);
    if (db == nullptr)
        return 2;
    sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    const time_t moment = (time_t)end;
    struct tm parts;
    localtime_r(&moment, &parts);
    const long offset = parts.tm_gmtoff;

    const long start = end - 30L * 86400;
    const AlertRules NO_ALERTS = {0, 0};
    Sample samples[8];
    std::vector<std::string> names[8];
    for (long now = start; now < end; now += 60) {
        const long day = (now - start) / 86400;
        if (day == 9 && (now - start) % 86400 >= 14 * 3600 && (now - start) % 86400 < 16 * 3600)
            continue;   // the recorder did not run
        for (int k = 0; k < servers; k++) {
            Sample *sample = &samples[k];
            snprintf(sample->server, sizeof sample->server, "%s", argv[3 + 3 * k]);
            const long max_players = atol(argv[5 + 3 * k]);
            const bool down = k == 1 && ((day == 19 && (now - start) % 86400 >= 9 * 3600 &&
                                          (now - start) % 86400 < 12 * 3600) ||
                                         (now >= end - 8 * 3600 && now < end - 7 * 3600));
            sample->answered = !down;
            sample->reason = down ? "time-out" : "";
            sample->round_trip_us = down ? -1 : 700 + k * 50;
            const long game = (now + k * 300) / 900;
            sample->name = down ? nullptr : argv[4 + 3 * k];
            sample->map = down ? nullptr : MAPS[(game + k) % 6];
            sample->game_type = down ? nullptr : GAME_TYPES[(game / 2 + k) % 4];
            sample->max_players = down ? -1 : max_players;
            // Each seat's player stays about 40 to 100 minutes.
            const double share = fullness(now + offset);
            long players = 0;
            names[k].clear();
            for (long seat = 0; seat < max_players && !down; seat++) {
                const long stay = 2400 + (long)(mix(k, seat) % 3600);
                const long stint = (now + (long)(mix(seat, k) % 3600)) / stay;
                const unsigned long draw = mix(mix(k, seat), (unsigned long)stint);
                if ((double)(draw % 1000) / 1000.0 >= share)
                    continue;
                const unsigned long who = draw / 1000;
                names[k].push_back(who % 3 != 0 ? REGULARS[who % REGULAR_COUNT]
                                                 : "Visitor " + std::to_string(who % 400));
                players++;
            }
            sample->players = down ? -1 : players;
            sample->player_count = 0;
            for (const std::string &name : names[k])
                if (sample->player_count < PLAYER_SLOT_COUNT)
                    sample->player_names[sample->player_count++] = name.c_str();
        }
        if (!store_samples(db, path, samples, servers, now, &NO_ALERTS))
            return 1;
    }
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}
