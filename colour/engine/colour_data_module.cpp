/*
 * Binds a run-time loaded library's procedures by name and forwards typed queries to them. One
 * process-wide path buffer feeds the default constructor, which reads it once, so the path must be
 * set before a module is made and a later change leaves loaded modules alone. The queries go
 * through one helper that turns an unbound procedure or a zero instance into null. An instance
 * keeps a reference to its module and calls it on destruction, so it must go first.
 */
#include "colour_data_module.h"

#include <cstring>

namespace {

char g_colorDataPath[MAX_PATH] = "";

template <typename T>
T Bind(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

template <typename Fn, typename... Args>
const uint8_t* Query(Fn fn, int32_t inst, Args... args) {
  if (!fn || inst == 0) return nullptr;
  return static_cast<const uint8_t*>(fn(inst, args...));
}

}  // namespace

void SetColorDataDllPath(const char* path) {
  // A path that does not fit is no path: a cut one would name another file.
  if (!path || strlen(path) >= sizeof g_colorDataPath) {
    // The former path is dropped too, so a default load then fails instead of opening the earlier
    // library. The terminator counts: with MAX_PATH at 260, 259 characters fit and 260 do not.
    g_colorDataPath[0] = 0;
    return;
  }
  strcpy(g_colorDataPath, path);
}

const char* ColorDataDllPath() { return g_colorDataPath; }

ColorDataModule::ColorDataModule() { Load(g_colorDataPath); }

ColorDataModule::ColorDataModule(const char* path) { Load(path); }

void ColorDataModule::Load(const char* path) {
  if (!path || !*path) return;
  module_ = LoadLibraryA(path);
  if (!module_) return;
  // A missing export leaves its pointer null and disables just that query, except for getinst and
  // delinst: without either, the instance stays 0 and no query gets through.
  getinst_ = Bind<PFN_getinst>(module_, "getinst");
  delinst_ = Bind<PFN_delinst>(module_, "delinst");
  ccmParam_ = Bind<PFN_stGetCCMPARAM>(module_, "stGetCCMPARAM");
  ccmLut_ = Bind<PFN_stGetCCMLUT>(module_, "stGetCCMLUT");
  otherTable_ = Bind<PFN_stGetOTHERTBL>(module_, "stGetOTHERTBL");
  blackTable_ = Bind<PFN_stGetBKTBL>(module_, "stGetBKTBL");
  filterConf_ = Bind<PFN_stGetFILTERCONF>(module_, "stGetFILTERCONF");
  // These four share one pointer type, so the compiler cannot notice two swapped names.
  densityReference_ = Bind<PFN_stGetDensityData>(module_, "stGetDATARF_C");
  gradationDensity_ = Bind<PFN_stGetDensityData>(module_, "stGetGRADATDENSITY");
  targetDensity_ = Bind<PFN_stGetDensityData>(module_, "stGetTARGETDENSITY");
  densityConvert_ = Bind<PFN_stGetDensityData>(module_, "stGetCONVERT");
}

ColorDataModule::~ColorDataModule() {
  // Windows counts loads, so this gives back just this object's own reference; another module on
  // the same path stays usable.
  if (module_) FreeLibrary(module_);
}

const uint8_t* ColorDataModule::CcmParam(int32_t inst, int32_t mode) const {
  return Query(ccmParam_, inst, mode);
}

// The arguments are all int32_t and resClass sits between the selectors, so a swapped pair
// compiles silently.
const uint8_t* ColorDataModule::CcmLut(int32_t inst, int32_t lutSelect1, int32_t resClass,
                                       int32_t lutSelect2, int32_t blackSelect, int32_t outputMode,
                                       int32_t lutSelect3) const {
  return Query(ccmLut_, inst, lutSelect1, resClass, lutSelect2, blackSelect, outputMode, lutSelect3);
}

const uint8_t* ColorDataModule::OtherTable(int32_t inst) const { return Query(otherTable_, inst); }

const uint8_t* ColorDataModule::BlackTable(int32_t inst, int32_t tableIndex) const {
  return Query(blackTable_, inst, tableIndex);
}

const uint8_t* ColorDataModule::FilterConf(int32_t inst) const { return Query(filterConf_, inst, 0); }

const uint8_t* ColorDataModule::DensityReference(int32_t inst, int32_t colorType, int32_t resClass,
                                                 int32_t modeSel, int32_t secondType) const {
  return Query(densityReference_, inst, colorType, resClass, modeSel, secondType);
}

const uint8_t* ColorDataModule::GradationDensity(int32_t inst, int32_t colorType, int32_t resClass,
                                                 int32_t modeSel, int32_t secondType) const {
  return Query(gradationDensity_, inst, colorType, resClass, modeSel, secondType);
}

const uint8_t* ColorDataModule::TargetDensity(int32_t inst, int32_t colorType, int32_t resClass,
                                              int32_t modeSel, int32_t secondType) const {
  return Query(targetDensity_, inst, colorType, resClass, modeSel, secondType);
}

const uint8_t* ColorDataModule::DensityConvert(int32_t inst, int32_t colorType, int32_t resClass,
                                               int32_t modeSel, int32_t secondType) const {
  return Query(densityConvert_, inst, colorType, resClass, modeSel, secondType);
}

ColorDataInstance::ColorDataInstance(const ColorDataModule& library) : library_(library) {
  // Without delinst an instance could never be given back; such a library is not used.
  if (library.getinst_ && library.delinst_) inst_ = library.getinst_();
}

ColorDataInstance::~ColorDataInstance() {
  // A nonzero instance implies that delinst was bound, because the constructor checked it before
  // calling getinst.
  if (inst_ != 0) library_.delinst_(inst_);
}
