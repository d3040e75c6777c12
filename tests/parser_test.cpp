// The reply decoder: the empty key and the empty field names give the shape
// of the reply, positions the rest, within the received bytes only. Every
// reply is copied into a buffer of exactly its length, so that a read past
// the end is caught by AddressSanitizer.
#include "query/query.h"
#include "support/reply_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

struct Decoded {
    std::unique_ptr<char[]> bytes;
    size_t length = 0;
    ServerStatus status;
};

void expect_references_inside(const Decoded &d, const char *reference)
{
    if (reference == nullptr)
        return;
    const char *begin = d.bytes.get();
    ASSERT_GE(reference, begin);
    ASSERT_LT(reference, begin + d.length);
    ASSERT_NE(nullptr, memchr(reference, '\0', (size_t)(begin + d.length - reference)));
}

void decode(const std::string &reply, Decoded &d)
{
    d.length = reply.size();
    d.bytes.reset(new char[d.length]);
    memcpy(d.bytes.get(), reply.data(), d.length);
    clear_status(&d.status);
    parse_status_reply(d.bytes.get(), (int)d.length, &d.status);

    for (const char *reference : d.status.info)
        expect_references_inside(d, reference);
    bool after_last_stored = false;
    for (const PlayerSlot &slot : d.status.players) {
        for (const char *reference : {slot.name, slot.score, slot.aux, slot.team}) {
            expect_references_inside(d, reference);
            if (after_last_stored) {
                EXPECT_EQ(nullptr, reference) << "stored slots must be a prefix";
            }
        }
        if (slot.name == nullptr)
            after_last_stored = true;
    }
    const TeamSlot &t = d.status.teams;
    for (const char *reference : {t.redName, t.redScore, t.blueName, t.blueScore})
        expect_references_inside(d, reference);
}

std::string text(const char *reference)
{
    return reference == nullptr ? "~" : reference;
}

int present_info(const ServerStatus &status)
{
    int count = 0;
    for (const char *reference : status.info)
        count += reference != nullptr;
    return count;
}

std::string stored_names(const ServerStatus &status)
{
    std::string names;
    for (const PlayerSlot &slot : status.players) {
        if (slot.name == nullptr)
            break;
        names += (names.empty() ? "" : ",") + std::string(slot.name);
    }
    return names;
}

std::string team_values(const ServerStatus &status)
{
    const TeamSlot &t = status.teams;
    return text(t.redName) + "," + text(t.redScore) + "," + text(t.blueName) + "," +
           text(t.blueScore);
}

std::vector<std::vector<std::string>> numbered_players(int count)
{
    std::vector<std::vector<std::string>> players;
    for (int i = 1; i <= count; i++)
        players.push_back({"p" + std::to_string(i), std::to_string(i), "50", "1"});
    return players;
}

std::string names_up_to(int count)
{
    std::string names;
    for (int i = 1; i <= count; i++)
        names += (i > 1 ? ",p" : "p") + std::to_string(i);
    return names;
}

ReplyParts team_game(int players)
{
    ReplyParts parts;
    parts.server_values = typical_server_values();
    parts.players = numbered_players(players);
    parts.team_values = {"Red", "2", "Blue", "9"};
    return parts;
}

std::string cut(const std::string &reply, size_t length)
{
    return reply.substr(0, length);
}

// Where a string of the full reply begins: for cutting inside a value.
size_t offset_of(const std::string &reply, const std::string &needle)
{
    size_t at = reply.find(needle);
    EXPECT_NE(std::string::npos, at) << needle;
    return at;
}

// Every stored player slot as name|score|aux|team, "~" for an absent value.
std::string stored_slots(const ServerStatus &status)
{
    std::string slots;
    for (const PlayerSlot &slot : status.players) {
        if (slot.name == nullptr)
            break;
        slots += (slots.empty() ? "" : ",") + text(slot.name) + "|" + text(slot.score) + "|" +
                 text(slot.aux) + "|" + text(slot.team);
    }
    return slots;
}

struct ParseCase {
    const char *name;
    std::string reply;
    int info_present;
    std::string names;
    std::string teams;
    std::string slots = "";       // checked when not empty
    std::string last_info = "";   // info[15]; checked when not empty
};

ReplyParts with_server_values(ReplyParts parts, std::vector<std::string> values)
{
    parts.server_values = values;
    return parts;
}

std::vector<std::string> typical_and(std::vector<std::string> extra)
{
    std::vector<std::string> values = typical_server_values();
    values.insert(values.end(), extra.begin(), extra.end());
    return values;
}

// Player entries of numbered players laid out under fields field names.
ReplyParts player_fields(int fields)
{
    ReplyParts parts = team_game(0);
    std::vector<std::string> names = {"player_", "score_", "ping_", "team_", "kills_"};
    parts.player_fields.assign(names.begin(), names.begin() + fields);
    for (int i = 1; i <= 2; i++) {
        std::vector<std::string> entry = {"p" + std::to_string(i), std::to_string(i), "50",
                                          "1", "k" + std::to_string(i)};
        parts.players.emplace_back(entry.begin(), entry.begin() + fields);
    }
    return parts;
}

ReplyParts with_teams(std::vector<std::string> fields, std::vector<std::string> values)
{
    ReplyParts parts = team_game(1);
    parts.team_fields = fields;
    parts.team_values = values;
    return parts;
}

std::vector<ParseCase> parse_cases()
{
    std::string full = build_reply(team_game(3));
    ReplyParts empty_name = team_game(0);
    empty_name.players = {{"first", "5", "40", "0"}, {"", "20", "102", "1"},
                          {"third", "1", "30", "1"}};
    ReplyParts no_teams = team_game(2);
    no_teams.team_section = false;
    const std::vector<std::string> two_fields = {"team_t", "score_t"};
    const std::vector<std::string> three_fields = {"team_t", "score_t", "flag_t"};
    std::string four_teams =
        build_reply(with_teams(two_fields, {"Red", "1", "Blue", "2", "Green", "3", "Gold", "4"}));
    std::vector<std::string> fifteen_values = typical_server_values();
    fifteen_values.pop_back();
    std::string fifteen_pairs = build_reply(with_server_values(team_game(3), fifteen_values));
    std::string seventeen_pairs =
        build_reply(with_server_values(team_game(2), typical_and({"extra1"})));
    std::string five_fields = build_reply(player_fields(5));
    std::string no_empty_key = build_reply(team_game(1));
    no_empty_key = cut(no_empty_key, offset_of(no_empty_key, std::string("\0\0\0\x01", 4)) + 1);

    return {
        {"NoPlayers", build_reply(team_game(0)), 16, "", "Red,2,Blue,9"},
        {"ThreePlayers", full, 16, "p1,p2,p3", "Red,2,Blue,9"},
        {"SixteenPlayers", build_reply(team_game(16)), 16, names_up_to(16), "Red,2,Blue,9"},
        {"SeventeenPlayers", build_reply(team_game(17)), 16, names_up_to(16), "Red,2,Blue,9"},
        {"EighteenPlayers", build_reply(team_game(18)), 16, names_up_to(16), "Red,2,Blue,9"},
        // The empty name ends the entries. Two bytes on, the rest of "20",
        // "102", "1" and the third entry are seven team field names, ended
        // by the first byte of the team count; the one team entry of seven
        // values then begins at the count's second byte.
        {"EmptyNameInTheMiddle", build_reply(empty_name), 16, "first",
         "\x02team_t,score_t,~,~"},
        {"NoTeamSection", build_reply(no_teams), 16, "p1,p2", "~,~,~,~"},
        {"OneTeam", build_reply(with_teams(two_fields, {"Red", "7"})), 16, "p1", "Red,7,~,~"},
        {"TeamFieldNamesEndTheReply", build_reply(with_teams(two_fields, {})), 16, "p1", "~,~,~,~"},
        {"EmptyDatagram", "", 0, "", "~,~,~,~"},
        {"HeadOnly", cut(full, 5), 0, "", "~,~,~,~"},
        {"CutAfterTenthValue", cut(full, offset_of(full, "key10")), 10, "", "~,~,~,~"},
        {"CutInsideServerValue", cut(full, offset_of(full, "bloodgulch") + 4), 5, "", "~,~,~,~"},
        {"CutInsidePlayerEntry", cut(full, offset_of(full, "p2") + 4), 16, "p1,p2", "~,~,~,~"},
        {"CutInsideTeamSection", cut(full, offset_of(full, "Blue") + 2), 16, "p1,p2,p3",
         "Red,2,~,~"},
        {"CutAfterPlayerFieldNames", cut(full, offset_of(full, "p1")), 16, "", "~,~,~,~"},
        {"CutBeforeTheEmptyFieldName", cut(full, offset_of(full, "team_") + 6), 16, "",
         "~,~,~,~"},

        // The server section runs to its empty key, whatever its length.
        {"FifteenServerPairs", fifteen_pairs, 15, "p1,p2,p3", "Red,2,Blue,9"},
        {"SeventeenServerPairs", seventeen_pairs, 16, "p1,p2", "Red,2,Blue,9", "", "0"},
        {"EighteenServerPairs",
         build_reply(with_server_values(team_game(3), typical_and({"extra1", "extra2"}))), 16,
         "p1,p2,p3", "Red,2,Blue,9", "", "0"},
        {"NoServerPairs", build_reply(with_server_values(team_game(1), {})), 0, "p1",
         "Red,2,Blue,9"},
        {"CutInsideExtraServerPair", cut(seventeen_pairs, offset_of(seventeen_pairs, "extra1") + 3),
         16, "", "~,~,~,~", "", "0"},
        {"ServerSectionWithoutItsEmptyKey", no_empty_key, 16, "", "~,~,~,~"},

        // The number of player field names is the size of an entry.
        {"ThreePlayerFields", build_reply(player_fields(3)), 16, "p1,p2", "Red,2,Blue,9",
         "p1|1|50|~,p2|2|50|~"},
        {"FivePlayerFields", five_fields, 16, "p1,p2", "Red,2,Blue,9", "p1|1|50|1,p2|2|50|1"},
        {"CutInsideExtraPlayerValue", cut(five_fields, offset_of(five_fields, "k2") + 1), 16,
         "p1,p2", "~,~,~,~", "p1|1|50|1,p2|2|50|1"},
        // Without field names there are no entries to read; the team
        // section after them is not decoded either.
        {"NoPlayerFields", build_reply(player_fields(0)), 16, "", "~,~,~,~"},

        // The number of team field names is the size of a team entry; the
        // first entry is red, the second blue, later ones count for nothing.
        {"FourTeams", four_teams, 16, "p1", "Red,1,Blue,2"},
        {"CutInsideThirdTeam", cut(four_teams, offset_of(four_teams, "Green") + 2), 16, "p1",
         "Red,1,Blue,2"},
        {"ThreeTeamFields",
         build_reply(with_teams(three_fields, {"Red", "2", "r", "Blue", "9", "b"})), 16, "p1",
         "Red,2,Blue,9"},
        {"ThreeTeamFieldsFourTeams",
         build_reply(with_teams(three_fields, {"Red", "2", "r", "Blue", "9", "b", "Green", "3",
                                               "g", "Gold", "4", "y"})),
         16, "p1", "Red,2,Blue,9"},
        {"OneTeamField", build_reply(with_teams({"team_t"}, {"Red", "Blue", "Green"})), 16, "p1",
         "Red,~,Blue,~"},
        {"NoTeamFields", build_reply(with_teams({}, {"Red", "2", "Blue", "9"})), 16, "p1",
         "~,~,~,~"},
        // Like a player entry, a team entry whose name is empty ends them.
        {"EmptySecondTeamName", build_reply(with_teams(two_fields, {"Red", "2", "", "9"})), 16,
         "p1", "Red,2,~,~"},
    };
}

void PrintTo(const ParseCase &c, std::ostream *out)
{
    *out << c.name;
}

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, StoresWhatThePositionsGive)
{
    const ParseCase &c = GetParam();
    Decoded d;
    decode(c.reply, d);
    EXPECT_EQ(c.info_present, present_info(d.status));
    EXPECT_EQ(c.names, stored_names(d.status));
    EXPECT_EQ(c.teams, team_values(d.status));
    if (!c.slots.empty()) {
        EXPECT_EQ(c.slots, stored_slots(d.status));
    }
    if (!c.last_info.empty()) {
        EXPECT_EQ(c.last_info, text(d.status.info[INFO_COUNT - 1]));
    }
    EXPECT_EQ('\0', d.status.address[0]) << "the target is not the decoder's";
}

INSTANTIATE_TEST_SUITE_P(Replies, ParseTable, testing::ValuesIn(parse_cases()),
                         [](const testing::TestParamInfo<ParseCase> &row) {
                             return std::string(row.param.name);
                         });

TEST(ParseStatusReply, TakesValuesInOrderWhateverTheKeys)
{
    Decoded d;
    decode(build_reply(team_game(1)), d);
    std::vector<std::string> values = typical_server_values();
    for (int i = 0; i < INFO_COUNT; i++)
        EXPECT_EQ(values[(size_t)i], text(d.status.info[i])) << i;
    const PlayerSlot &p = d.status.players[0];
    EXPECT_EQ("p1|1|50|1", text(p.name) + "|" + text(p.score) + "|" + text(p.aux) + "|" +
                               text(p.team));
    // The references point into the reply itself: nothing is copied.
    EXPECT_EQ(d.bytes.get() + offset_of(std::string(d.bytes.get(), d.length), "p1"),
              p.name);
}

TEST(ParseStatusReply, IgnoresTheBytesItStepsOver)
{
    std::string reply = build_reply(team_game(2));
    std::string marked = reply;
    marked.replace(0, 5, "\x7f\x7f\x7f\x7f\x7f");        // head
    size_t players = offset_of(marked, std::string("\0\0\0\x02player_", 11)) + 2;
    marked[players] = 'y';                               // player count
    marked[players + 1] = 'z';
    size_t teams = offset_of(marked, std::string("\0\x02team_t", 8)) + 1;
    marked[teams] = 'v';                                 // second byte of the team count

    Decoded plain, changed;
    decode(reply, plain);
    decode(marked, changed);
    EXPECT_EQ(stored_names(plain.status), stored_names(changed.status));
    EXPECT_EQ(team_values(plain.status), team_values(changed.status));
    EXPECT_EQ(16, present_info(changed.status));
}

// A full 2048-byte reply: decoded to its last byte when that byte ends a
// string, and without its last string when it does not.
TEST(ParseStatusReply, FullCapacityReply)
{
    ReplyParts parts = team_game(3);
    parts.team_values.back() = "";
    size_t filler = (size_t)REPLY_CAPACITY - build_reply(parts).size();
    parts.team_values.back() = std::string(filler, 's');
    std::string reply = build_reply(parts);
    ASSERT_EQ((size_t)REPLY_CAPACITY, reply.size());
    ASSERT_EQ('\0', reply.back());

    Decoded whole;
    decode(reply, whole);
    EXPECT_EQ("Red,2,Blue," + std::string(filler, 's'), team_values(whole.status));

    // Without its final zero byte the last string is not stored, and what
    // came before it stays.
    reply.back() = 's';
    Decoded unterminated;
    decode(reply, unterminated);
    EXPECT_EQ("Red,2,Blue,~", team_values(unterminated.status));
    EXPECT_EQ("p1,p2,p3", stored_names(unterminated.status));
}

// The pairs after the 16th are kept where they lie, key after value, and
// counted when whole: a reply cut right after one stores nothing more, one
// cut inside one keeps none of it.
TEST(ParseStatusReply, KeepsThePairsAfterThe16th)
{
    const std::string reply =
        build_reply(with_server_values(team_game(2), typical_and({"extra1", "extra2"})));
    struct Cut {
        const char *name;
        size_t length;
        int pairs;
        const char *names;
    };
    const Cut cuts[] = {
        {"whole", reply.size(), 2, "p1,p2"},
        {"right-after-an-extra-pair", offset_of(reply, "key17"), 1, ""},
        {"inside-an-extra-value", offset_of(reply, "extra2") + 3, 1, ""},
        {"right-after-the-16th", offset_of(reply, "key16"), 0, ""},
    };
    for (const Cut &c : cuts) {
        Decoded d;
        decode(cut(reply, c.length), d);
        EXPECT_EQ(c.pairs, d.status.more_pair_count) << c.name;
        EXPECT_EQ(c.names, stored_names(d.status)) << c.name;
        if (c.length < reply.size()) {
            EXPECT_EQ("~,~,~,~", team_values(d.status)) << c.name;
        }
        EXPECT_EQ(16, present_info(d.status)) << c.name;
        if (c.pairs == 0) {
            EXPECT_EQ(nullptr, d.status.more_pairs) << c.name;
            continue;
        }
        std::string walked;
        const char *at = d.status.more_pairs;
        for (int k = 0; k < d.status.more_pair_count; k++) {
            expect_references_inside(d, at);
            const char *value = at + strlen(at) + 1;
            expect_references_inside(d, value);
            walked += std::string(k > 0 ? "," : "") + at + "=" + value;
            at = value + strlen(value) + 1;
        }
        EXPECT_EQ(c.pairs == 2 ? "key16=extra1,key17=extra2" : "key16=extra1", walked) << c.name;
    }
}

} // namespace
