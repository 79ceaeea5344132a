// One load of the colour-data library, bound by name. Every user (the colour-matching engine,
// the gamma builder, the black-table loader) owns one and frees the library when it goes, inside
// the export call that made it. Each query runs inside a ColorDataInstance, which brackets it
// with getinst and delinst.
#pragma once

#include <windows.h>
#include <zrkv_colour_data.h>

#include <cstdint>
#include <cstring>

// The library's full path (the module's directory and the library's name), set when the colour
// management module attaches. An empty path makes every load fail.
void SetColorDataDllPath(const char* path);
const char* ColorDataDllPath();

class ColorDataModule {
 public:
  ColorDataModule();  // loads ColorDataDllPath()
  explicit ColorDataModule(const char* path);
  ~ColorDataModule();
  ColorDataModule(const ColorDataModule&) = delete;
  ColorDataModule& operator=(const ColorDataModule&) = delete;

  bool Loaded() const { return module_ != nullptr; }

  // The queries; each returns the library's block, or null when the library, the procedure or
  // the block is missing or the instance is 0.
  const uint8_t* CcmParam(int32_t inst, int32_t mode) const;
  const uint8_t* CcmLut(int32_t inst, int32_t lutSelect1, int32_t resClass, int32_t lutSelect2,
                        int32_t blackSelect, int32_t outputMode, int32_t lutSelect3) const;
  const uint8_t* OtherTable(int32_t inst) const;
  const uint8_t* BlackTable(int32_t inst, int32_t tableIndex) const;
  const uint8_t* FilterConf(int32_t inst) const;
  const uint8_t* DensityReference(int32_t inst, int32_t colorType, int32_t resClass, int32_t modeSel,
                                  int32_t secondType) const;
  const uint8_t* GradationDensity(int32_t inst, int32_t colorType, int32_t resClass, int32_t modeSel,
                                  int32_t secondType) const;
  const uint8_t* TargetDensity(int32_t inst, int32_t colorType, int32_t resClass, int32_t modeSel,
                               int32_t secondType) const;
  const uint8_t* DensityConvert(int32_t inst, int32_t colorType, int32_t resClass, int32_t modeSel,
                                int32_t secondType) const;

 private:
  friend class ColorDataInstance;
  void Load(const char* path);

  HMODULE module_ = nullptr;
  PFN_getinst getinst_ = nullptr;
  PFN_delinst delinst_ = nullptr;
  PFN_stGetCCMPARAM ccmParam_ = nullptr;
  PFN_stGetCCMLUT ccmLut_ = nullptr;
  PFN_stGetOTHERTBL otherTable_ = nullptr;
  PFN_stGetBKTBL blackTable_ = nullptr;
  PFN_stGetFILTERCONF filterConf_ = nullptr;
  PFN_stGetDensityData densityReference_ = nullptr;
  PFN_stGetDensityData gradationDensity_ = nullptr;
  PFN_stGetDensityData targetDensity_ = nullptr;
  PFN_stGetDensityData densityConvert_ = nullptr;
};

// An instance of the library for the queries of one operation; 0 when the library gives none
// (or lacks getinst or delinst).
class ColorDataInstance {
 public:
  explicit ColorDataInstance(const ColorDataModule& library);
  ~ColorDataInstance();
  ColorDataInstance(const ColorDataInstance&) = delete;
  ColorDataInstance& operator=(const ColorDataInstance&) = delete;

  int32_t get() const { return inst_; }
  explicit operator bool() const { return inst_ != 0; }

 private:
  const ColorDataModule& library_;
  int32_t inst_ = 0;
};

// Little-endian fields of library blocks (which need not be aligned).
template <typename T>
T ReadBlockField(const uint8_t* block, size_t offset) {
  T value;
  memcpy(&value, block + offset, sizeof value);
  return value;
}
