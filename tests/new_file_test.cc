// The new file: unseen while it is written, named only when asked, and
// never over an existing file unless asked to replace it.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "platform/new_file.h"
#include "support.h"

namespace {

constexpr const char* HIDDEN = ".LIST.new";

// Creates a new file in the current directory holding `bytes`, closed and
// under the hidden name.
void make_closed(const std::string& bytes)
{
    static char buffer[STREAM_LINE_BUFFER_SIZE];
    Stream s;
    ASSERT_EQ(new_file_create(&s, HIDDEN, buffer), 0);
    stream_write(&s, bytes.data(), bytes.size());
    ASSERT_EQ(stream_sync(&s), 0);
    ASSERT_EQ(new_file_close(&s, HIDDEN), 0);
    ASSERT_FALSE(s.failed);
}

TEST(NewFile, PlacedWithoutReplacingNeverTakesAnExistingName)
{
    ScratchDir dir;
    dir.write("there", "keep me");
    ASSERT_EQ(symlink("there", (dir.path() + "/link").c_str()), 0);
    InDirectory in(dir.path());
    for (const char* name : {"there", "link"}) {
        SCOPED_TRACE(name);
        make_closed("new");
        EXPECT_EQ(new_file_place(HIDDEN, name, false), 1);
        EXPECT_EQ(read_file("there"), "keep me");
        EXPECT_EQ(access(HIDDEN, F_OK), -1) << "the refused file stays behind";
    }
    make_closed("new");
    ASSERT_EQ(new_file_place(HIDDEN, "free", false), 0);
    EXPECT_EQ(read_file("free"), "new");
    make_closed("newer");
    ASSERT_EQ(new_file_place(HIDDEN, "there", true), 0);
    EXPECT_EQ(read_file("there"), "newer");
    EXPECT_EQ(dir.files(), (std::map<std::string, std::string>{{"free", "new"}, {"link", "newer"}, {"there", "newer"}}));
}

// What a killed run left under the hidden name goes; a dropped file leaves
// nothing at all.
TEST(NewFile, DiscardedLeavesNothing)
{
    ScratchDir dir;
    dir.write(HIDDEN, "left by a kill");
    InDirectory in(dir.path());
    char buffer[STREAM_LINE_BUFFER_SIZE];
    Stream s;
    ASSERT_EQ(new_file_create(&s, HIDDEN, buffer), 0);
    stream_write(&s, "partial", 7);
    new_file_discard(&s, HIDDEN);
    EXPECT_TRUE(dir.files().empty());
}

} // namespace
