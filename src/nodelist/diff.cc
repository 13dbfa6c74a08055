// Myers' search for the shortest edit script, bounded, with unique lines as
// anchors where the bound is passed.
#include "nodelist/diff.h"

#include <algorithm>
#include <cstring>

namespace {

// The longest search of one part: d steps from each end, so a part with up
// to twice as many changes gets its shortest script. A search that passes
// its bound has cost some d * d steps for nothing, so a long part, which
// then has very many changes, is searched less far.
constexpr std::ptrdiff_t MOST_STEPS = 2048;
constexpr std::ptrdiff_t FEWEST_STEPS = 256;
constexpr std::ptrdiff_t STEPS_TIMES_LINES = std::ptrdiff_t{1} << 27;

// Deeper than this the anchoring gives up on a part and drops and adds it.
constexpr int MOST_DEPTH = 48;

struct Differ {
    const std::uint64_t* a;
    const std::uint64_t* b;
    Array<EditRun> runs;
    bool failed = false;  // memory ran out: the script is not whole
    // Diagonal steps left to all searches together; once spent, parts are
    // anchored without a search first.
    std::int64_t budget;

    void emit(char command, std::size_t count)
    {
        if (count == 0)
            return;
        if (!runs.empty() && runs.back().command == command)
            runs.back().count += count;
        else if (!runs.push_back({command, count}))
            failed = true;
    }

    void diff(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, int depth);
    bool bisect(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, int depth);
    void anchor(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, int depth);
};

// Diffs a[a0, a1) against b[b0, b1): the common start and end are copied,
// the middle searched, or anchored when the search passes its bound.
void Differ::diff(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, int depth)
{
    std::size_t head = 0;
    while (a0 + head < a1 && b0 + head < b1 && a[a0 + head] == b[b0 + head])
        ++head;
    emit('C', head);
    a0 += head;
    b0 += head;
    std::size_t tail = 0;
    while (a1 - tail > a0 && b1 - tail > b0 && a[a1 - tail - 1] == b[b1 - tail - 1])
        ++tail;
    a1 -= tail;
    b1 -= tail;
    if (a0 == a1) {
        emit('A', b1 - b0);
    } else if (b0 == b1) {
        emit('D', a1 - a0);
    } else if (!bisect(a0, a1, b0, b1, depth)) {
        anchor(a0, a1, b0, b1, depth);
    }
    emit('C', tail);
}

// Myers' middle snake: searches from both ends at once until the two
// searches meet, on a shortest path, and diffs the parts before and after
// the meeting point. False when the bound is passed first.
bool Differ::bisect(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, int depth)
{
    const auto n = static_cast<std::ptrdiff_t>(a1 - a0);
    const auto m = static_cast<std::ptrdiff_t>(b1 - b0);
    const std::ptrdiff_t max_d = (n + m + 1) / 2;
    const std::ptrdiff_t bound = std::clamp(STEPS_TIMES_LINES / (n + m), FEWEST_STEPS, MOST_STEPS);
    const std::ptrdiff_t steps = std::min(max_d, bound);
    const std::ptrdiff_t offset = steps + 1;
    const std::ptrdiff_t length = 2 * steps + 3;
    Array<std::ptrdiff_t> v1, v2;
    if (!v1.resize(static_cast<std::size_t>(length), -1) || !v2.resize(static_cast<std::size_t>(length), -1)) {
        failed = true;
        return true;
    }
    v1[static_cast<std::size_t>(offset + 1)] = 0;
    v2[static_cast<std::size_t>(offset + 1)] = 0;
    const std::ptrdiff_t delta = n - m;
    const bool front = delta % 2 != 0;
    std::ptrdiff_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    const std::uint64_t* x = a + a0;
    const std::uint64_t* y = b + b0;
    auto at = [](Array<std::ptrdiff_t>& v, std::ptrdiff_t i) -> std::ptrdiff_t& {
        return v[static_cast<std::size_t>(i)];
    };
    for (std::ptrdiff_t d = 0; d <= max_d; ++d) {
        if (d > steps || budget < 0)
            return false;
        budget -= 2 * d + 1;
        for (std::ptrdiff_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
            std::ptrdiff_t k1_off = offset + k1;
            std::ptrdiff_t x1 = k1 == -d || (k1 != d && at(v1, k1_off - 1) < at(v1, k1_off + 1)) ? at(v1, k1_off + 1)
                                                                                              : at(v1, k1_off - 1) + 1;
            std::ptrdiff_t y1 = x1 - k1;
            while (x1 < n && y1 < m && x[x1] == y[y1]) {
                ++x1;
                ++y1;
            }
            at(v1, k1_off) = x1;
            if (x1 > n) {
                k1end += 2;
            } else if (y1 > m) {
                k1start += 2;
            } else if (front) {
                std::ptrdiff_t k2_off = offset + delta - k1;
                if (k2_off >= 0 && k2_off < length && at(v2, k2_off) != -1 && x1 >= n - at(v2, k2_off)) {
                    auto sx = static_cast<std::size_t>(x1), sy = static_cast<std::size_t>(y1);
                    diff(a0, a0 + sx, b0, b0 + sy, depth);
                    diff(a0 + sx, a1, b0 + sy, b1, depth);
                    return true;
                }
            }
        }
        for (std::ptrdiff_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
            std::ptrdiff_t k2_off = offset + k2;
            std::ptrdiff_t x2 = k2 == -d || (k2 != d && at(v2, k2_off - 1) < at(v2, k2_off + 1)) ? at(v2, k2_off + 1)
                                                                                              : at(v2, k2_off - 1) + 1;
            std::ptrdiff_t y2 = x2 - k2;
            while (x2 < n && y2 < m && x[n - x2 - 1] == y[m - y2 - 1]) {
                ++x2;
                ++y2;
            }
            at(v2, k2_off) = x2;
            if (x2 > n) {
                k2end += 2;
            } else if (y2 > m) {
                k2start += 2;
            } else if (!front) {
                std::ptrdiff_t k1_off = offset + delta - k2;
                if (k1_off >= 0 && k1_off < length && at(v1, k1_off) != -1) {
                    std::ptrdiff_t x1 = at(v1, k1_off);
                    std::ptrdiff_t y1 = offset + x1 - k1_off;
                    if (x1 >= n - x2) {
                        auto sx = static_cast<std::size_t>(x1), sy = static_cast<std::size_t>(y1);
                        diff(a0, a0 + sx, b0, b0 + sy, depth);
                        diff(a0 + sx, a1, b0 + sy, b1, depth);
                        return true;
                    }
                }
            }
        }
    }
    // Nothing in common at all.
    emit('D', a1 - a0);
    emit('A', b1 - b0);
    return true;
}

// A line that occurs once on each side: where it stands in each.
struct Anchor {
    std::uint32_t in_old;
    std::uint32_t in_new;
};

// A line's hash and where it stands.
struct Place {
    std::uint64_t hash;
    std::uint32_t at;
};

// The lines of part [from, to) that occur in it once, sorted by hash.
// Hashes are spread evenly, so a counting pass on their top bits (a bucket
// a line, up to 2^18 of them) puts each line in a bucket of a few, which is
// then sorted.
// False when memory ran out.
bool unique_lines(const std::uint64_t* lines, std::size_t from, std::size_t to, Array<Place>& p)
{
    int top_bits = 8;
    while (top_bits < 18 && (std::size_t{1} << top_bits) < to - from)
        ++top_bits;
    const int TOP_BITS = top_bits;
    const std::size_t BUCKETS = std::size_t{1} << TOP_BITS;
    Array<std::uint32_t> start, next;
    if (!start.resize(BUCKETS + 1, 0) || !next.resize(BUCKETS, 0) || !p.resize(to - from))
        return false;
    for (std::size_t i = from; i < to; ++i)
        ++start[(lines[i] >> (64 - TOP_BITS)) + 1];
    for (std::size_t i = 1; i <= BUCKETS; ++i)
        start[i] += start[i - 1];
    std::memcpy(next.data(), start.data(), BUCKETS * sizeof(std::uint32_t));
    for (std::size_t i = from; i < to; ++i)
        p[next[lines[i] >> (64 - TOP_BITS)]++] = {lines[i], static_cast<std::uint32_t>(i)};
    auto by_hash = [](const Place& l, const Place& r) { return l.hash < r.hash; };
    for (std::size_t b = 0; b < BUCKETS; ++b)
        if (start[b + 1] - start[b] > 1)
            std::sort(p.begin() + start[b], p.begin() + start[b + 1], by_hash);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < p.size();) {
        std::size_t j = i + 1;
        while (j < p.size() && p[j].hash == p[i].hash)
            ++j;
        if (j == i + 1)
            p[kept++] = p[i];
        i = j;
    }
    p.resize(kept);
    return true;
}

// The anchors of a part: the lines that occur once in each side, and of
// them the longest chain in the same order on both, in `chain`. False when
// memory ran out.
bool find_anchors(const std::uint64_t* a, std::size_t a0, std::size_t a1, const std::uint64_t* b, std::size_t b0,
                  std::size_t b1, Array<Anchor>& chain)
{
    constexpr std::uint32_t NONE = UINT32_MAX;
    // For each old line of the part, where it stands in the new, if it is
    // an anchor there.
    Array<std::uint32_t> partner;
    if (!partner.resize(a1 - a0, NONE))
        return false;
    {
        Array<Place> ua, ub;
        if (!unique_lines(a, a0, a1, ua) || !unique_lines(b, b0, b1, ub))
            return false;
        for (std::size_t i = 0, j = 0; i < ua.size() && j < ub.size();) {
            if (ua[i].hash < ub[j].hash) {
                ++i;
            } else if (ub[j].hash < ua[i].hash) {
                ++j;
            } else {
                partner[ua[i].at - a0] = ub[j].at;
                ++i;
                ++j;
            }
        }
    }
    Array<Anchor> both;
    for (std::size_t i = 0; i < partner.size(); ++i)
        if (partner[i] != NONE && !both.push_back({static_cast<std::uint32_t>(a0 + i), partner[i]}))
            return false;
    partner.release();
    // Patience sorting: tails[k] ends the best chain of k + 1 anchors so far.
    Array<std::uint32_t> tails, before;
    if (!before.resize(both.size()))
        return false;
    for (std::size_t i = 0; i < both.size(); ++i) {
        auto k = static_cast<std::size_t>(
            std::lower_bound(tails.begin(), tails.end(), both[i].in_new,
                             [&](std::uint32_t t, std::uint32_t v) { return both[t].in_new < v; }) -
            tails.begin());
        before[i] = k == 0 ? NONE : tails[k - 1];
        if (k == tails.size()) {
            if (!tails.push_back(static_cast<std::uint32_t>(i)))
                return false;
        } else {
            tails[k] = static_cast<std::uint32_t>(i);
        }
    }
    if (!chain.resize(tails.size()))
        return false;
    std::size_t k = tails.size();
    for (std::uint32_t i = tails.empty() ? NONE : tails.back(); i != NONE; i = before[i])
        chain[--k] = both[i];
    return true;
}

void Differ::anchor(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, int depth)
{
    Array<Anchor> chain;
    if (depth < MOST_DEPTH && !find_anchors(a, a0, a1, b, b0, b1, chain)) {
        failed = true;
        return;
    }
    if (chain.empty()) {
        emit('D', a1 - a0);
        emit('A', b1 - b0);
        return;
    }
    std::size_t x = a0, y = b0;
    for (const Anchor& anchor : chain) {
        diff(x, anchor.in_old, y, anchor.in_new, depth + 1);
        emit('C', 1);
        x = anchor.in_old + 1;
        y = anchor.in_new + 1;
    }
    diff(x, a1, y, b1, depth + 1);
}

} // namespace

std::uint64_t line_hash(const char* bytes, std::size_t n)
{
    constexpr std::uint64_t MULTIPLIER = 0x9E3779B97F4A7C15;
    std::uint64_t h = n * MULTIPLIER;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes + i, sizeof w);
        h = (h ^ w) * MULTIPLIER;
        h ^= h >> 29;
    }
    std::uint64_t w = 0;
    for (std::size_t k = 0; i + k < n; ++k)
        w |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    h = (h ^ w) * MULTIPLIER;
    h ^= h >> 32;
    return h;
}

Array<EditRun> line_diff(const std::uint64_t* a, std::size_t n, const std::uint64_t* b, std::size_t m)
{
    // The searches together may take some tens of steps a line.
    Differ d{a, b, {}, false, static_cast<std::int64_t>(64 * (n + m)) + (std::int64_t{1} << 25)};
    d.diff(0, n, 0, m, 0);
    // Between two copies, one drop and one add, in that order.
    Array<EditRun> runs;
    if (d.failed || d.runs.failed()) {
        runs.reserve(SIZE_MAX);  // marks it failed
        return runs;
    }
    std::size_t dropped = 0, added = 0;
    for (const EditRun& r : d.runs) {
        if (r.command == 'D') {
            dropped += r.count;
        } else if (r.command == 'A') {
            added += r.count;
        } else {
            if (dropped > 0)
                runs.push_back({'D', dropped});
            if (added > 0)
                runs.push_back({'A', added});
            dropped = added = 0;
            if (!runs.empty() && runs.back().command == 'C')
                runs.back().count += r.count;
            else
                runs.push_back(r);
        }
    }
    if (dropped > 0)
        runs.push_back({'D', dropped});
    if (added > 0)
        runs.push_back({'A', added});
    return runs;
}
