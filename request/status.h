// request/status.h -- the status record that every step of a run shares,
// and the two ways of reading a value out of it.
#ifndef VANTREL_STATUS_H
#define VANTREL_STATUS_H

// Text reference: a const char * into the reply buffer, null when absent.
// A present reference to an empty text is not the same as an absent one.

const int ADDRESS_CAPACITY = 65;   // 64 characters + NUL
const int PORT_CAPACITY = 6;       // strlen("65535") + NUL
const int INFO_COUNT = 16;         // server values in a reply
const int PLAYER_SLOT_COUNT = 16;  // player entries kept of a reply
const int REPLY_CAPACITY = 2048;   // largest reply datagram taken

// The most servers asked in one exchange: the entries that an overview
// shows, and the host names looked up at once.
const int BATCH_CAPACITY = 32;

// The most servers asked at once by --check and the recorder: every entry
// of a list of up to this many, in one exchange with one deadline.
const int ASK_CAPACITY = 256;

const char DEFAULT_PORT[] = "2302";

// Positions of the server values in the reply, in the order it carries them.
enum InfoIndex {
    INFO_SERVER_NAME = 0,
    INFO_GAME_VERSION = 1,
    INFO_SLOT_2 = 2,
    INFO_MAX_PLAYERS = 3,
    INFO_PASSWORD = 4,
    INFO_MAP = 5,
    INFO_DEDICATED = 6,
    INFO_GAME_MODE = 7,
    INFO_CLASSIC = 8,
    INFO_NUM_PLAYERS = 9,
    INFO_GAME_TYPE = 10,
    INFO_TEAM_PLAY = 11,
    INFO_VARIANT = 12,
    INFO_SCORE_LIMIT = 13,
    INFO_SLOT_14 = 14,
    INFO_SLOT_15 = 15
};

struct PlayerSlot {
    const char *name;   // absent when the slot is not stored
    const char *score;
    const char *aux;    // the entry's third value, the ping: the JSON's "ping", not on the page
    const char *team;   // flag: yes is the blue side
};

struct TeamSlot {
    const char *redName;    // not shown: the JSON lists a team whose name or score came
    const char *redScore;
    const char *blueName;   // as redName
    const char *blueScore;
};

struct ServerStatus {
    char address[ADDRESS_CAPACITY];   // host name or dotted quad, NUL-terminated
    char port[PORT_CAPACITY];         // decimal text, NUL-terminated
    const char *info[INFO_COUNT];
    // The server pairs after the INFO_COUNT-th, as the reply sent them: the
    // first one's key, followed by its value, the next key and so on, each
    // a string of the reply; more_pair_count whole pairs (null and 0 when
    // there are none).
    const char *more_pairs;
    int more_pair_count;
    PlayerSlot players[PLAYER_SLOT_COUNT];
    TeamSlot teams;
};

// Why an exchange ended without a reply (QUERY_ANSWERED when it had one).
enum QueryFailure {
    QUERY_ANSWERED = 0,
    QUERY_TIMED_OUT,        // no reply within the wait (or no wait could be set)
    QUERY_REFUSED,          // the port answered that nothing listens (ICMP port unreachable)
    QUERY_NAME_NOT_FOUND,   // the host name did not resolve in time
    QUERY_SEND_FAILED,      // the query could not go out (a refused destination too)
    QUERY_NOT_A_REPLY       // the server's address and port sent only datagrams that
                            // do not answer the query
};

// One server asked in an exchange (the single page is a batch of one): the
// status record of a single request, the reply buffer it points into, and
// the outcome of its exchange.
struct ServerAnswer {
    ServerStatus status;
    char reply[REPLY_CAPACITY];
    const char *message;   // the empty text when the reply arrived
    long round_trip_us;    // from the send of this entry's query to its reply; -1: no reply
    int reply_length;      // -1: no reply
    QueryFailure failure;
    long age_us;           // how old the answer is when kept answers are in use; -1: not told
};

// The word for why an exchange failed: "time-out", "refused", "name not
// found", "send failed", "not a game server's reply"; "" for QUERY_ANSWERED.
const char *query_failure_word(QueryFailure failure);

// Empties address and port and makes every text reference absent.
void clear_status(ServerStatus *status);

// A flag is yes when its text begins with the digit 1; absent is no.
bool flag_is_yes(const char *text);

// The decimal integer at the start of text, as strtol reads it, held to the
// range of a signed 32-bit number; 0 when there is none or text is absent.
long leading_integer(const char *text);

// Whether text is a clean decimal count: "0", or 1 to 9 digits without a
// leading zero, with nothing before or after them (no sign, no space). Only
// such a text is read as a number where the program hands one on (JSON,
// metrics, --check); any other text is never guessed at.
bool is_clean_count(const char *text);

#endif
