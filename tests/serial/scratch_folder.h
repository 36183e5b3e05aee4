// Tests that may rewrite the serial error log run in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "scratch_directory.h"

class InScratchFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = std::make_unique<ScratchDirectory>();
        folder_ = scratch_->Path();
    }

    void TearDown() override { scratch_.reset(); }

    std::filesystem::path folder_;

  private:
    std::unique_ptr<ScratchDirectory> scratch_;
};
