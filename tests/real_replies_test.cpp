// Replies of real Halo servers (kept outside the project) decode into the
// values worked out for them by hand.
#include "page/page.h"
#include "query/query.h"
#include "standin/scenario.h"
#include "support/case_name.h"
#include "support/page_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

namespace {

const std::string REAL = std::string(SHARED_FIXTURES) + "/real/";

// The decoded-value files show each reply byte as one character (ISO-8859-1
// read as Unicode) and an absent value as null. Their members keep the
// file's order, which is the order of the record's fields.
using Json = nlohmann::ordered_json;

std::string text(const char *reference)
{
    return reference == nullptr ? "<absent>" : reference;
}

// The bytes of a value of the file: each character, U+0000 to U+00FF, one byte.
std::string expected(const Json &value)
{
    if (value.is_null())
        return "<absent>";
    const std::string utf8 = value.get<std::string>();
    std::string bytes;
    for (size_t at = 0; at < utf8.size(); at++) {
        const unsigned char lead = (unsigned char)utf8[at];
        if (lead < 0x80) {
            bytes += (char)lead;
        } else if ((lead == 0xC2 || lead == 0xC3) && at + 1 < utf8.size()) {
            bytes += (char)(((lead & 0x03) << 6) | ((unsigned char)utf8[++at] & 0x3F));
        } else {
            throw std::runtime_error("a character beyond U+00FF: " + utf8);
        }
    }
    return bytes;
}

class RealReply : public testing::TestWithParam<const char *> {};

TEST_P(RealReply, DecodesIntoTheWorkedOutValues)
{
    std::string base = REAL + GetParam();
    std::ifstream probe(base + ".hex");
    if (!probe)
        GTEST_SKIP() << "real replies not found in " << REAL
                     << " (the shared fixtures are not part of this checkout)";

    std::string bytes, error;
    ASSERT_TRUE(read_hex_file(base + ".hex", &bytes, &error)) << error;
    std::ifstream json_file(base + ".decoded.json");
    const Json want = Json::parse(json_file);

    std::vector<char> reply(bytes.begin(), bytes.end());
    ServerStatus status;
    clear_status(&status);
    parse_status_reply(reply.data(), (int)reply.size(), &status);

    const Json &info = want.at("info");
    ASSERT_EQ((size_t)INFO_COUNT, info.size());
    int i = 0;
    for (const auto &member : info.items())
        EXPECT_EQ(expected(member.value()), text(status.info[i++])) << member.key();

    const Json &players = want.at("players");
    for (size_t k = 0; k < (size_t)PLAYER_SLOT_COUNT; k++) {
        const PlayerSlot &slot = status.players[k];
        if (k >= players.size()) {
            EXPECT_EQ(nullptr, slot.name) << "slot " << k;
            continue;
        }
        const Json &player = players.at(k);
        EXPECT_EQ(expected(player.at("name")), text(slot.name)) << k;
        EXPECT_EQ(expected(player.at("score")), text(slot.score)) << k;
        EXPECT_EQ(expected(player.at("aux")), text(slot.aux)) << k;
        EXPECT_EQ(expected(player.at("team")), text(slot.team)) << k;
    }

    const Json &teams = want.at("teams");
    EXPECT_EQ(expected(teams.at("redName")), text(status.teams.redName));
    EXPECT_EQ(expected(teams.at("redScore")), text(status.teams.redScore));
    EXPECT_EQ(expected(teams.at("blueName")), text(status.teams.blueName));
    EXPECT_EQ(expected(teams.at("blueScore")), text(status.teams.blueScore));
}

INSTANTIATE_TEST_SUITE_P(Captures, RealReply,
                         testing::Values("derived_gameq_halo_1_combined",
                                         "derived_gameq_halo_2_combined"),
                         [](const testing::TestParamInfo<const char *> &row) {
                             return case_name(row.param);
                         });

// A SAX reader that refuses a JSON text in which an object names a member
// twice: with nlohmann's parser, what RFC 8259 allows and a strict reader
// takes.
struct UniqueNames : nlohmann::json_sax<Json> {
    std::vector<std::set<std::string>> objects;
    bool repeated = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override
    {
        objects.emplace_back();
        return true;
    }
    bool key(string_t &name) override
    {
        repeated = repeated || !objects.back().insert(name).second;
        return !repeated;
    }
    bool end_object() override
    {
        objects.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }
};

// A count's JSON: the number when its text is a clean count, else the text.
void expect_count(const Json &value, const char *text, const std::string &what)
{
    if (text == nullptr)
        EXPECT_TRUE(value.is_null()) << what;
    else if (is_clean_count(text))
        EXPECT_EQ(strtol(text, nullptr, 10), value.get<long>()) << what;
    else
        EXPECT_TRUE(value.is_string()) << what << ": " << value.dump();
}

// Every real datagram and joined reply, as JSON: one strict JSON text whose
// new values are what the reply holds.
class RealReplyJson : public testing::TestWithParam<const char *> {};

TEST_P(RealReplyJson, IsStrictJsonWithEveryValue)
{
    const std::string base = REAL + GetParam();
    std::string bytes, error;
    if (!std::ifstream(base + ".hex"))
        GTEST_SKIP() << "real replies not found in " << REAL;
    ASSERT_TRUE(read_hex_file(base + ".hex", &bytes, &error)) << error;
    std::vector<char> reply(bytes.begin(), bytes.end());
    ServerStatus status;
    clear_status(&status);
    strcpy(status.address, "192.0.2.7");
    strcpy(status.port, "2302");
    parse_status_reply(reply.data(), (int)reply.size(), &status);
    const ServerOutcome outcome = {&status, "", "", 1234, -1};
    CapturedPage out;
    write_json_answer(&outcome);
    const std::string answer = out.text();
    const std::string header = "Content-type: application/json; charset=utf-8\n\n";
    ASSERT_EQ(header, answer.substr(0, header.size()));
    const std::string text = answer.substr(header.size());

    UniqueNames names;
    ASSERT_TRUE(Json::sax_parse(text, &names)) << "not one JSON text with unique names: " << text;
    const Json json = Json::parse(text);
    EXPECT_EQ(0.001234, json.at("round_trip_seconds").get<double>());
    const Json &server = json.at("server");
    EXPECT_EQ((size_t)INFO_COUNT + (size_t)status.more_pair_count, server.size());
    expect_count(server.at("numplayers"), status.info[INFO_NUM_PLAYERS], "numplayers");
    expect_count(server.at("maxplayers"), status.info[INFO_MAX_PLAYERS], "maxplayers");
    const Json &players = json.at("players");
    ASSERT_EQ((size_t)shown_player_rows(&status), players.size());
    for (size_t k = 0; k < players.size(); k++)
        expect_count(players[k].at("ping"), status.players[k].aux, "ping " + std::to_string(k));
    if (flag_is_yes(status.info[INFO_TEAM_PLAY])) {
        const size_t had = (status.teams.redName != nullptr || status.teams.redScore != nullptr) +
                           (status.teams.blueName != nullptr || status.teams.blueScore != nullptr);
        EXPECT_EQ(had, json.at("teams").size());
    }

    // The joined replies: the values worked out for them by hand.
    std::ifstream decoded_file(base + ".decoded.json");
    if (!decoded_file)
        return;
    const Json want = Json::parse(decoded_file);
    EXPECT_EQ(std::stol(want.at("info").at("num_players").get<std::string>()),
              server.at("numplayers").get<long>());
    EXPECT_EQ(std::stol(want.at("info").at("max_players").get<std::string>()),
              server.at("maxplayers").get<long>());
    for (size_t k = 0; k < players.size(); k++)
        EXPECT_EQ(std::stol(want.at("players").at(k).at("aux").get<std::string>()),
                  players[k].at("ping").get<long>())
            << k;
    const Json &teams = json.at("teams");
    ASSERT_EQ(2u, teams.size());
    EXPECT_EQ(expected(want.at("teams").at("redScore")), teams[0].at("score").get<std::string>());
    EXPECT_EQ(expected(want.at("teams").at("blueScore")), teams[1].at("score").get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Captures, RealReplyJson,
                         testing::Values("derived_gameq_halo_1_combined",
                                         "derived_gameq_halo_2_combined", "gameq_halo_1_server",
                                         "gameq_halo_1_players", "gameq_halo_2_server",
                                         "gameq_halo_2_players"),
                         [](const testing::TestParamInfo<const char *> &row) {
                             return case_name(row.param);
                         });

} // namespace
