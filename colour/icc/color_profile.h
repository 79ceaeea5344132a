// The ICC profile object: reads a profile from a memory image or a descriptor, checks its
// header, reads its tag table, classifies it into one of twelve kinds and builds the one
// processing model that converts its pixels; or is made from an in-memory tag set.
#pragma once

#include "byte_string.h"
#include "cmm_object.h"
#include "icc_header.h"
#include "profile_aux_data.h"
#include "profile_model.h"
#include "profile_tag_sets.h"
#include "tag_table.h"

#include <cstdint>

class ColorProfile : public CmmProfileObject, public PcsWhiteRef {
public:
    // Model slots, in the order the profile keeps them.
    enum ModelSlot {
        kGrayTrc, kMatrixTrc, kInputLut, kDisplayLut, kOutputLut, kDeviceLink, kColorSpace,
        kAbstract, kNamedColor, kModelSlots
    };

    ColorProfile();
    ~ColorProfile() override;

    int GetKind() const override { return 1; }
    int GetSubKind() const override { return 1; }
    uint32_t GetId() const override { return serialId; }
    virtual int Forward(uint32_t deviceSpace, float* pixels, int count, uint32_t wantedPcs);
    virtual int Reverse(uint32_t givenPcs, float* pixels, int count, uint32_t deviceSpace);

    // A memory image of length bytes, or (when fd is neither -1 nor 0) a descriptor of a file
    // of length bytes that holds the profile from its first byte, at that byte. 0, or 1 with the
    // profile reset.
    int LoadProfile(const uint8_t* image, int fd, uint32_t length);
    int LoadProfileFromPath(const char* path);

    int SetWorkingIntent(int intent);
    int GetWorkingIntent() const { return workingIntent; }
    // While set (non-zero), Reverse may hand out, for a device value, any value with the same
    // 8-bit code (DeviceCode8): for a caller that keeps only those codes, which some models
    // reach much faster than the values. Returns the previous setting.
    int SetReverseToCodes(int codes);
    void GetIlluminant(float out[3]) const;
    uint32_t GetPcs() const { return header.pcs; }
    uint32_t GetColorSpace() const { return header.colorSpace; }
    uint32_t GetDeviceClass() const { return header.deviceClass; }
    int GetReverseGridPoints() const { return activeModel ? activeModel->GetReverseGridPoints() : 0; }
    int GetReversePrecision() const { return activeModel ? activeModel->GetReversePrecision() : 0; }

    // words: the 32 header words in host order (word i is header bytes 4i..4i+3). 0 or 1.
    int CreateMatrixTrc(const MatrixTrcTagSet& set, const uint32_t words[32]);
    int CreateOutputLut(const OutputLutTagSet& set, const uint32_t words[32]);

    void Reset();

    int GetProfileKind() const { return kind; }
    bool IsLoaded() const { return loaded != 0; }
    const ByteString& GetName() const { return name; }
    const IccHeader& GetHeader() const { return header; }
    const TagTable& GetTagTable() const { return tags; }
    ProfileModel* GetModel() const { return activeModel; }

protected:
    // The colour-matching profiles derive from this one and replace Forward and Reverse.
    ProfileModel* MakeModel(int kind, const uint8_t* tableStart, int fd);
    void DeleteModels();
    // The end of a successful load or creation.
    void Finish(const char* newName);

    uint32_t serialId = 0;
    ByteString name;
    IccHeader header;
    TagTable tags;
    int workingIntent = 0;
    int reverseToCodes = 0;
    int kind = 0;
    ProfileModel* activeModel = nullptr;
    ProfileModel* models[kModelSlots] = {};
    int loaded = 0;
    ProfileAuxData aux;
};
