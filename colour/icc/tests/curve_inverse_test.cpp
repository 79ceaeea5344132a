// The 'curv' inverse searches ordered tables by halves (within a bucket of the value when many
// values are inverted at once): on every kind of table (rising, falling, flat runs, steps, tables
// that turn back, two and three entries) it answers exactly what the search of the whole table
// answers, value by value.
#include "curve_tags.h"
#include "num_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The inverse as a scan of the whole table: the nearest of entries 1 .. n-2 (the lowest index
// winning a tie), its nearer neighbour's segment unless only the other one holds the value.
float ScanInverse(const std::vector<uint16_t>& e, float v)
{
    const uint32_t n = uint32_t(e.size());
    float a = v * 65535.0f;
    if (!(a > 0.0f))
        a = 0.0f;
    if (a > 65535.0f)
        a = 65535.0f;
    uint32_t j = 0;
    if (n > 2) {
        uint32_t k = 1;
        float best = std::fabs(a - float(e[1]));
        for (uint32_t i = 2; i + 1 < n; ++i) {
            const float dist = std::fabs(a - float(e[i]));
            if (dist < best) {
                best = dist;
                k = i;
            }
        }
        j = std::fabs(a - float(e[k + 1])) < std::fabs(a - float(e[k - 1])) ? k : k - 1;
        const auto holds = [&](uint32_t s) {
            return a >= std::min(e[s], e[s + 1]) && a <= std::max(e[s], e[s + 1]);
        };
        const uint32_t other = j == k ? k - 1 : k;
        if (!holds(j) && holds(other))
            j = other;
    }
    const float d = float(e[j + 1]) - float(e[j]);
    float x = float(j);
    x += std::fabs(d) >= 0.00001f ? (a - float(e[j])) / d : a - float(e[j]);
    float y = x / float(n - 1);
    if (!(y > 0.0f))
        y = 0.0f;
    if (y > 1.0f)
        y = 1.0f;
    return y;
}

std::vector<std::vector<uint16_t>> Tables()
{
    std::vector<std::vector<uint16_t>> t;
    std::mt19937 rng(7);
    auto gamma = [](uint32_t n, double g) {
        std::vector<uint16_t> e(n);
        for (uint32_t i = 0; i < n; ++i)
            e[i] = uint16_t(std::lround(65535.0 * std::pow(double(i) / (n - 1), g)));
        return e;
    };
    for (uint32_t n : {2u, 3u, 4u, 5u, 17u, 256u, 1024u, 4096u})
        for (double g : {0.45, 1.0, 2.2}) {
            t.push_back(gamma(n, g));
            std::vector<uint16_t> down = t.back();
            std::reverse(down.begin(), down.end());
            t.push_back(down);
        }
    for (int r = 0; r < 60; ++r) {
        const uint32_t n = 2 + rng() % 300;
        std::vector<uint16_t> e(n);
        const int kind = r % 6;
        for (uint32_t i = 0; i < n; ++i)
            e[i] = uint16_t(rng());
        if (kind <= 3)  // ordered, with runs of equal entries from a coarse value set
        {
            for (auto& v : e)
                v = kind >= 2 ? uint16_t((v % 9) * 8191) : v;
            std::sort(e.begin(), e.end());
            if (kind % 2)
                std::reverse(e.begin(), e.end());
        } else if (kind == 4)  // rises, then turns back
        {
            std::sort(e.begin(), e.begin() + n / 2);
            std::sort(e.begin() + n / 2, e.end(), std::greater<uint16_t>());
        }
        // kind 5: no order at all
        t.push_back(e);
    }
    // A table that does not reach the ends, an all-flat one, a single step, near-equal neighbours.
    t.push_back({1000, 1000, 2000, 2000, 2000, 60000, 60000});
    t.push_back(std::vector<uint16_t>(40, 32768));
    t.push_back({0, 0, 0, 0, 65535, 65535, 65535});
    t.push_back({0, 1, 2, 3, 4, 65531, 65532, 65533, 65534, 65535});
    return t;
}

TEST(CurvInverse, OrderedSearchAnswersAsTheScan)
{
    std::mt19937 rng(3);
    std::vector<float> probes = {0.0f, 1.0f, -0.5f, 2.0f, NAN, INFINITY, -INFINITY, 0.5f, 1e-7f, 0.9999999f};
    for (int i = 0; i <= 2000; ++i)
        probes.push_back(float(i) / 2000.0f);
    for (int i = 0; i < 2000; ++i)
        probes.push_back(std::uniform_real_distribution<float>(0.0f, 1.0f)(rng));
    for (uint32_t e = 0; e <= 65535; e += 8191)  // exactly on entries of the coarse tables and just beside
        for (float off : {-0.5f, 0.0f, 0.5f, 4095.5f})
            probes.push_back((float(e) + off) / 65535.0f);

    int tableNo = 0;
    // One curve given every table in turn, after many values and after one: what it kept for
    // the entries before must not answer for the new ones.
    TTP_Curve reused;
    for (const std::vector<uint16_t>& e : Tables()) {
        SCOPED_TRACE("table " + std::to_string(tableNo++) + " of " + std::to_string(e.size()) + " entries");
        NumTable16 table;
        ASSERT_EQ(table.Resize(int32_t(e.size())), 0);
        for (size_t i = 0; i < e.size(); ++i)
            table.SetInt(int32_t(i), e[i]);
        TTP_Curve curve;
        ASSERT_EQ(curve.SetTable(table), 0);
        // Stride 4 as the callers use it, one value in each group of four.
        std::vector<float> values(4 * probes.size(), -1.0f);
        for (size_t i = 0; i < probes.size(); ++i)
            values[4 * i] = probes[i];
        ASSERT_EQ(curve.Inverse(values.data(), int(probes.size()), 4), 0);
        int wrong = 0;
        for (size_t i = 0; i < probes.size(); ++i) {
            const float want = ScanInverse(e, probes[i]);
            if (std::memcmp(&values[4 * i], &want, sizeof want) != 0 && ++wrong <= 3)
                ADD_FAILURE() << "inverse of " << probes[i] << ": " << values[4 * i] << ", the scan gives " << want;
            EXPECT_EQ(values[4 * i + 1], -1.0f);
        }
        // One value a call: the search without bucket bounds.
        for (size_t i = 0; i < probes.size(); i += 7) {
            float one = probes[i];
            ASSERT_EQ(curve.Inverse(&one, 1, 4), 0);
            const float want = ScanInverse(e, probes[i]);
            if (std::memcmp(&one, &want, sizeof want) != 0 && ++wrong <= 3)
                ADD_FAILURE() << "alone, inverse of " << probes[i] << ": " << one << ", the scan gives " << want;
        }
        ASSERT_EQ(reused.SetTable(table), 0);
        for (int call = 0; call < 2; ++call) {  // the second through what the first kept
            std::vector<float> again(4 * probes.size(), -1.0f);
            for (size_t i = 0; i < probes.size(); ++i)
                again[4 * i] = probes[i];
            ASSERT_EQ(reused.Inverse(again.data(), int(probes.size()), 4), 0);
            for (size_t i = 0; i < probes.size(); ++i) {
                const float want = ScanInverse(e, probes[i]);
                if (std::memcmp(&again[4 * i], &want, sizeof want) != 0 && ++wrong <= 3)
                    ADD_FAILURE() << "reused, call " << call << ", inverse of " << probes[i] << ": "
                                  << again[4 * i] << ", the scan gives " << want;
            }
        }
        float one = probes[5];
        ASSERT_EQ(reused.Inverse(&one, 1, 4), 0);
        EXPECT_EQ(one, ScanInverse(e, probes[5]));
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
