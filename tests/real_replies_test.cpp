// Replies of real Halo servers (kept outside the project) decode into the
// values worked out for them by hand.
#include "query/query.h"
#include "standin/scenario.h"
#include "support/case_name.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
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

} // namespace
