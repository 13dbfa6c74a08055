// The line diff: every script turns one list into the other, and where the
// search stays within its bound no script is shorter.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "nodelist/diff.h"
#include "support.h"

namespace {

using Hashes = std::vector<std::uint64_t>;

// Carries out the script on a; false when it reads past either list.
bool apply(const Array<EditRun>& script, const Hashes& a, const Hashes& b, Hashes* out)
{
    std::size_t i = 0, j = 0;
    for (const EditRun& r : script) {
        for (std::size_t k = 0; k < r.count; ++k) {
            if (r.command == 'C') {
                if (i >= a.size() || j >= b.size())
                    return false;
                out->push_back(a[i++]);
                ++j;  // the new list's line it stands for
            } else if (r.command == 'D') {
                if (i++ >= a.size())
                    return false;
            } else {
                if (j >= b.size())
                    return false;
                out->push_back(b[j++]);
            }
        }
    }
    return i == a.size() && j == b.size();
}

std::size_t edits(const Array<EditRun>& script)
{
    std::size_t n = 0;
    for (const EditRun& r : script)
        if (r.command != 'C')
            n += r.count;
    return n;
}

// The shortest script's length, from the longest common subsequence.
std::size_t shortest(const Hashes& a, const Hashes& b)
{
    std::vector<std::vector<std::size_t>> l(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = a.size(); i-- > 0;)
        for (std::size_t j = b.size(); j-- > 0;)
            l[i][j] = a[i] == b[j] ? l[i + 1][j + 1] + 1 : std::max(l[i + 1][j], l[i][j + 1]);
    return a.size() + b.size() - 2 * l[0][0];
}

// Between two copies one drop, then one add; no two runs of one kind meet.
void expect_tidy(const Array<EditRun>& script)
{
    for (std::size_t i = 1; i < script.size(); ++i) {
        EXPECT_NE(script[i].command, script[i - 1].command);
        EXPECT_FALSE(script[i - 1].command == 'A' && script[i].command == 'D');
    }
    for (const EditRun& r : script)
        EXPECT_GT(r.count, 0u);
}

TEST(LineDiff, ShortestOnSmallListsOfFewValues)
{
    Rng r{99};
    for (int round = 0; round < 3000; ++round) {
        // Few values, so that lines repeat and many scripts tie.
        Hashes a(r.next() % 14), b(r.next() % 14);
        const std::uint64_t values = 1 + r.next() % 5;
        for (auto& x : a)
            x = r.next() % values;
        for (auto& x : b)
            x = r.next() % values;
        Array<EditRun> script = line_diff(a.data(), a.size(), b.data(), b.size());
        Hashes out;
        ASSERT_TRUE(apply(script, a, b, &out)) << round;
        ASSERT_EQ(out, b) << round;
        ASSERT_EQ(edits(script), shortest(a, b)) << round;
        expect_tidy(script);
    }
}

TEST(LineDiff, ShortestOnAListWithAFewThousandChanges)
{
    Rng r{7};
    Hashes a(20000), b;
    for (auto& x : a)
        x = r.next();
    for (std::uint64_t x : a) {
        std::uint64_t k = r.next() % 100;
        if (k < 3)
            continue;  // dropped
        b.push_back(k < 6 ? r.next() : x);  // changed or kept
        if (k >= 97)
            b.push_back(r.next());  // added
    }
    Array<EditRun> script = line_diff(a.data(), a.size(), b.data(), b.size());
    Hashes out;
    ASSERT_TRUE(apply(script, a, b, &out));
    ASSERT_EQ(out, b);
    // Unique lines make the shortest script: every changed line dropped and added.
    std::size_t kept = 0;
    for (const EditRun& x : script)
        if (x.command == 'C')
            kept += x.count;
    EXPECT_EQ(edits(script), a.size() + b.size() - 2 * kept);
    std::size_t common = 0;
    {
        Hashes sorted_b = b;
        std::sort(sorted_b.begin(), sorted_b.end());
        for (std::uint64_t x : a)
            common += std::binary_search(sorted_b.begin(), sorted_b.end(), x);
    }
    EXPECT_EQ(kept, common) << "every line both lists have is copied";
    expect_tidy(script);
}

// Far more changes than the search's bound: the anchored script still
// turns one into the other and keeps what unique lines anchor.
TEST(LineDiff, AnchoredBeyondTheBound)
{
    Rng r{13};
    Hashes a(200000), b;
    for (auto& x : a)
        x = r.next() % 150000;  // repeated lines among the unique ones
    for (std::uint64_t x : a) {
        std::uint64_t k = r.next() % 10;
        if (k == 0)
            continue;
        b.push_back(k < 4 ? r.next() % 150000 : x);
    }
    Array<EditRun> script = line_diff(a.data(), a.size(), b.data(), b.size());
    Hashes out;
    ASSERT_TRUE(apply(script, a, b, &out));
    ASSERT_TRUE(out == b);
    expect_tidy(script);
    // Over half of each list stays in place; the script keeps most of it.
    std::size_t kept = 0;
    for (const EditRun& x : script)
        if (x.command == 'C')
            kept += x.count;
    EXPECT_GT(kept, a.size() / 2);
}

} // namespace
