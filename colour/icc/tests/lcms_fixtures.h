// Profiles written by LittleCMS for the tests, kept in memory: the kinds Debian ships no profile
// for (printer, scanner, device link, v4 lutAtoB/lutBtoA), with tables whose contents the tests
// know, and helpers to find a tag inside the bytes.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lcms_fixtures {

uint32_t Be32(const uint8_t* p);
void PutBe32(uint8_t* p, uint32_t v);
std::vector<uint8_t> FileBytes(const std::string& path);
// The profile as LittleCMS saves it (empty on failure); the handle stays open.
std::vector<uint8_t> SaveProfile(cmsHPROFILE h);
// Start and size of the tag in the table at byte 128; false when absent or outside the bytes.
bool FindTag(const std::vector<uint8_t>& profile, uint32_t signature, uint32_t& offset,
             uint32_t& size);
// Index of the tag's entry in the table, or -1.
int FindEntry(const std::vector<uint8_t>& profile, uint32_t signature);

// A pipeline of one CLUT between optional identity curves, its samples computed by fn from the
// inputs (0..1) into outputs (0..1).
using SampleFn = void (*)(const float* in, float* out, int variant);
cmsPipeline* SampledPipeline(cmsContext ctx, int inputs, int outputs, int grid, SampleFn fn,
                             int variant, bool curves);

struct PrinterOptions {
    int colorants = 4;       // 4: 'CMYK', 3: 'CMY '
    int grid = 9;
    bool distinctIntents = true;  // otherwise A2B1/A2B2 (and B2A1/B2A2) link to the 0 tables
    bool eightBitB2A = false;     // B2A tables as lut8
    bool gamt = true;
    bool gray = false;            // a gray printer: kTRC only
    double version = 2.1;
};
// A 'prtr' profile with a Lab PCS, paper-white media white, desc and cprt.
std::vector<uint8_t> PrinterProfile(const PrinterOptions& options);

// The device-to-Lab function of the printer fixtures (variant = the intent's table) and its
// Lab-to-device partner.
void PrinterForward(const float* in, float* out, int variant);
void PrinterReverse(const float* in, float* out, int variant);
extern const cmsCIEXYZ kPaperWhite;

// 'scnr' profiles: kind 1 (gray), 2 (matrix/TRC) or 3 (A2B0 only).
std::vector<uint8_t> ScannerProfile(int kind);
// A device link RGB to CMYK with a profile sequence.
std::vector<uint8_t> DeviceLinkProfile();
// A v4 'mntr' RGB/Lab profile whose A2B0 is an 'mAB ' with A curves, CLUT, M curves and a
// matrix with offsets, and whose B2A0 is an 'mBA ' of the same parts.
// With chad, the profile also carries a (non-Bradford) adaptation matrix; spaceClass makes it
// a 'spac' profile instead of 'mntr'.
std::vector<uint8_t> V4LutProfile(bool chad = false, bool spaceClass = false);
// A v2 gray 'mntr' profile (XYZ PCS, gamma 1.8) with the given media white.
std::vector<uint8_t> GrayProfile(const cmsCIEXYZ& mediaWhite);
// A v2 RGB 'mntr' matrix/TRC profile (gamma 1.0) that also carries an A2B0 giving other values.
std::vector<uint8_t> MatrixProfileWithA2B0();
// The diagonal adaptation the chad fixtures carry.
extern const double kChadFixture[9];

} // namespace lcms_fixtures
