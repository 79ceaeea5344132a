// The processing models of a profile: what converts pixels between its device space and its
// connection space for a rendering intent. ProfileModel owns the tags every kind shares and
// holds the intent rules of the LUT-based kinds; the matrix/TRC and gray models are in
// trc_models.h.
#pragma once

#include "curve_tags.h"
#include "lut_tags.h"
#include "tag_table.h"
#include "text_tags.h"
#include "xyz_tags.h"

#include <cstdint>
#include <cstdio>

struct TagDirectory;
class TagWriteList;
struct MatrixTrcTagSet;
struct OutputLutTagSet;

// The grid SampleReverseGrid hands out: 17 x 17 x 17 PCS points.
constexpr int kReverseGridCount = 4913;

class ProfileModel {
public:
    ProfileModel() = default;
    ProfileModel(const ProfileModel&) = delete;
    ProfileModel& operator=(const ProfileModel&) = delete;
    virtual ~ProfileModel();

    virtual int GamutCheck(float* pixels, int count);
    // A new 4913-pixel grid of device values 0..255 (delete[] by the caller). 0 or 1.
    virtual int SampleReverseGrid(uint8_t enable, int intent, uint32_t deviceSpace,
                                  uint32_t pcsSpace, float** grid, int* count);
    // The model's tags, serialised, into a directory (tag_directory.h). 0, or 1 when the model
    // cannot be written: the base and most kinds, or a tag without a serialised form.
    virtual int WriteTags(TagDirectory* directory);
    virtual int Forward(uint32_t deviceSpace, float* pixels, int count, uint32_t pcs, int intent);
    virtual int Reverse(uint32_t pcs, float* pixels, int count, uint32_t deviceSpace, int intent);
    // Reverse for a caller that keeps only the 8-bit device code (DeviceCode8) of each device
    // value: a value may be any value with the code of Reverse's. Reverse itself unless a model
    // has a faster way to the codes.
    virtual int ReverseToCodes(uint32_t pcs, float* pixels, int count, uint32_t deviceSpace, int intent)
    {
        return Reverse(pcs, pixels, count, deviceSpace, intent);
    }
    // Diagnostic prints; standard output unless told otherwise.
    virtual void PrintCprt(FILE* out = stdout);
    virtual void PrintTextDescription(FILE* out = stdout);
    virtual int ExportMatrixTrc(uint16_t table[256], int channel, int32_t matrix[9]);

    // The class's loader. 0 or 1.
    virtual int Load(const TagTable& tags, const uint8_t* image, int fd) = 0;

    void LoadCommonTags(const TagTable& tags, const uint8_t* image, int fd);
    void LoadLutTag(const TagTable& tags, const uint8_t* image, int fd, uint32_t signature,
                    TTP_LutHolder*& slot);
    void SetPcsWhite(float X, float Y, float Z);
    int CheckChannels(uint32_t deviceSpace, uint32_t pcs) const;
    int GetReverseGridPoints() const;
    int GetReversePrecision() const;

    const TTP_DescHolder* GetDesc() const { return desc; }
    const TTP_MediaWhite* GetMediaWhite() const { return wtpt; }
    const TTP_ChromaticAdaptation* GetChad() const { return chad; }
    const TTP_Text& GetCprt() const { return cprt; }
    // Slots A2B0, B2A0, A2B1, B2A1, A2B2, B2A2.
    const TTP_LutHolder* GetLut(int i) const { return i >= 0 && i < 6 ? luts[i] : nullptr; }
    TTP_LutHolder* GetLut(int i) { return i >= 0 && i < 6 ? luts[i] : nullptr; }

protected:
    enum LutSlot { kA2B0, kB2A0, kA2B1, kB2A1, kA2B2, kB2A2 };

    // Reads a tag of the required list into a tag object. True when it was read.
    template <typename Tag>
    static bool ReadRequired(Tag& tag, const TagTable& tags, const uint8_t* image, int fd, int slot)
    {
        const uint32_t size = tags.GetRequiredTagSize(slot);
        if (!size)
            return false;
        const uint8_t* data = tags.GetRequiredTagData(slot, image);
        const int at = IsDescriptor(fd) ? tags.SeekToRequiredTag(slot, fd) : -1;
        if (IsDescriptor(fd) && at < 0)
            return false;
        return tag.Read(data, at, size) != 0;
    }
    template <typename Tag>
    static bool ReadFound(Tag& tag, const TagTable& tags, const uint8_t* image, int fd, int index)
    {
        const uint32_t size = tags.GetTagSize(index);
        if (!size)
            return false;
        const uint8_t* data = tags.GetTagData(index, image);
        const int at = IsDescriptor(fd) ? tags.SeekToTag(index, fd) : -1;
        if (IsDescriptor(fd) && at < 0)
            return false;
        return tag.Read(data, at, size) != 0;
    }
    static bool IsDescriptor(int fd) { return fd != -1 && fd != 0; }

    // The media white's PCS white, D50 without a media white.
    void PcsWhite(float out[3]) const;
    // Relative to absolute (toAbsolute) or back, through XYZ for Lab pixels.
    void ScaleByMediaWhite(uint32_t pcs, float* pixels, int count, bool toAbsolute) const;
    void ApplyChad(uint32_t pcs, float* pixels, int count, bool forward) const;
    // Copies the description, media white, adaptation and text of a tag set. 0 or 1.
    int CopyCommonFromSet(const TTP_DescHolder& setDesc, const TTP_XYZ& setWtpt,
                          const TTP_ChromaticAdaptation& setChad, const TTP_Text& setCprt);
    void DeleteLuts();
    // The parts of the models' tag lists, each 0 or 1: desc, wtpt (withWhite) and cprt; dmnd,
    // dmdd and chad when present; the A2B and then the B2A tags, all six when required.
    int WriteCommonTags(TagWriteList& list, bool withWhite);
    int WriteOptionalTags(TagWriteList& list);
    int WriteLutTags(TagWriteList& list, bool required);

    TTP_DescHolder* dmnd = nullptr;
    TTP_DescHolder* dmdd = nullptr;
    TTP_DescHolder* desc = nullptr;
    TTP_MediaWhite* wtpt = nullptr;
    TTP_Text cprt;
    // A2B0, B2A0, A2B1, B2A1, A2B2, B2A2; a holder may appear in more than one slot.
    TTP_LutHolder* luts[6] = {};
    TTP_ChromaticAdaptation* chad = nullptr;
};

class InputLutModel final : public ProfileModel {
public:
    int Load(const TagTable& tags, const uint8_t* image, int fd) override;
    int Reverse(uint32_t, float*, int, uint32_t, int) override { return 0; }
};

class DisplayLutModel final : public ProfileModel {
public:
    int Load(const TagTable& tags, const uint8_t* image, int fd) override;
};

class OutputLutModel final : public ProfileModel {
public:
    ~OutputLutModel() override;
    int Load(const TagTable& tags, const uint8_t* image, int fd) override;
    int GamutCheck(float* pixels, int count) override;
    int SampleReverseGrid(uint8_t enable, int intent, uint32_t deviceSpace, uint32_t pcsSpace,
                          float** grid, int* count) override;
    int LoadFromTagSet(const OutputLutTagSet& set);
    int WriteTags(TagDirectory* directory) override;

    const TTP_LutHolder& GetGamut() const { return gamt; }
    const TTP_CurveHolder* GetGrayTrc() const { return kTRC; }

private:
    TTP_LutHolder gamt;
    TTP_CurveHolder* kTRC = nullptr;
};

class DeviceLinkModel final : public ProfileModel {
public:
    int Load(const TagTable& tags, const uint8_t* image, int fd) override;
    int Forward(uint32_t deviceSpace, float* pixels, int count, uint32_t pcs, int intent) override;
    int Reverse(uint32_t, float*, int, uint32_t, int) override { return 0; }
    int WriteTags(TagDirectory* directory) override;

    const TTP_ProfileSeq& GetSequence() const { return pseq; }

private:
    TTP_ProfileSeq pseq;
};

// Kinds whose conversions this module does not perform: they load and leave pixels as they are.
class PassThroughModel : public ProfileModel {
public:
    int Load(const TagTable&, const uint8_t*, int) override { return 0; }
    int Forward(uint32_t, float*, int, uint32_t, int) override { return 0; }
    int Reverse(uint32_t, float*, int, uint32_t, int) override { return 0; }
};
class ColorSpaceModel final : public PassThroughModel {};
class AbstractModel final : public PassThroughModel {};
class NamedColorModel final : public PassThroughModel {};
