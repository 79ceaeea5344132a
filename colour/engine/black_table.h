// The black-generation table, the ink-limit table and the calibration flags of a transform's
// calibration part, taken from the colour-data library.
#pragma once

#include "colour_data_module.h"

#include <cstdint>

// Ink-limit table from the library's base table and value: base + v for v <= 0, v for v > 0,
// held within 510..1020.
void InkLimitFill(const uint16_t base[256], int32_t value, uint16_t out[256]);

class BlackTableLoader {
 public:
  // The live loader, made (with its own load of the library) when there is none; null when it
  // cannot be allocated. The caller deletes it at the end of its call.
  static BlackTableLoader* Access();

  virtual ~BlackTableLoader();

  // 0 when the three results were written; non-zero, with nothing written, when the library
  // does not deliver them.
  int BlackTableFetch(uint16_t black[256], uint16_t inkLimit[256], int32_t* flags);

  int32_t outputMode = 4;
  int32_t blackSelector = 1;
  int32_t inkLimitType = 0;

 private:
  BlackTableLoader() = default;

  ColorDataModule library_;
};
