// Which map and game-type values get a picture of their own: plain names
// that fit the path whole and name a regular file that opens for reading.
#include "page/page.h"

#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char MAP_PATTERN[] = "./mapname/%s.gif";
const char MAP_FALLBACK[] = "./mapname/Unknown.gif";
const char TYPE_PATTERN[] = "./gametype/%s.gif";
const char TYPE_FALLBACK[] = "./gametype/Unknown.gif";

// The picture folders in a working directory of their own.
class PictureRule : public testing::Test {
  protected:
    void SetUp() override
    {
        char *here = getcwd(nullptr, 0);
        previous = here;
        free(here);
        directory = make_temp_directory();
        ASSERT_EQ(0, chdir(directory.c_str()));
        mkdir("mapname", 0755);
        mkdir("gametype", 0755);
    }
    void TearDown() override
    {
        EXPECT_EQ(0, chdir(previous.c_str()));
        remove_tree(directory);
    }

    static std::string source(const char *pattern, const char *value, const char *fallback)
    {
        char *buffer = nullptr;
        size_t size = 0;
        FILE *stream = open_memstream(&buffer, &size);
        set_page_stream(stream);
        write_image_source(pattern, value, fallback);
        set_page_stream(nullptr);
        fclose(stream);
        std::string written(buffer, size);
        free(buffer);
        return written;
    }
    static std::string map_source(const std::string &value)
    {
        return source(MAP_PATTERN, value.c_str(), MAP_FALLBACK);
    }
    static void make_map_picture(const std::string &value)
    {
        write_file("mapname/" + value + ".gif", "GIF89a");
    }

    std::string previous;
    std::string directory;
};

TEST_F(PictureRule, PlainNamesWithAFileGetTheirPicture)
{
    for (const char *value : {"bloodgulch", "a", "Map_2-b.v1", "x..y", "COM0", "LPT10", "CONSOLE",
                              "xCON", "COM", "NUL_", "CON-1", "AUXx.gif"}) {
        make_map_picture(value);
        EXPECT_EQ(std::string("./mapname/") + value + ".gif", map_source(value)) << value;
    }
    EXPECT_EQ(MAP_FALLBACK, map_source("missing")) << "no such file";
    EXPECT_EQ(MAP_FALLBACK, source(MAP_PATTERN, nullptr, MAP_FALLBACK)) << "absent value";
}

// The longest names are those whose path fills the 31 characters: 17 for a
// map, 16 for a game type. One more is refused even when its file exists,
// and so is the file of its path cut to 31 characters.
TEST_F(PictureRule, LongestNamesFitThePathWhole)
{
    const std::string letters = "abcdefghijklmnopqr";
    for (size_t length : {16, 17, 18}) {
        const std::string value = letters.substr(0, length);
        for (const char *folder : {"mapname/", "gametype/"}) {
            const std::string path = std::string(folder) + value + ".gif";
            write_file(path, "GIF89a");
            write_file(path.substr(0, 31 - 2), "GIF89a");   // less the "./"
        }
        EXPECT_EQ(length <= 17 ? "./mapname/" + value + ".gif" : MAP_FALLBACK,
                  map_source(value))
            << length;
        EXPECT_EQ(length <= 16 ? "./gametype/" + value + ".gif" : TYPE_FALLBACK,
                  source(TYPE_PATTERN, value.c_str(), TYPE_FALLBACK))
            << length;
    }
}

// Every refused form has its file in place: the name alone refuses it.
TEST_F(PictureRule, OtherNamesGetUnknownEvenWithAFile)
{
    mkdir("mapname/a", 0755);
    for (const char *value : {".hidden", "..", ".", "a/b", "a\\b", "a b", "a:b", "a%20b", "a*b",
                              "a?b", "a~b", "a;b", "\xc3\xa9t\xc3\xa9", "caf\xe9", "tab\tx",
                              "a<b", "a&b", "a\"b"}) {
        make_map_picture(value);
        EXPECT_EQ(MAP_FALLBACK, map_source(value)) << value;
    }
}

TEST_F(PictureRule, WindowsDeviceNamesGetUnknownInAnyCase)
{
    std::vector<std::string> devices = {"CON", "PRN", "AUX", "NUL"};
    for (char digit = '1'; digit <= '9'; digit++) {
        devices.push_back(std::string("COM") + digit);
        devices.push_back(std::string("LPT") + digit);
    }
    for (const std::string &device : devices) {
        std::string lower, mixed;
        for (size_t k = 0; k < device.size(); k++) {
            lower += (char)tolower((unsigned char)device[k]);
            mixed += k % 2 == 0 ? lower.back() : device[k];
        }
        for (const std::string &value : {device, lower, mixed, device + ".gif", lower + ".x.y"}) {
            make_map_picture(value);
            EXPECT_EQ(MAP_FALLBACK, map_source(value)) << value;
        }
    }
}

// A FIFO would block a plain open until a writer came; a directory or a
// device opens but holds no picture. A link to a regular file counts.
TEST_F(PictureRule, OnlyARegularFileCounts)
{
    ASSERT_EQ(0, mkfifo("mapname/fifo.gif", 0644));
    mkdir("mapname/folder.gif", 0755);
    ASSERT_EQ(0, symlink("/dev/null", "mapname/null.gif"));
    ASSERT_EQ(0, symlink("folder.gif", "mapname/to-folder.gif"));
    make_map_picture("real");
    ASSERT_EQ(0, symlink("real.gif", "mapname/to-real.gif"));
    ASSERT_EQ(0, symlink("nowhere.gif", "mapname/dangling.gif"));
    for (const char *value : {"fifo", "folder", "null", "to-folder", "dangling"})
        EXPECT_EQ(MAP_FALLBACK, map_source(value)) << value;
    EXPECT_EQ("./mapname/to-real.gif", map_source("to-real"));
}

} // namespace
