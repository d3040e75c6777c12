// record-year DATABASE SERVERS END: fills DATABASE with a simulated year of
// SERVERS servers ending at END (UTC seconds), through the recorder's own
// store: a sample every ten minutes for the first 334 days, then one every
// minute for the last 31, so that the file holds what a year of runs
// leaves (the raw samples of 48 hours, an hourly and a daily row per
// server, the players' sessions of 31 days, the last games). The servers
// are full: 16 players each, every seat taken by a player who stays 40 to
// 100 minutes, two in three of them among 60 regulars of the server, the
// others visitors. The maps change as on a busy site; one server in eight
// is down a tenth of the time.
#include "record/store.h"

#include <cstdio>
#include <vector>
#include <cstdlib>
#include <string>

static const char *const MAPS[] = {"bloodgulch", "hangemhigh", "sidewinder", "dangercanyon",
                                   "beavercreek", "chillout"};
static const char *const GAME_TYPES[] = {"CTF", "Slayer", "King", "Oddball"};

int main(int argc, char *argv[])
{
    if (argc != 4) {
        fprintf(stderr, "usage: record-year DATABASE SERVERS END\n");
        return 2;
    }
    const char *path = argv[1];
    const int servers = atoi(argv[2]);
    const long end = atol(argv[3]);
    if (servers < 1 || servers > 32)
        return 2;
    sqlite3 *db = open_history(path);
    if (db == nullptr)
        return 2;
    // The simulation's own connection need not wait for the disk.
    sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);

    const long year = 365L * 24 * 3600;
    const long dense_from = end - 31L * 24 * 3600;
    const AlertRules no_alerts = {0, 0};
    std::vector<std::string> seated[32];
    Sample samples[32];
    std::string names[32];
    for (int k = 0; k < servers; k++)
        names[k] = "Vantrel Community Server #" + std::to_string(k + 1);
    long runs = 0;
    for (long now = end - year; now <= end; now += now < dense_from ? 600 : 60, runs++) {
        const long game = now / 900;   // a game each quarter of an hour
        for (int k = 0; k < servers; k++) {
            Sample *sample = &samples[k];
            snprintf(sample->server, sizeof sample->server, "192.0.2.%d:2302", k + 1);
            const bool down = k % 8 == 7 && (now / 3600) % 10 == 0;
            sample->answered = !down;
            sample->reason = down ? "time-out" : "";
            sample->round_trip_us = down ? -1 : 800 + k * 10;
            sample->name = down ? nullptr : names[k].c_str();
            sample->map = down ? nullptr : MAPS[(game + k) % 6];
            sample->game_type = down ? nullptr : GAME_TYPES[(game / 3 + k) % 4];
            sample->max_players = down ? -1 : 16;
            seated[k].clear();
            // Sessions are kept 31 days: only the dense part leaves any.
            for (long seat = 0; seat < 16 && !down && now >= dense_from; seat++) {
                const unsigned long stay = 2400 + (unsigned long)(seat * 337 + k * 71) % 3600;
                const unsigned long stint = (unsigned long)(now + seat * 229) / stay;
                const unsigned long who = (stint * 2654435761UL + (unsigned long)seat * 40503UL +
                                           (unsigned long)k * 977UL) % 90;
                seated[k].push_back(who < 60 ? "Regular " + std::to_string(who)
                                             : "Visitor " + std::to_string(stint % 1000) + "-" +
                                                   std::to_string(seat));
            }
            sample->players = down ? -1 : 16;   // full, whether or not named
            sample->player_count = 0;
            for (const std::string &name : seated[k])
                sample->player_names[sample->player_count++] = name.c_str();
        }
        if (!store_samples(db, path, samples, servers, now, &no_alerts))
            return 1;
    }
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    printf("%ld runs\n", runs);
    return 0;
}
