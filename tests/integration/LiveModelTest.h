#pragma once

#include "LiveModel.h"

#include <gtest/gtest.h>
#include <memory>

namespace oskeltra::integration {

// Each test makes one live model; whatever it launched must be gone when the test ends.
class LiveModelTest : public ::testing::Test {
protected:
    LiveModel& make(LiveModel::Options options = LiveModel::Options::buildTree()) {
        live = std::make_unique<LiveModel>(options);
        return *live;
    }

    void TearDown() override {
        if (live) {
            EXPECT_TRUE(live->shutDown()) << "a host or a zombie outlived the test";
        }
    }

    std::unique_ptr<LiveModel> live;
};

} // namespace oskeltra::integration
