// Every saved input of the fuzz targets, seeds and former crashes alike, through the same
// checks the fuzzers make, so a fault they once found stays found in a plain test run.

#include "tests/reliability/ProcessCensus.h"
#include "tests/reliability/fuzz/FuzzChecks.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace oskeltra::fuzz {
namespace {

namespace fs = std::filesystem;

struct CorpusCase {
    const char* folder;
    std::string (*check)(const std::uint8_t*, std::size_t);
};

class Corpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(Corpus, EverySavedInputPassesItsChecks) {
    const fs::path folder = fs::path(OSKELTRA_CORPUS_DIR) / GetParam().folder;
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_GE(inputs.size(), 5u) << "the corpus at " << folder << " is missing";
    for (const auto& input : inputs) {
        const std::string bytes = reliability::fileText(input);
        EXPECT_EQ(
            GetParam().check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "")
            << input.filename();
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, Corpus,
                         ::testing::Values(CorpusCase{"readiness", checkReadinessLine},
                                           CorpusCase{"status", checkHostStatus},
                                           CorpusCase{"invite", checkInvite}),
                         [](const auto& info) { return std::string(info.param.folder); });

} // namespace
} // namespace oskeltra::fuzz
