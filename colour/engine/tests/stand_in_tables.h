// The colour-data stand-in installed in a temporary system root and held loaded, with the blocks
// of one colour-matching configuration and the cone matrices taken from them.
#pragma once

#include "colour_data_module.h"
#include "white_stages.h"

#include <gtest/gtest.h>
#include <temp_root.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// SetUp goes from file to path to module to instance to tables, each step needing the one before
// it. A failed ASSERT ends SetUp early; GoogleTest then skips the test body but still runs
// TearDown, which copes with null pointers.
class StandInTables : public testing::Test {
 protected:
  void SetUp() override {
    const char* hostDir = "C/Windows/System32/spool/drivers/x64/3/";
    std::filesystem::create_directories(root_.HostPath(hostDir));
    std::filesystem::copy_file(ZRKV_COLOUR_DATA_LIBRARY, root_.HostPath(zrkv_test::Joined({hostDir, "ZRKWCMDT.DLL"})),
                               std::filesystem::copy_options::overwrite_existing);
    SetColorDataDllPath("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKWCMDT.DLL");
    library_ = std::make_unique<ColorDataModule>();
    ASSERT_TRUE(library_->Loaded());
    inst_ = std::make_unique<ColorDataInstance>(*library_);
    ASSERT_TRUE(*inst_);
    param_ = library_->CcmParam(inst_->get(), 0);
    lut_ = library_->CcmLut(inst_->get(), 0, 1, 0, 1, 4, 0);
    other_ = library_->OtherTable(inst_->get());
    ASSERT_TRUE(param_ && lut_ && other_);
    // This copies the matrices into process-wide state, which outlasts TearDown.
    ASSERT_TRUE(SetConeMatrices(other_));
  }
  void TearDown() override {
    // The instance was made from the library, so it goes first.
    inst_.reset();
    library_.reset();
    SetColorDataDllPath("");
  }

  // Declared first and so destroyed last: the copied library file lies in it.
  zrkv_test::TempSystemRoot root_;
  std::unique_ptr<ColorDataModule> library_;
  std::unique_ptr<ColorDataInstance> inst_;
  const uint8_t* param_ = nullptr;
  const uint8_t* lut_ = nullptr;
  const uint8_t* other_ = nullptr;
};
