// page/metrics.cpp -- the status as Prometheus metrics, in the text
// exposition format 0.0.4: every metric of one family together, under its
// HELP and TYPE lines, one sample per server. Label values are outside text
// and go through the text rule (write_label_value); a sample is written only
// for a value that is a clean number, and no player's name is ever a label.
#include "page/page.h"

#include "platform/platform.h"

#include <cstring>

// Bare line feeds on both builds: the exposition format has no other.
static void write_metrics_header(void)
{
    write_bare_line_feeds();
    write_cgi_header("text/plain; version=0.0.4; charset=utf-8", CACHE_AS_USUAL);
}

void write_seconds(long microseconds)
{
    const long per_second = 1000000;
    write_decimal(microseconds / per_second);
    write_text(".");
    char places[7];
    long fraction = microseconds % per_second;
    for (int k = 5; k >= 0; k--) {
        places[k] = (char)('0' + fraction % 10);
        fraction /= 10;
    }
    places[6] = '\0';
    write_text(places);
}

// A team's score is a number when it is a clean count, or one after a minus.
static bool is_clean_score(const char *text)
{
    return is_clean_count(text) || (text != nullptr && text[0] == '-' && is_clean_count(text + 1) &&
                                    strcmp(text + 1, "0") != 0);
}

// The families, in the order written. Each sample of one is written by the
// same function for every server, which writes nothing where the server has
// no such value.
enum Family {
    FAMILY_UP,
    FAMILY_PLAYERS,
    FAMILY_PLAYERS_MAX,
    FAMILY_QUERY_DURATION,
    FAMILY_TEAM_SCORE,
    FAMILY_SERVER_INFO,
    FAMILY_DOWN_INFO,
    FAMILY_ANSWER_AGE,   // only where the site keeps answers
    FAMILY_COUNT
};

struct FamilyText {
    const char *name;
    const char *help;
};

static const FamilyText FAMILIES[FAMILY_COUNT] = {
    {"vantrel_up", "Whether the game server answered the status query (1) or not (0)."},
    {"vantrel_players", "Players on the game server, as its reply counts them."},
    {"vantrel_players_max", "Players the game server takes at most, as its reply says."},
    {"vantrel_query_duration_seconds",
     "Time from the sending of the status query to the arrival of its reply."},
    {"vantrel_team_score", "Score of each team in a team game."},
    {"vantrel_server_info",
     "The game server's name, map, game type and version, as labels; always 1."},
    {"vantrel_down_info",
     "Why the game server did not answer, as the label reason; always 1, only while it is down."},
    {"vantrel_answer_age_seconds",
     "Age of the answer shown (the reply or the silence), kept for the site's runs; 0 when just asked."},
};

static void write_family_head(Family family)
{
    write_text("# HELP ");
    write_text(FAMILIES[family].name);
    write_text(" ");
    write_text(FAMILIES[family].help);
    write_text("\n# TYPE ");
    write_text(FAMILIES[family].name);
    write_text(" gauge\n");
}

// The metric's name and the server label, up to where the next label or the
// closing brace goes.
static void open_sample(Family family, const ServerStatus *status)
{
    write_text(FAMILIES[family].name);
    write_text("{server=\"");
    // A listed or requested address and port: no quote, backslash or line
    // feed passes the list and the request's checks, but they are outside
    // text all the same.
    write_label_value(status->address);
    write_text(":");
    write_label_value(status->port);
    write_text("\"");
}

static void close_sample(const char *value)
{
    write_text("} ");
    write_text(value);
    write_text("\n");
}

static void write_count_sample(Family family, const ServerStatus *status, const char *count)
{
    if (!is_clean_count(count))
        return;
    open_sample(family, status);
    close_sample(count);
}

static void write_team_sample(const ServerStatus *status, const char *team, const char *score)
{
    if (!is_clean_score(score))
        return;
    open_sample(FAMILY_TEAM_SCORE, status);
    write_text(",team=\"");
    write_text(team);
    write_text("\"");
    close_sample(score);
}

static void write_info_label(const char *label, const char *value)
{
    write_text(",");
    write_text(label);
    write_text("=\"");
    write_label_value(value);
    write_text("\"");
}

static void write_sample(Family family, const ServerOutcome *outcome)
{
    const ServerStatus *status = outcome->status;
    const bool up = outcome->message[0] == '\0';
    if (family == FAMILY_UP) {
        open_sample(family, status);
        close_sample(up ? "1" : "0");
    }
    if (family == FAMILY_ANSWER_AGE) {
        open_sample(family, status);
        write_text("} ");
        write_seconds(outcome->age_us);
        write_text("\n");
        return;
    }
    if (!up) {
        // Alerts name the cause: the word of the failed exchange, when
        // there was one.
        if (family == FAMILY_DOWN_INFO && outcome->reason[0] != '\0') {
            open_sample(family, status);
            write_info_label("reason", outcome->reason);
            close_sample("1");
        }
        return;
    }
    switch (family) {
    case FAMILY_PLAYERS:
        write_count_sample(family, status, status->info[INFO_NUM_PLAYERS]);
        break;
    case FAMILY_PLAYERS_MAX:
        write_count_sample(family, status, status->info[INFO_MAX_PLAYERS]);
        break;
    case FAMILY_QUERY_DURATION:
        if (outcome->round_trip_us >= 0) {
            open_sample(family, status);
            write_text("} ");
            write_seconds(outcome->round_trip_us);
            write_text("\n");
        }
        break;
    case FAMILY_TEAM_SCORE:
        if (flag_is_yes(status->info[INFO_TEAM_PLAY])) {
            write_team_sample(status, "Red", status->teams.redScore);
            write_team_sample(status, "Blue", status->teams.blueScore);
        }
        break;
    case FAMILY_SERVER_INFO:
        open_sample(family, status);
        write_info_label("name", status->info[INFO_SERVER_NAME]);
        write_info_label("map", status->info[INFO_MAP]);
        write_info_label("gametype", status->info[INFO_GAME_TYPE]);
        write_info_label("version", status->info[INFO_GAME_VERSION]);
        close_sample("1");
        break;
    default:
        break;
    }
}

void write_metrics_answer(const ServerOutcome *outcome)
{
    write_metrics_header();
    for (int family = 0; family < FAMILY_COUNT; family++) {
        if (family == FAMILY_ANSWER_AGE && outcome->age_us < 0)
            continue;
        write_family_head((Family)family);
        write_sample((Family)family, outcome);
    }
}

// Whether an earlier answer names the same address and port: one series
// per server, however often the list names it.
static bool listed_before(const ServerAnswer answers[], int k)
{
    for (int earlier = 0; earlier < k; earlier++)
        if (strcmp(answers[earlier].status.address, answers[k].status.address) == 0 &&
            strcmp(answers[earlier].status.port, answers[k].status.port) == 0)
            return true;
    return false;
}

void write_metrics_overview(const ServerAnswer answers[], int count)
{
    write_metrics_header();
    for (int family = 0; family < FAMILY_COUNT; family++) {
        // Every answer of a run tells its age, or none does.
        if (family == FAMILY_ANSWER_AGE && (count == 0 || answers[0].age_us < 0))
            continue;
        write_family_head((Family)family);
        for (int k = 0; k < count; k++) {
            if (listed_before(answers, k))
                continue;
            const ServerOutcome outcome = outcome_of(&answers[k]);
            write_sample((Family)family, &outcome);
        }
    }
}
