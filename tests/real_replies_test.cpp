// Replies of real Halo servers (kept outside the project) decode into the
// values worked out for them by hand.
#include "query/query.h"
#include "standin/scenario.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string REAL = std::string(SHARED_FIXTURES) + "/real/";

// Just enough JSON for the decoded-value files: objects, arrays, strings
// and null. Texts there show each reply byte as one character.
struct Json {
    bool null = false;
    std::string text;
    std::vector<std::pair<std::string, Json>> members;   // objects
    std::vector<Json> items;                              // arrays

    const Json &operator[](const std::string &key) const
    {
        for (const auto &member : members)
            if (member.first == key)
                return member.second;
        throw std::runtime_error("no key " + key);
    }
};

class JsonReader {
  public:
    explicit JsonReader(const std::string &source) : s(source) {}

    Json value()
    {
        skip_space();
        Json v;
        char c = s.at(at);
        if (c == '{') {
            at++;
            while (skip_space(), s.at(at) != '}') {
                std::string key = string();
                skip_space();
                at++;   // ':'
                v.members.emplace_back(key, value());
                skip_space();
                if (s.at(at) == ',')
                    at++;
            }
            at++;
        } else if (c == '[') {
            at++;
            while (skip_space(), s.at(at) != ']') {
                v.items.push_back(value());
                skip_space();
                if (s.at(at) == ',')
                    at++;
            }
            at++;
        } else if (c == '"') {
            v.text = string();
        } else if (s.compare(at, 4, "null") == 0) {
            at += 4;
            v.null = true;
        } else {
            throw std::runtime_error("unexpected JSON at " + std::to_string(at));
        }
        return v;
    }

  private:
    void skip_space()
    {
        while (isspace((unsigned char)s.at(at)))
            at++;
    }

    unsigned next_code_point()
    {
        unsigned char c = (unsigned char)s.at(at++);
        if (c < 0x80)
            return c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        unsigned code = c & (0x3F >> extra);
        while (extra-- > 0)
            code = (code << 6) | ((unsigned char)s.at(at++) & 0x3F);
        return code;
    }

    std::string string()
    {
        std::string out;
        at++;   // opening quote
        while (s.at(at) != '"') {
            unsigned code;
            if (s.at(at) == '\\') {
                char e = s.at(at + 1);
                at += 2;
                if (e == 'u') {
                    code = (unsigned)std::stoul(s.substr(at, 4), nullptr, 16);
                    at += 4;
                } else {
                    code = (unsigned char)(e == 'n' ? '\n' : e == 't' ? '\t' : e);
                }
            } else {
                code = next_code_point();
            }
            if (code > 0xFF)
                throw std::runtime_error("not a byte");
            out += (char)code;
        }
        at++;
        return out;
    }

    const std::string &s;
    size_t at = 0;
};

std::string text(const char *reference)
{
    return reference == nullptr ? "<absent>" : reference;
}

std::string expected(const Json &value)
{
    return value.null ? "<absent>" : value.text;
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
    std::stringstream json_text;
    json_text << json_file.rdbuf();
    std::string source = json_text.str();
    Json want = JsonReader(source).value();

    std::vector<char> reply(bytes.begin(), bytes.end());
    ServerStatus status;
    clear_status(&status);
    parse_status_reply(reply.data(), (int)reply.size(), &status);

    const Json &info = want["info"];
    ASSERT_EQ((size_t)INFO_COUNT, info.members.size());
    for (int i = 0; i < INFO_COUNT; i++)
        EXPECT_EQ(expected(info.members[(size_t)i].second), text(status.info[i]))
            << info.members[(size_t)i].first;

    const std::vector<Json> &players = want["players"].items;
    for (size_t k = 0; k < (size_t)PLAYER_SLOT_COUNT; k++) {
        const PlayerSlot &slot = status.players[k];
        if (k >= players.size()) {
            EXPECT_EQ(nullptr, slot.name) << "slot " << k;
            continue;
        }
        EXPECT_EQ(expected(players[k]["name"]), text(slot.name)) << k;
        EXPECT_EQ(expected(players[k]["score"]), text(slot.score)) << k;
        EXPECT_EQ(expected(players[k]["aux"]), text(slot.aux)) << k;
        EXPECT_EQ(expected(players[k]["team"]), text(slot.team)) << k;
    }

    const Json &teams = want["teams"];
    EXPECT_EQ(expected(teams["redName"]), text(status.teams.redName));
    EXPECT_EQ(expected(teams["redScore"]), text(status.teams.redScore));
    EXPECT_EQ(expected(teams["blueName"]), text(status.teams.blueName));
    EXPECT_EQ(expected(teams["blueScore"]), text(status.teams.blueScore));
}

INSTANTIATE_TEST_SUITE_P(Captures, RealReply,
                         testing::Values("derived_gameq_halo_1_combined",
                                         "derived_gameq_halo_2_combined"),
                         [](const testing::TestParamInfo<const char *> &row) {
                             return "Capture" + std::to_string(row.index + 1);
                         });

} // namespace
