// A member object of every profile, also built by the transform builder. It is only constructed
// and destroyed; nothing reads its values.
#pragma once

#include "cmm_object.h"
#include "num_table.h"

#include <cstdint>

class ProfileAuxData : public CmmDataObject, public PcsWhiteRef {
public:
    ProfileAuxData() = default;
    ~ProfileAuxData() override = default;

    int GetKind() const override { return 4; }
    int GetSubKind() const override { return 0; }
    uint32_t GetId() const override { return id; }

    uint32_t id = 0;
    uint8_t flags[3] = {};
    // Byte offsets of the seven other corners of a cell in a 16 x 16 x 16 grid of 4-byte
    // entries (axis strides 4, 64 and 1024), corner number read as axis bits.
    uint32_t cornerOffsets[7] = {4, 64, 68, 1024, 1028, 1088, 1092};
    NumTable8 table;
    int32_t reserved = -1;
};
