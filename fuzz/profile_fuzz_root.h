// The system root a profile-reading fuzz target keeps for its whole run, made on first use, with
// profile writes reaching the file at once so that each input reads back what it wrote.
#pragma once
#include <zrkv/profile.h>

#include "temp_root.h"

inline zrkv_test::TempSystemRoot& ProfileFuzzRoot() {
  static zrkv_test::TempSystemRoot* root = [] {
    ZrkvSetProfileWriteFlush(0);
    return new zrkv_test::TempSystemRoot;
  }();
  return *root;
}
