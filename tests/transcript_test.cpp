// The console transcript kept within bounds: the first and the last part
// whole lines, and between them the count of the lines left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "call/transcript.h"

namespace {

using slurrysim::app::BoundedTranscript;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Feeds `n` numbered lines in chunks of `chunk` bytes; returns what was kept.
std::string keep(int n, std::size_t head, std::size_t tail, std::size_t chunk) {
    std::string all;
    for (int i = 1; i <= n; ++i) all += " STEP " + std::to_string(i) + " OF THE RUN\n";
    std::FILE* f = std::tmpfile();
    BoundedTranscript t(f, head, tail);
    for (std::size_t at = 0; at < all.size(); at += chunk) t.write(all.data() + at, std::min(chunk, all.size() - at));
    EXPECT_TRUE(t.finish());
    std::rewind(f);
    std::string out;
    char buf[4096];
    for (std::size_t k; (k = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, k);
    std::fclose(f);
    return out;
}

TEST(BoundedTranscript, KeepsTheFirstAndLastLinesAndCountsTheOthers) {
    for (std::size_t chunk : {1u, 7u, 4096u}) {
        SCOPED_TRACE(chunk);
        const auto kept = lines_of(keep(10000, 2000, 3000, chunk));
        ASSERT_GT(kept.size(), 3u);
        EXPECT_EQ(kept.front(), " STEP 1 OF THE RUN");
        EXPECT_EQ(kept.back(), " STEP 10000 OF THE RUN");
        // Whole lines on both sides of the marker, numbered without a gap
        // but the one the marker counts.
        std::size_t marker = 0;
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (kept[i].rfind("[slurrysim: ", 0) == 0) marker = i;
        ASSERT_GT(marker, 0u);
        const int before = std::stoi(kept[marker - 1].substr(6));
        const int after = std::stoi(kept[marker + 1].substr(6));
        EXPECT_EQ(kept[marker].find("[slurrysim: " + std::to_string(after - before - 1) + " lines ("), 0u)
            << kept[marker];
        EXPECT_NE(kept[marker].find("--full-console"), std::string::npos);
        for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
            if (i == marker || i + 1 == marker) continue;
            EXPECT_EQ(std::stoi(kept[i + 1].substr(6)), std::stoi(kept[i].substr(6)) + 1) << i;
        }
        // Near the sizes asked for.
        std::size_t head_bytes = 0;
        for (std::size_t i = 0; i < marker; ++i) head_bytes += kept[i].size() + 1;
        EXPECT_GE(head_bytes, 2000u);
        EXPECT_LT(head_bytes, 2100u);
    }
}

TEST(BoundedTranscript, AShortTranscriptIsKeptWhole) {
    std::string all;
    for (int i = 1; i <= 100; ++i) all += " STEP " + std::to_string(i) + " OF THE RUN\n";
    EXPECT_EQ(keep(100, 1000, 100000, 64), all);
    EXPECT_EQ(keep(100, 100000, 1000, 64), all);
}

}  // namespace
