// The new file: unseen while it is written, named only when published, never
// over a file it did not find, and only ever its own.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "platform/new_file.h"
#include "platform/status.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

constexpr const char* BASE = "LIST";
constexpr const char* STALE = ".LIST.new";  // the locked run's hidden name

char buffer[STREAM_LINE_BUFFER_SIZE];

// Creates a new file in the current directory holding `bytes`, synced.
void make_new(NewFile* f, const std::string& bytes)
{
    ASSERT_EQ(new_file_create(f, BASE, buffer), SUCCESS);
    stream_write(&f->stream, bytes.data(), bytes.size());
    ASSERT_EQ(stream_sync(&f->stream), SUCCESS);
}

FileId id_of(const char* name)
{
    FileId id;
    EXPECT_EQ(look_up_entry(name, &id), Entry::REGULAR) << name;
    return id;
}

TEST(NewFile, PublishedWithoutReplacingNeverTakesAnExistingName)
{
    ScratchDir dir;
    dir.write("there", "keep me");
    ASSERT_EQ(symlink("there", (dir.path() + "/link").c_str()), 0);
    InDirectory in(dir.path());
    NewFile s;
    for (const char* name : {"there", "link"}) {
        SCOPED_TRACE(name);
        make_new(&s, "new");
        EXPECT_EQ(new_file_publish(&s, name, nullptr, true), Publish::NOT_NAMED);
        EXPECT_EQ(dir.files(), (Files{{"there", "keep me"}, {"link", "keep me"}})) << "the refused file stays behind";
    }
    make_new(&s, "new");
    ASSERT_EQ(new_file_publish(&s, "free", nullptr, true), Publish::DONE);
    EXPECT_TRUE(same_file(s.published, id_of("free")));
    EXPECT_EQ(dir.files(), (Files{{"there", "keep me"}, {"link", "keep me"}, {"free", "new"}}));
}

// A replacement goes over the entry only while it is the file that was
// found: one dropped there meanwhile stays.
TEST(NewFile, ReplacesOnlyTheFileItFound)
{
    ScratchDir dir;
    dir.write("there", "old");
    dir.write("other", "dropped meanwhile");
    InDirectory in(dir.path());
    Replacing found{"there", id_of("there")};
    NewFile s;
    make_new(&s, "newer");
    ASSERT_EQ(rename("other", "there"), 0);
    EXPECT_EQ(new_file_publish(&s, "there", &found, true), Publish::NOT_NAMED);
    EXPECT_EQ(dir.files(), (Files{{"there", "dropped meanwhile"}}));
    found.id = id_of("there");
    make_new(&s, "newest");
    ASSERT_EQ(new_file_publish(&s, "there", &found, true), Publish::DONE);
    EXPECT_EQ(dir.files(), (Files{{"there", "newest"}}));
}

// Under the lock, what a killed run left under the hidden name goes; a
// dropped file leaves nothing at all.
TEST(NewFile, DiscardedLeavesNothing)
{
    ScratchDir dir;
    dir.write(STALE, "left by a kill");
    InDirectory in(dir.path());
    new_file_remove_stale(BASE);
    NewFile s;
    make_new(&s, "partial");
    new_file_discard(&s);
    EXPECT_TRUE(dir.files().empty());
}

// Without the lock another run may be writing under any hidden name: its
// file is never removed, and this run names only its own.
TEST(NewFile, UnlockedTouchesNoOtherHiddenFile)
{
    ScratchDir dir;
    dir.write(STALE, "another run's");
    InDirectory in(dir.path());
    NewFile s;
    make_new(&s, "mine");
    ASSERT_EQ(new_file_publish(&s, "NAME", nullptr, false), Publish::DONE);
    EXPECT_EQ(dir.files(), (Files{{STALE, "another run's"}, {"NAME", "mine"}}));
    make_new(&s, "dropped");
    new_file_discard(&s);
    EXPECT_EQ(dir.files(), (Files{{STALE, "another run's"}, {"NAME", "mine"}}));
}

} // namespace
