// The option table parser.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "args/getargs.h"
#include "support.h"

namespace {

// What `call` writes to standard error, caught through a pipe.
template <class Call>
std::string standard_error_of(Call call)
{
    // The output is read only after the call has returned, so it must fit in the pipe's buffer; a
    // longer one would block the call for good.
    int fds[2];
    if (pipe(fds) != 0)
        return "(no pipe)";
    // Text already buffered must go to the real standard error, not into the pipe.
    std::fflush(stderr);
    int saved = dup(2);
    dup2(fds[1], 2);
    // Descriptor 2 is now the pipe's only write end here.
    close(fds[1]);
    call();
    std::fflush(stderr);
    // Putting the saved descriptor back also closes that last write end, without which a reader of
    // the pipe would never see its end.
    dup2(saved, 2);
    close(saved);
    return read_to_end(fds[0]);
}

// The table points straight at these fields; they start at zero, so an option not given compares
// as 0.
struct Flags {
    std::int16_t b = 0, c = 0, f = 0, k = 0;
};

struct ArgCase {
    std::vector<std::string> args;  // after the program name
    Flags flags;
    std::vector<std::string> rest;
};

// Runs getargs with the program's own table of B, C, F and K.
int parse(std::vector<std::string> args, Flags* flags, std::vector<std::string>* rest)
{
    const ArgDesc table[] = {
        {'B', ARG_FLAG, &flags->b}, {'C', ARG_FLAG, &flags->c}, {'F', ARG_FLAG, &flags->f}, {'K', ARG_FLAG, &flags->k}};
    // This comes before any pointer is taken, since inserting moves the strings.
    args.insert(args.begin(), "splicer");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The last argument, 1, folds case, so "-b" and "-B" both match 'B'.
    int count = getargs(static_cast<int>(argv.size()), argv.data(), table, 4, 1);
    rest->clear();
    // The count includes the program name in argv[0]: "list -k diff /b" gives 3, with "list" and
    // "diff" moved up to 1 and 2.
    for (int i = 1; i < count; ++i)
        rest->push_back(argv[static_cast<std::size_t>(i)]);
    return count;
}

TEST(GetArgs, FlagsAndRemainingNames)
{
    // A lone "-" or "/" sets nothing and is not kept as a name either, while "?x" is an ordinary
    // name.
    const ArgCase cases[] = {
        {{}, {}, {}},
        {{"-b"}, {1, 0, 0, 0}, {}},
        {{"-B"}, {1, 0, 0, 0}, {}},
        {{"/b"}, {1, 0, 0, 0}, {}},
        {{"/B"}, {1, 0, 0, 0}, {}},
        {{"-bfk"}, {1, 0, 1, 1}, {}},
        {{"/Kf"}, {0, 0, 1, 1}, {}},
        {{"-ck"}, {0, 1, 0, 1}, {}},
        {{"/C"}, {0, 1, 0, 0}, {}},
        {{"-"}, {}, {}},
        {{"/"}, {}, {}},
        {{"list", "-k", "diff", "/b"}, {1, 0, 0, 1}, {"list", "diff"}},
        {{"-f", "one", "two", "three"}, {0, 0, 1, 0}, {"one", "two", "three"}},
        {{"?x"}, {}, {"?x"}},
    };
    for (const ArgCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Flags flags;
        std::vector<std::string> rest;
        int count = parse(c.args, &flags, &rest);
        EXPECT_EQ(count, static_cast<int>(c.rest.size()) + 1);
        EXPECT_EQ(rest, c.rest);
        EXPECT_EQ(flags.b, c.flags.b);
        EXPECT_EQ(flags.c, c.flags.c);
        EXPECT_EQ(flags.f, c.flags.f);
        EXPECT_EQ(flags.k, c.flags.k);
    }
}

TEST(GetArgs, UnknownLetterEndsTheProgramAsTyped)
{
    // The messages are regular expressions, hence the escaped '?'. Folding is on, yet "-bX" must
    // report 'X' as typed.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"-x"}, "^Parameter 'x' invalid\n$"},
        {{"-bX"}, "^Parameter 'X' invalid\n$"},
        {{"-?"}, "^Parameter '\\?' invalid\n$"},
        {{"/?"}, "^Parameter '\\?' invalid\n$"},
        {{"name", "-k", "-kq"}, "^Parameter 'q' invalid\n$"},
        {{"-\xe9"}, "^Parameter '\xe9' invalid\n$"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        Flags flags;
        std::vector<std::string> rest;
        // The parse runs in a child process, so its exit leaves the test program running.
        EXPECT_EXIT(parse(args, &flags, &rest), testing::ExitedWithCode(1), message);
    }
}

TEST(GetArgs, OtherKindsTakeTheirValues)
{
    std::int16_t n = 0, c = 0, unfolded = 0;
    const char* text = nullptr;
    const ArgDesc table[] = {{'N', ARG_INT, &n}, {'C', ARG_CHAR, &c}, {'T', ARG_TEXT, &text}, {'u', ARG_FLAG, &unfolded}};
    // In a3 the flag 'u' is read first, then 'T' takes all that is left of the argument, dashes
    // included.
    char a0[] = "p", a1[] = "-N70000", a2[] = "-Cz", a3[] = "-uTrest-of-it", a4[] = "name";
    char* argv[] = {a0, a1, a2, a3, a4};
    // Without folding only exact letters match.
    EXPECT_EQ(getargs(5, argv, table, 4, 0), 2);
    EXPECT_EQ(n, 4464);  // 70000 wraps to 16 bits
    EXPECT_EQ(c, 'z');
    EXPECT_EQ(unfolded, 1);
    EXPECT_STREQ(text, "rest-of-it");
    EXPECT_STREQ(argv[1], "name");
}

TEST(GetArgs, CharOptionAtTheEndTakesZero)
{
    // Starting from 5 shows that getargs itself stores the zero.
    std::int16_t c = 5;
    const ArgDesc table[] = {{'C', ARG_CHAR, &c}};
    char a0[] = "p", a1[] = "-C";
    char* argv[] = {a0, a1};
    EXPECT_EQ(getargs(2, argv, table, 1, 1), 1);
    EXPECT_EQ(c, 0);
}

// The next argument is the value, whatever it starts with, and the rest of
// the cluster is still read; with no argument left the value is empty.
TEST(GetArgs, NextArgumentIsTheValue)
{
    std::int16_t k = 0;
    const char* log = nullptr;
    const ArgDesc table[] = {{'L', ARG_NEXT, &log}, {'K', ARG_FLAG, &k}};
    char a0[] = "p", a1[] = "-lk", a2[] = "-dashed", a3[] = "name", a4[] = "/L";
    char* argv[] = {a0, a1, a2, a3, a4};
    // A count of 4 keeps "/L" out of this call. 'L' takes "-dashed" from the next argument, and
    // 'k' in the same cluster still counts.
    EXPECT_EQ(getargs(4, argv, table, 2, 1), 2);
    EXPECT_STREQ(log, "-dashed");
    EXPECT_EQ(k, 1);
    EXPECT_STREQ(argv[1], "name");
    // A fresh array is needed, as the first call rearranged argv. The old "-dashed" in log must
    // give way to the empty value.
    char* last[] = {a0, a3, a4};
    EXPECT_EQ(getargs(3, last, table, 2, 1), 2);
    EXPECT_STREQ(log, "");
}

TEST(GetArgs, BadKindIsReportedAndSkipped)
{
    std::int16_t k = 0;
    // Kind 9 has a null target, so the entry must be passed over without a store, and the 'k'
    // after it still read.
    const ArgDesc table[] = {{'Z', 9, nullptr}, {'K', ARG_FLAG, &k}};
    char a0[] = "p", a1[] = "-zk";
    char* argv[] = {a0, a1};
    int left = 0;
    EXPECT_EQ(standard_error_of([&] { left = getargs(2, argv, table, 2, 1); }),
              "getargs() internal error (bad type)\n");
    EXPECT_EQ(left, 1);
    EXPECT_EQ(k, 1);
}

// A lookup that masked the character to seven bits would wrongly find 'B' here.
TEST(GetArgs, HighCharacterNeverMatches)
{
    // 0xC2 has 0x42 ('B') in its low seven bits.
    EXPECT_EQ(find_arg(0xC2, std::array<ArgDesc, 1>{{{'B', ARG_FLAG, nullptr}}}.data(), 1), nullptr);
}

} // namespace
