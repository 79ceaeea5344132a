/*
 * Evaluates profiles built on lookup tables: it loads their tags, picks the table for a rendering
 * intent and runs pixels between device space and the profile connection space (PCS). The base
 * model owns the shared tags and six table slots, and the derived models decide which of them a
 * profile must have. Loading fills the slots in intent order, because a later slot may share the
 * holder of an earlier one. Forward runs the table, then the media white scaling and the chromatic
 * adaptation; Reverse undoes those two steps before its table. Pixels are four floats each and are
 * changed in place.
 */
#include "profile_model.h"

#include "colour_encoding.h"
#include "icc_numbers.h"
#include "profile_tag_sets.h"

#include <new>

namespace {

constexpr uint32_t kXYZ = IccSignature("XYZ ");
constexpr uint32_t kLab = IccSignature("Lab ");
constexpr float kD50[3] = {0.9642f, 1.0f, 0.8249f};

} // namespace

// ---- the shared tags ----

void ProfileModel::DeleteLuts()
{
    // A shared holder sits in more than one slot: each is deleted once, at its first slot.
    for (int i = 0; i < 6; ++i) {
        TTP_LutHolder* h = luts[i];
        if (!h)
            continue;
        // Starts at i so that the slot itself is cleared too. If two slots hold the same pointer,
        // both become null before the one delete, and the later pass skips the second.
        for (int j = i; j < 6; ++j)
            if (luts[j] == h)
                luts[j] = nullptr;
        delete h;
    }
}

ProfileModel::~ProfileModel()
{
    delete dmnd;
    delete dmdd;
    delete desc;
    delete wtpt;
    delete chad;
    DeleteLuts();
}

// The base has no gamut table and reports 1; OutputLutModel overrides this.
int ProfileModel::GamutCheck(float*, int) { return 1; }

int ProfileModel::SampleReverseGrid(uint8_t, int, uint32_t, uint32_t, float** grid, int*)
{
    // The output is nulled even on refusal, so a caller never sees a stale pointer.
    if (grid)
        *grid = nullptr;
    return 1;
}

int ProfileModel::WriteTags(TagDirectory*) { return 1; }

int ProfileModel::ExportMatrixTrc(uint16_t*, int, int32_t*) { return 1; }

namespace {

// Gives null alike for an absent tag, a failed allocation and a failed read, so callers test only
// the pointer. Naming Tag explicitly at the call fixes the type of the function pointer, which
// selects the matching ReadFound.
template <typename Tag>
Tag* ReadOptional(const TagTable& tags, const uint8_t* image, int fd, uint32_t signature,
                  bool (*read)(Tag&, const TagTable&, const uint8_t*, int, int))
{
    const int index = tags.FindTag(signature);
    if (index < 0)
        return nullptr;
    Tag* tag = new (std::nothrow) Tag;
    if (tag && !read(*tag, tags, image, fd, index)) {
        delete tag;
        tag = nullptr;
    }
    return tag;
}

} // namespace

void ProfileModel::LoadCommonTags(const TagTable& tags, const uint8_t* image, int fd)
{
    dmnd = ReadOptional<TTP_DescHolder>(tags, image, fd, IccSignature("dmnd"), ReadFound);
    dmdd = ReadOptional<TTP_DescHolder>(tags, image, fd, IccSignature("dmdd"), ReadFound);
    desc = ReadOptional<TTP_DescHolder>(tags, image, fd, IccSignature("desc"), ReadFound);
    wtpt = ReadOptional<TTP_MediaWhite>(tags, image, fd, IccSignature("wtpt"), ReadFound);
    chad = ReadOptional<TTP_ChromaticAdaptation>(tags, image, fd, IccSignature("chad"), ReadFound);
    // Within each direction, intent 0 has to come first, then 1, then 2: LoadLutTag compares a tag
    // with the holders already placed in the earlier slots.
    LoadLutTag(tags, image, fd, IccSignature("A2B0"), luts[kA2B0]);
    LoadLutTag(tags, image, fd, IccSignature("A2B1"), luts[kA2B1]);
    LoadLutTag(tags, image, fd, IccSignature("A2B2"), luts[kA2B2]);
    LoadLutTag(tags, image, fd, IccSignature("B2A0"), luts[kB2A0]);
    LoadLutTag(tags, image, fd, IccSignature("B2A1"), luts[kB2A1]);
    LoadLutTag(tags, image, fd, IccSignature("B2A2"), luts[kB2A2]);
}

// Tags of the other intents that point at the data of an earlier one share its holder.
void ProfileModel::LoadLutTag(const TagTable& tags, const uint8_t* image, int fd,
                              uint32_t signature, TTP_LutHolder*& slot)
{
    slot = nullptr;
    const int index = tags.FindTag(signature);
    if (index < 0)
        return;
    // Dropping the low byte removes the intent digit, so 'A2B1' and 'A2B0' compare equal while
    // 'B2A1' does not.
    const bool aToB = (signature >> 8) == (IccSignature("A2B0") >> 8);
    const char last = char(signature & 0xFF);
    const uint32_t zero = aToB ? IccSignature("A2B0") : IccSignature("B2A0");
    const uint32_t one = aToB ? IccSignature("A2B1") : IccSignature("B2A1");
    TTP_LutHolder* const zeroHolder = luts[aToB ? kA2B0 : kB2A0];
    TTP_LutHolder* const oneHolder = luts[aToB ? kA2B1 : kB2A1];
    if (last == '1' || last == '2') {
        const int zeroIndex = tags.FindTag(zero);
        // A non-null holder means that its tag was found, so zeroIndex is valid whenever the
        // comparison runs. If intent 0 failed to load, this tag is read on its own.
        if (zeroHolder && !tags.TagsHaveDistinctData(index, zeroIndex)) {
            slot = zeroHolder;
            return;
        }
        // Reached when intent 2 does not share with intent 0; it may still point at the same data
        // as intent 1.
        if (last == '2') {
            const int oneIndex = tags.FindTag(one);
            if (oneHolder && !tags.TagsHaveDistinctData(index, oneIndex)) {
                slot = oneHolder;
                return;
            }
        }
    }
    auto* holder = new (std::nothrow) TTP_LutHolder;
    // A table that cannot be read leaves the slot null, as if the tag were absent; each model's
    // Load then decides whether that matters.
    if (holder && !ReadFound(*holder, tags, image, fd, index)) {
        delete holder;
        holder = nullptr;
    }
    slot = holder;
}

void ProfileModel::SetPcsWhite(float X, float Y, float Z)
{
    if (wtpt)
        wtpt->SetPcsWhite(X, Y, Z);
    if (chad) {
        const float white[3] = {X, Y, Z};
        // A non-zero result from Prepare means the matrix cannot be used with this white. The tag
        // is dropped, which turns ApplyChad into a no-op.
        if (chad->Prepare(white)) {
            delete chad;
            chad = nullptr;
        }
    }
}

// Checks every filled slot against the channel counts of the two spaces; the result is 1 on the
// first mismatch. With a four-channel device and a three-channel PCS, the A2B tables must be 4 in,
// 3 out and the B2A tables 3 in, 4 out.
int ProfileModel::CheckChannels(uint32_t deviceSpace, uint32_t pcs) const
{
    const int d = ColorSpaceChannels(deviceSpace), p = ColorSpaceChannels(pcs);
    for (int i = 0; i < 6; ++i) {
        const TTP_LutHolder* h = luts[i];
        if (!h)
            continue;
        const bool aToB = i == kA2B0 || i == kA2B1 || i == kA2B2;
        if (h->GetInputChannels() != (aToB ? d : p) || h->GetOutputChannels() != (aToB ? p : d))
            return 1;
    }
    return 0;
}

// Reports the grid count of the first input only, or 0 without a B2A0 table.
int ProfileModel::GetReverseGridPoints() const
{
    const TTP_LutHolder* h = luts[kB2A0];
    return h && h->GetTable() ? h->GetTable()->GetClut().GetGridPoints(0) : 0;
}

int ProfileModel::GetReversePrecision() const
{
    const TTP_LutHolder* h = luts[kB2A0];
    return h ? int(h->GetPrecision()) : 0;
}

// ---- intent rules ----

void ProfileModel::PcsWhite(float out[3]) const
{
    // The white held by the media white tag takes precedence; D50 stands in when the profile has
    // no such tag.
    if (wtpt) {
        wtpt->GetPcsWhite(out);
        return;
    }
    for (int i = 0; i < 3; ++i)
        out[i] = kD50[i];
}

void ProfileModel::ScaleByMediaWhite(uint32_t pcs, float* pixels, int count, bool toAbsolute) const
{
    // Any other space is left alone, since media white scaling only has meaning in XYZ or Lab.
    if (!wtpt || (pcs != kXYZ && pcs != kLab))
        return;
    float w[3];
    PcsWhite(w);
    // The scaling works on XYZ, so Lab makes a round trip. Both conversions must use the same
    // white, or the round trip itself would shift the colours.
    if (pcs == kLab)
        LabToXyzPixels(pixels, count, w[0], w[1], w[2]);
    if (toAbsolute)
        wtpt->RelativeToAbsolute(pixels, count);
    else
        wtpt->AbsoluteToRelative(pixels, count);
    if (pcs == kLab)
        XyzToLabPixels(pixels, count, w[0], w[1], w[2]);
}

void ProfileModel::ApplyChad(uint32_t pcs, float* pixels, int count, bool forward) const
{
    // Without an adaptation tag the pixels pass unchanged. Lab takes the same detour through XYZ
    // as in ScaleByMediaWhite.
    if (!chad || (pcs != kXYZ && pcs != kLab))
        return;
    float w[3];
    PcsWhite(w);
    if (pcs == kLab)
        LabToXyzPixels(pixels, count, w[0], w[1], w[2]);
    if (forward)
        chad->ApplyForward(pixels, count);
    else
        chad->ApplyReverse(pixels, count);
    if (pcs == kLab)
        XyzToLabPixels(pixels, count, w[0], w[1], w[2]);
}

int ProfileModel::Forward(uint32_t deviceSpace, float* pixels, int count, uint32_t pcs, int intent)
{
    TTP_LutHolder* table = luts[kA2B0];
    // Absolute colorimetric (3) has no table of its own: it uses the relative colorimetric one and
    // differs by the white scaling below. A missing table falls back to intent 0.
    if (intent == 1 || intent == 3)
        table = luts[kA2B1] ? luts[kA2B1] : luts[kA2B0];
    else if (intent == 2)
        table = luts[kA2B2] ? luts[kA2B2] : luts[kA2B0];
    if (!table)
        return 1;
    const int result = table->Evaluate(deviceSpace, pixels, count, pcs);
    // Values outside the four intents get the plain A2B0 result, with neither white scaling nor
    // adaptation.
    if (intent < 0 || intent > 3)
        return result;
    // Scaling comes before the adaptation; Reverse has to run the inverse steps in the opposite
    // order.
    if (intent == 3)
        ScaleByMediaWhite(pcs, pixels, count, true);
    ApplyChad(pcs, pixels, count, true);
    return result;
}

int ProfileModel::Reverse(uint32_t pcs, float* pixels, int count, uint32_t deviceSpace, int intent)
{
    // The adaptation was the last step of Forward, so it is undone first.
    ApplyChad(pcs, pixels, count, false);
    TTP_LutHolder* table = luts[kB2A0];
    if (intent == 1)
        table = luts[kB2A1] ? luts[kB2A1] : luts[kB2A0];
    else if (intent == 2)
        table = luts[kB2A2] ? luts[kB2A2] : luts[kB2A0];
    else if (intent == 3) {
        // Back to media-relative values, which is what the colorimetric table expects as input.
        ScaleByMediaWhite(pcs, pixels, count, false);
        table = luts[kB2A1] ? luts[kB2A1] : luts[kB2A0];
    }
    if (!table)
        return 1;
    return table->Evaluate(pcs, pixels, count, deviceSpace);
}

// ---- prints ----

void ProfileModel::PrintCprt(FILE* out)
{
    if (!out)
        return;
    const char* text = cprt.GetText().Data();
    std::fprintf(out, "%s\n", text ? text : "");
}

void ProfileModel::PrintTextDescription(FILE* out)
{
    if (!out || !desc)
        return;
    if (const TTP_TextDescription* d = desc->GetDescription()) {
        // Replaces a null string with an empty one, because passing null to %s is undefined.
        auto text = [](const ByteString& s) { return s.Data() ? s.Data() : ""; };
        if (d->GetAsciiCount())
            std::fprintf(out, "ASCII(%dbytes) : %s\n", int(d->GetAsciiCount()), text(d->GetAscii()));
        if (d->GetUnicodeCount())
            std::fprintf(out, "UNICode(%dbytes) : %s\n", int(d->GetUnicodeCount()),
                         text(d->GetUnicode()));
        if (d->GetScriptCount())
            std::fprintf(out, "Mac(%dbytes) : %s\n", int(d->GetScriptCount()),
                         text(d->GetScriptText()));
        return;
    }
    if (const TTP_MLUC* m = desc->GetMluc()) {
        for (uint32_t j = 0; j < m->GetRecordCount(); ++j) {
            const MlucRecord* r = m->GetRecord(j);
            std::fprintf(out, "[%d]:\nlanguageCode=%d\n", int(j), int(r->languageCode));
            std::fprintf(out, "countryCode=%d\n", int(r->countryCode));
            std::fprintf(out, "nameLength=%d\n", int(r->length));
            std::fprintf(out, "nameOffset=%d\n", int(r->offset));
        }
        for (uint32_t j = 0; j < m->GetRecordCount(); ++j) {
            std::fprintf(out, "data[%d]:\n", int(j));
            const uint8_t* s = m->GetString(j);
            const uint32_t n = m->GetRecord(j)->length;
            // Written byte by byte up to the record length: 'mluc' text is UTF-16, whose zero
            // bytes would end a %s early.
            for (uint32_t k = 0; s && k < n; ++k)
                std::fprintf(out, "%c", char(s[k]));
            std::fprintf(out, "\n");
        }
    }
}

// ---- tag sets ----

int ProfileModel::CopyCommonFromSet(const TTP_DescHolder& setDesc, const TTP_XYZ& setWtpt,
                                    const TTP_ChromaticAdaptation& setChad, const TTP_Text& setCprt)
{
    desc = new (std::nothrow) TTP_DescHolder;
    wtpt = new (std::nothrow) TTP_MediaWhite;
    chad = new (std::nothrow) TTP_ChromaticAdaptation;
    // Tested after all three allocations; whichever succeeded stay in the members, and the
    // destructor frees them.
    if (!desc || !wtpt || !chad)
        return 1;
    int failed = setDesc.CopyTo(*desc);
    // Failures are collected rather than returned at once, so the remaining tags are still copied.
    failed |= setWtpt.CopyTo(*wtpt);
    failed |= setChad.CopyTo(*chad);
    failed |= setCprt.CopyTo(cprt);
    return failed ? 1 : 0;
}

// ---- LUT models ----

int InputLutModel::Load(const TagTable& tags, const uint8_t* image, int fd)
{
    LoadCommonTags(tags, image, fd);
    if (!wtpt || !luts[kA2B0])
        return 1;
    ReadRequired(cprt, tags, image, fd, 3);
    return 0;
}

int DisplayLutModel::Load(const TagTable& tags, const uint8_t* image, int fd)
{
    LoadCommonTags(tags, image, fd);
    // A display profile must work in both directions, hence both intent 0 tables.
    if (!wtpt || !luts[kA2B0] || !luts[kB2A0])
        return 1;
    ReadRequired(cprt, tags, image, fd, 4);
    return 0;
}

// Only the tag added by this class is deleted here; the base destructor handles the shared ones.
OutputLutModel::~OutputLutModel() { delete kTRC; }

int OutputLutModel::Load(const TagTable& tags, const uint8_t* image, int fd)
{
    LoadCommonTags(tags, image, fd);
    if (!wtpt)
        return 1;
    // All six slots must be filled, though several may share one holder when their tags point at
    // the same data.
    for (TTP_LutHolder* h : luts)
        if (!h)
            return 1;
    if (!ReadRequired(gamt, tags, image, fd, 3))
        return 1;
    ReadRequired(cprt, tags, image, fd, 9);
    // Optional: kTRC stays null when the tag is absent or unreadable, and loading still succeeds.
    kTRC = ReadOptional<TTP_CurveHolder>(tags, image, fd, IccSignature("kTRC"), ReadFound);
    return 0;
}

int OutputLutModel::GamutCheck(float* pixels, int count)
{
    gamt.Evaluate(0, pixels, count, 0);
    return 0;
}

// Runs a grid of PCS colours through Reverse and hands back the device values as whole numbers in
// 0..255. On success the caller receives the buffer; on failure the grid pointer, if given, is
// null.
int OutputLutModel::SampleReverseGrid(uint8_t enable, int intent, uint32_t deviceSpace,
                                      uint32_t pcsSpace, float** grid, int* count)
{
    // Reported before any check, so the count can be asked for with a null grid, although the
    // result is then 1.
    if (count)
        *count = kReverseGridCount;
    if (!grid)
        return 1;
    *grid = nullptr;
    const TTP_LutHolder* b2a0 = luts[kB2A0];
    if (!luts[kA2B0] || !b2a0 || !enable || b2a0->GetInputChannels() != 3)
        return 1;
    float* g = MakePcsGrid(pcsSpace, int(b2a0->GetPrecision()));
    if (!g)
        return 1;
    Reverse(pcsSpace, g, kReverseGridCount, deviceSpace, intent);
    // Precision 1 selects the 8-bit scale whatever the table's own precision: a device value of
    // 0.5 becomes 127.5 and is then rounded to a whole number.
    EncodeSamples(deviceSpace, g, kReverseGridCount, 1, false);
    for (int i = 0; i < 4 * kReverseGridCount; ++i)
        g[i] = RoundToWhole(g[i]);
    *grid = g;
    return 0;
}

int OutputLutModel::LoadFromTagSet(const OutputLutTagSet& set)
{
    if (!set.desc.GetTypeSignature() || !set.A2B0.GetTypeSignature() ||
        !set.B2A0.GetTypeSignature() || !set.gamt.GetTypeSignature() ||
        !set.wtpt.GetTypeSignature() || !set.cprt.GetTypeSignature())
        return 1;
    if (CopyCommonFromSet(set.desc, set.wtpt, set.chad, set.cprt))
        return 1;
    int failed = 0;
    // Each table of the set becomes a holder of its own; the missing intents share intent 0's.
    auto copy = [&](const TTP_LutHolder& from, TTP_LutHolder*& slot, TTP_LutHolder* fallback) {
        // An empty table in the set takes the fallback's holder, the same sharing that LoadLutTag
        // sets up and DeleteLuts allows for.
        if (fallback && !from.GetTypeSignature()) {
            slot = fallback;
            return true;
        }
        slot = new (std::nothrow) TTP_LutHolder;
        if (!slot)
            return false;
        // Returning false is kept for a failed allocation; a failed copy is only noted. An 'mAB '
        // or 'mBA ' table has no copy, so it makes the whole load return 1.
        failed |= from.CopyTo(*slot);
        return true;
    };
    // The order matters: && evaluates left to right, so luts[kA2B0] and luts[kB2A0] are already
    // filled when they are read as fallbacks.
    if (!copy(set.A2B0, luts[kA2B0], nullptr) || !copy(set.B2A0, luts[kB2A0], nullptr) ||
        !copy(set.A2B1, luts[kA2B1], luts[kA2B0]) || !copy(set.A2B2, luts[kA2B2], luts[kA2B0]) ||
        !copy(set.B2A1, luts[kB2A1], luts[kB2A0]) || !copy(set.B2A2, luts[kB2A2], luts[kB2A0]))
        return 1;
    failed |= set.gamt.CopyTo(gamt);
    return failed ? 1 : 0;
}

int DeviceLinkModel::Load(const TagTable& tags, const uint8_t* image, int fd)
{
    LoadCommonTags(tags, image, fd);
    // A device link needs just its one table; no media white is required.
    if (!luts[kA2B0])
        return 1;
    ReadRequired(pseq, tags, image, fd, 2);
    ReadRequired(cprt, tags, image, fd, 3);
    return 0;
}

// The intent is ignored, and neither white scaling nor adaptation is applied: a link's table leads
// straight to its destination space.
int DeviceLinkModel::Forward(uint32_t deviceSpace, float* pixels, int count, uint32_t pcs, int)
{
    return luts[kA2B0] ? luts[kA2B0]->Evaluate(deviceSpace, pixels, count, pcs) : 1;
}
