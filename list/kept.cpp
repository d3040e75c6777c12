// list/kept.cpp -- the answers kept for the runs. Each server has one entry
// in the folder: a file holding the outcome of its last exchange (the
// reply as received, or the failure and its sentence), its round trip and
// the time it was taken, closed by a checksum over all of it. The one run
// that asks the server holds the entry's lock meanwhile and writes the new
// answer over the old; a reader that catches it half-written, or finds what
// a run killed while writing left, sees a checksum that does not match.
//
// A run takes a fresh entry as the answer; else it takes the entry's lock
// and asks, or waits while another run holds it. Whatever is read from an
// entry is checked as a datagram is: a reply goes through the same check and
// decoder as one just received, and anything else is no answer.
#include "list/kept.h"

#include "build_settings.h"
#include "list/ask.h"
#include "query/query.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// An entry: the mark, the server's address and port, the failure and the
// sentence (as their codes), the reply's length, the round trip and the
// time in microseconds (little-endian), the reply, then the checksum of all
// before it.
static const char ENTRY_MARK[8] = {'V', 'A', 'N', 'T', 'R', 'E', 'L', '1'};
const int MARK_AT = 0;
const int ADDRESS_AT = 8;
const int PORT_AT = ADDRESS_AT + ADDRESS_CAPACITY;
const int FAILURE_AT = PORT_AT + PORT_CAPACITY;
const int MESSAGE_AT = FAILURE_AT + 1;
const int LENGTH_AT = MESSAGE_AT + 1;
const int ROUND_TRIP_AT = LENGTH_AT + 4;
const int TAKEN_AT = ROUND_TRIP_AT + 8;
const int REPLY_AT = TAKEN_AT + 8;
const int CHECKSUM_LENGTH = 8;
const int ENTRY_CAPACITY = REPLY_AT + REPLY_CAPACITY + CHECKSUM_LENGTH;

// The sentences an exchange ends with, by their codes in an entry.
static const char *const KEPT_MESSAGES[] = {
    "", SEND_FAILED_MESSAGE, TIMEOUT_NOT_SET_MESSAGE, RECEIVE_TIMED_OUT_MESSAGE,
    RECEIVE_FAILED_MESSAGE};
const int KEPT_MESSAGE_COUNT = (int)(sizeof KEPT_MESSAGES / sizeof KEPT_MESSAGES[0]);

// How long a run waits for another run's exchange beyond the exchange's
// own bound, and how often it looks.
const long WAIT_MARGIN_MS = 500;
const long LOOK_EVERY_MS = 5;

// The names of one server's entry and the server as the entry names it.
struct EntryNames {
    char entry[16];
    char address[ADDRESS_CAPACITY];
    char port[PORT_CAPACITY];
};

static char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

static bool same_host(const char *a, const char *b)
{
    for (; *a != '\0' && ascii_lower(*a) == ascii_lower(*b); a++, b++) {
    }
    return *a == '\0' && *b == '\0';
}

static void copy_field(char *field, size_t capacity, const char *text)
{
    const size_t length = strnlen(text, capacity - 1);
    memcpy(field, text, length);
    field[length] = '\0';
}

static void name_entry(EntryNames *names, char kind, unsigned number)
{
    (void)snprintf(names->entry, sizeof names->entry, "%c%u", kind, number);
}

// The entry of a listed server is that of its first place in the list, and
// names the server as the list does, so that every form of a request for it
// shares it. Elsewhere the entry is the hash's, naming the host in lower
// case. False for a server the list does not hold.
static bool find_listed_entry(const SiteList *list, const ServerStatus *status,
                              EntryNames *names)
{
    ListedServer servers[BATCH_CAPACITY];
    for (int first = 0; first < list->entry_count; first += BATCH_CAPACITY) {
        const int count = read_list_entries(list, first, servers, BATCH_CAPACITY);
        if (count <= 0)
            break;
        for (int k = 0; k < count; k++) {
            if (!same_host(servers[k].address, status->address) ||
                strcmp(servers[k].port, status->port) != 0)
                continue;
            name_entry(names, 's', (unsigned)(first + k));
            copy_field(names->address, sizeof names->address, servers[k].address);
            copy_field(names->port, sizeof names->port, servers[k].port);
            return true;
        }
    }
    return false;
}

static bool find_entry(const SiteList *list, const ServerStatus *status, EntryNames *names)
{
    if (list->meaning == LIST_SERVERS)
        return find_listed_entry(list, status, names);
    copy_field(names->address, sizeof names->address, status->address);
    for (char *c = names->address; *c != '\0'; c++)
        *c = ascii_lower(*c);
    copy_field(names->port, sizeof names->port, status->port);
    // FNV-1a over HOST:PORT.
    unsigned hash = 2166136261U;
    for (const char *c = names->address; *c != '\0'; c++)
        hash = (hash ^ (unsigned char)*c) * 16777619U;
    hash = (hash ^ (unsigned char)':') * 16777619U;
    for (const char *c = names->port; *c != '\0'; c++)
        hash = (hash ^ (unsigned char)*c) * 16777619U;
    name_entry(names, 'a', hash % ANY_SERVER_ENTRIES);
    return true;
}

static void put_number(char *at, long long value, int bytes)
{
    unsigned long long bits = (unsigned long long)value;
    for (int k = 0; k < bytes; k++) {
        at[k] = (char)(bits & 0xFF);
        bits >>= 8;
    }
}

static long long get_number(const char *at, int bytes)
{
    unsigned long long bits = 0;
    for (int k = bytes - 1; k >= 0; k--)
        bits = (bits << 8) | (unsigned char)at[k];
    if (bytes < 8 && (bits >> (8 * bytes - 1)) != 0)
        bits |= ~0ULL << (8 * bytes);   // negative
    return (long long)bits;
}

// FNV-1a, 64 bits: a torn or damaged entry does not pass for a whole one.
static unsigned long long checksum(const char *bytes, int length)
{
    unsigned long long hash = 14695981039346656037ULL;
    for (int k = 0; k < length; k++)
        hash = (hash ^ (unsigned char)bytes[k]) * 1099511628211ULL;
    return hash;
}

static int message_code(const char *message)
{
    for (int k = 0; k < KEPT_MESSAGE_COUNT; k++)
        if (strcmp(message, KEPT_MESSAGES[k]) == 0)
            return k;
    return -1;
}

// The entry of answer, taken at taken_us, into bytes: its length, or -1
// for an outcome that is not the server's (no socket could be made).
static int write_entry(const EntryNames *names, const ServerAnswer *answer, long long taken_us,
                       char *bytes)
{
    const int code = message_code(answer->message);
    const bool answered = answer->failure == QUERY_ANSWERED;
    if (code < 0 || answered != (code == 0) || (answered && answer->reply_length < 0) ||
        answer->reply_length > REPLY_CAPACITY)
        return -1;
    const int reply_length = answered ? answer->reply_length : 0;
    memset(bytes, 0, REPLY_AT);
    memcpy(bytes + MARK_AT, ENTRY_MARK, sizeof ENTRY_MARK);
    memcpy(bytes + ADDRESS_AT, names->address, strlen(names->address));
    memcpy(bytes + PORT_AT, names->port, strlen(names->port));
    bytes[FAILURE_AT] = (char)answer->failure;
    bytes[MESSAGE_AT] = (char)code;
    put_number(bytes + LENGTH_AT, answered ? reply_length : -1, 4);
    put_number(bytes + ROUND_TRIP_AT, answer->round_trip_us, 8);
    put_number(bytes + TAKEN_AT, taken_us, 8);
    memcpy(bytes + REPLY_AT, answer->reply, (size_t)reply_length);
    const int length = REPLY_AT + reply_length;
    put_number(bytes + length, (long long)checksum(bytes, length), CHECKSUM_LENGTH);
    return length + CHECKSUM_LENGTH;
}

// Whether a fixed field holds exactly text, padded with zeros.
static bool field_holds(const char *field, int capacity, const char *text)
{
    const size_t length = strlen(text);
    if (length >= (size_t)capacity || memcmp(field, text, length) != 0)
        return false;
    for (int k = (int)length; k < capacity; k++)
        if (field[k] != '\0')
            return false;
    return true;
}

// Reads the entry of bytes into answer (its outcome, not its decoding) and
// its time into *taken_us; false, answer untouched, for anything but a
// whole entry of this server whose reply answers the query.
static bool read_entry(const EntryNames *names, const char *bytes, int length,
                       ServerAnswer *answer, long long *taken_us)
{
    if (length < REPLY_AT + CHECKSUM_LENGTH || memcmp(bytes, ENTRY_MARK, sizeof ENTRY_MARK) != 0 ||
        !field_holds(bytes + ADDRESS_AT, ADDRESS_CAPACITY, names->address) ||
        !field_holds(bytes + PORT_AT, PORT_CAPACITY, names->port))
        return false;
    const int failure = (unsigned char)bytes[FAILURE_AT];
    const int code = (unsigned char)bytes[MESSAGE_AT];
    const long long reply_length = get_number(bytes + LENGTH_AT, 4);
    const long long round_trip = get_number(bytes + ROUND_TRIP_AT, 8);
    const bool answered = failure == QUERY_ANSWERED;
    if (failure > QUERY_NOT_A_REPLY || code >= KEPT_MESSAGE_COUNT || answered != (code == 0))
        return false;
    if (answered ? reply_length < 0 || reply_length > REPLY_CAPACITY || round_trip < 0
                 : reply_length != -1 || round_trip != -1)
        return false;
    const int body = REPLY_AT + (answered ? (int)reply_length : 0);
    if (length != body + CHECKSUM_LENGTH ||
        (unsigned long long)get_number(bytes + body, CHECKSUM_LENGTH) != checksum(bytes, body))
        return false;
    if (answered && !is_reply_to_query(bytes + REPLY_AT, (int)reply_length))
        return false;
    memcpy(answer->reply, bytes + REPLY_AT, (size_t)(body - REPLY_AT));
    answer->reply_length = (int)reply_length;
    answer->round_trip_us = (long)round_trip;
    answer->failure = (QueryFailure)failure;
    answer->message = KEPT_MESSAGES[code];
    *taken_us = get_number(bytes + TAKEN_AT, 8);
    return true;
}

// Takes the server's entry into answer when it is whole and fresh, with
// its age: read as it stands, or through the entry that this run holds
// (held: -1 for none).
// *length_read: the entry's length as read, -1 when it could not be.
static bool take_fresh_entry(const KeptAnswers *kept, const EntryNames *names, int held,
                             ServerAnswer *answer, int *length_read)
{
    static char bytes[ENTRY_CAPACITY];
    const int length = held >= 0 ? read_held_file(held, bytes, ENTRY_CAPACITY)
                                 : read_folder_file(names->entry, bytes, ENTRY_CAPACITY);
    *length_read = length;
    ServerAnswer read;
    long long taken_us = 0;
    if (length < 0 || !read_entry(names, bytes, length, &read, &taken_us))
        return false;
    // An answer from the future (the clock was set back) is no fresh one.
    const long long age_us = wall_clock_microseconds() - taken_us;
    if (age_us < 0 || age_us >= kept->fresh_seconds * 1000000LL)
        return false;
    memcpy(answer->reply, read.reply, sizeof answer->reply);
    answer->reply_length = read.reply_length;
    answer->round_trip_us = read.round_trip_us;
    answer->failure = read.failure;
    answer->message = read.message;
    answer->age_us = (long)age_us;
    return true;
}

// old_length: the held entry's length as read, -1 unknown.
static void keep_entry(int held, int old_length, const EntryNames *names,
                       const ServerAnswer *answer, long long taken_us)
{
    static char bytes[ENTRY_CAPACITY];
    const int length = write_entry(names, answer, taken_us, bytes);
    // A full disk costs the next run a query: what was written does not
    // pass for an answer.
    if (length > 0)
        (void)rewrite_held_file(held, bytes, length, old_length);
}

static long fresh_seconds_of(const char *text)
{
    if (text == nullptr)
        return FRESH_SECONDS;
    char *end = nullptr;
    const long seconds = strtol(text, &end, 10);
    if (end == text || *end != '\0' || text[0] < '0' || text[0] > '9')
        return -1;
    return seconds;
}

void open_kept_answers(KeptAnswers *kept, const SiteList *list)
{
    const char *path = getenv("VANTREL_ANSWERS_DIR");
    kept->path = path != nullptr ? path : ANSWERS_DIR;
    kept->fresh_seconds = fresh_seconds_of(getenv("VANTREL_FRESH_SECONDS"));
    kept->list = list;
    kept->folder = FOLDER_MISSING;
    if (kept->path[0] == '\0') {
        kept->state = KEEPING_NONE;
        return;
    }
    if (kept->fresh_seconds < 1 || kept->fresh_seconds > LONGEST_FRESH_SECONDS) {
        kept->state = KEEPING_BAD_PERIOD;
        return;
    }
    kept->folder = open_private_folder(kept->path);
    kept->state = kept->folder == FOLDER_USABLE ? KEEPING : KEEPING_FOLDER_REFUSED;
}

bool answers_tell_age(const KeptAnswers *kept)
{
    return kept->state != KEEPING_NONE;
}

// Where one server of a call stands.
enum EntryStep {
    STEP_LOOKING,   // its entry is looked at, or waited for
    STEP_ASKING,    // asked in this round (locked: its lock is held)
    STEP_DONE
};

struct Keeping {
    const KeptAnswers *kept;
    ServerAnswer *answers;
    int count;
    EntryNames names[BATCH_CAPACITY];
    bool named[BATCH_CAPACITY];
    EntryStep step[BATCH_CAPACITY];
    int held[BATCH_CAPACITY];         // the entry held while asking; -1: none
    int held_length[BATCH_CAPACITY];  // its length as read, -1 unknown
    bool asked;   // no socket was refused
};

// Looks at the entry of server k: a fresh one is its answer; else it is
// held (and looked at again, as the last holder may just have written it)
// and the server asked in this round; or another run asks it.
static void look_at_entry(Keeping *keeping, int k)
{
    ServerAnswer *answer = &keeping->answers[k];
    const EntryNames *names = &keeping->names[k];
    if (!keeping->named[k]) {
        keeping->step[k] = STEP_ASKING;
        return;
    }
    int length = -1;
    if (take_fresh_entry(keeping->kept, names, -1, answer, &length)) {
        keeping->step[k] = STEP_DONE;
        return;
    }
    int held = -1;
    const HoldOutcome outcome = hold_folder_file(names->entry, &held);
    if (outcome == HOLD_BUSY)
        return;
    if (outcome == HOLD_TAKEN && take_fresh_entry(keeping->kept, names, held, answer, &length)) {
        release_held_file(held);
        keeping->step[k] = STEP_DONE;
        return;
    }
    keeping->held[k] = outcome == HOLD_TAKEN ? held : -1;
    keeping->held_length[k] = length;
    keeping->step[k] = STEP_ASKING;
}

// Asks every server of this round at once, keeps what each ended with and
// lets its lock go.
static void ask_round(Keeping *keeping)
{
    static ServerAnswer round[BATCH_CAPACITY];
    int at[BATCH_CAPACITY];
    int count = 0;
    for (int k = 0; k < keeping->count; k++)
        if (keeping->step[k] == STEP_ASKING) {
            round[count] = keeping->answers[k];
            at[count++] = k;
        }
    if (count == 0)
        return;
    if (!ask_over_network(round, count, nullptr))
        keeping->asked = false;
    const long long taken_us = wall_clock_microseconds();
    for (int r = 0; r < count; r++) {
        const int k = at[r];
        keeping->answers[k] = round[r];
        keeping->answers[k].age_us = 0;
        if (keeping->held[k] >= 0) {
            keep_entry(keeping->held[k], keeping->held_length[k], &keeping->names[k], &round[r],
                       taken_us);
            release_held_file(keeping->held[k]);
            keeping->held[k] = -1;
        }
        keeping->step[k] = STEP_DONE;
    }
}

// Where the folder is not used: every server asked by this run alone, the
// answers telling their age (0) where a folder is named all the same.
static bool ask_all_afresh(const KeptAnswers *kept, ServerAnswer answers[], int count)
{
    const bool asked = ask_over_network(answers, count, nullptr);
    for (int k = 0; k < count; k++)
        answers[k].age_us = answers_tell_age(kept) ? 0 : -1;
    return asked;
}

// One look at every server still without an answer, and the round of
// those this run asks; whether any is still waited for.
static bool look_and_ask(Keeping *keeping)
{
    for (int k = 0; k < keeping->count; k++)
        if (keeping->step[k] == STEP_LOOKING)
            look_at_entry(keeping, k);
    ask_round(keeping);
    for (int k = 0; k < keeping->count; k++)
        if (keeping->step[k] == STEP_LOOKING)
            return true;
    return false;
}

bool ask_keeping(ServerAnswer answers[], int count, void *context)
{
    const KeptAnswers *kept = static_cast<const KeptAnswers *>(context);
    if (kept->state != KEEPING)
        return ask_all_afresh(kept, answers, count);
    static Keeping keeping;
    keeping.kept = kept;
    keeping.answers = answers;
    keeping.count = count;
    keeping.asked = true;
    for (int k = 0; k < count; k++) {
        keeping.named[k] = find_entry(kept->list, &answers[k].status, &keeping.names[k]);
        keeping.step[k] = STEP_LOOKING;
        keeping.held[k] = -1;
    }
    // A run that holds a server's entry ends its exchange within its bound:
    // after that and a little more, a run asks by itself.
    const long long wait_until_us =
        monotonic_microseconds() + (LOOKUP_TIMEOUT_MS + RECEIVE_TIMEOUT_MS + WAIT_MARGIN_MS) * 1000;
    while (look_and_ask(&keeping)) {
        if (monotonic_microseconds() >= wait_until_us) {
            for (int k = 0; k < count; k++)
                if (keeping.step[k] == STEP_LOOKING)
                    keeping.step[k] = STEP_ASKING;
            ask_round(&keeping);
            break;
        }
        pause_milliseconds(LOOK_EVERY_MS);
    }
    return keeping.asked;
}

static const char *folder_refusal(FolderState state)
{
    switch (state) {
    case FOLDER_USABLE:
        return "";
    case FOLDER_MISSING:
        return "it does not exist or cannot be entered";
    case FOLDER_NOT_A_FOLDER:
        return "it is not a folder (or is a link)";
    case FOLDER_NOT_OURS:
        return "it is owned by another user than this one";
    case FOLDER_OPEN_TO_OTHERS:
        return "others than its owner may write into it";
    case FOLDER_READ_ONLY:
        return "it cannot be written to";
    }
    return "";
}

void describe_keeping(const KeptAnswers *kept, char *text, size_t size)
{
    switch (kept->state) {
    case KEEPING:
        (void)snprintf(text, size, "%s, fresh for %ld s", kept->path, kept->fresh_seconds);
        return;
    case KEEPING_NONE:
        (void)snprintf(text, size, "none (every run asks its server)");
        return;
    case KEEPING_BAD_PERIOD:
        (void)snprintf(text, size,
                       "%s is not used: VANTREL_FRESH_SECONDS is not a number of seconds from 1 "
                       "to %ld (every run asks its server)",
                       kept->path, LONGEST_FRESH_SECONDS);
        return;
    case KEEPING_FOLDER_REFUSED:
        (void)snprintf(text, size, "%s is not used: %s (every run asks its server)", kept->path,
                       folder_refusal(kept->folder));
        return;
    }
}
