/*
 * Turns an ICC profile, given as a memory image, descriptor, path or tag set, into one active
 * model that converts pixels to and from the profile connection space. Loading keeps a fixed
 * order: reset, header read and swap, tag table, classification, model, Finish; each step uses
 * what the earlier ones stored. The models array owns the models and activeModel only points at
 * one of them. A failed LoadProfile leaves the reset state, whose kind 0 makes Forward and Reverse
 * return 1.
 */
#include "color_profile.h"

#include "colour_encoding.h"
#include "icc_numbers.h"
#include "trc_models.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <new>

namespace {

// The signature the ICC format puts at header bytes 36 to 39, which is why CreateMatrixTrc looks
// for it in word 9.
constexpr uint32_t kAcsp = IccSignature("acsp");

} // namespace

// The intent and the illuminant keep their stored byte order on purpose: LoadProfile assembles the
// intent byte by byte and GetIlluminant decodes the illuminant itself.
void SwapHeaderToHost(IccHeader* h)
{
    if (!h)
        return;
    for (uint32_t* w : {&h->size, &h->cmmType, &h->deviceClass, &h->colorSpace, &h->pcs, &h->magic,
                        &h->platform, &h->manufacturer, &h->model, &h->creator})
        ByteSwap32(w);
    for (uint32_t& w : h->profileId)
        ByteSwap32(&w);
    for (uint32_t& w : h->reserved)
        ByteSwap32(&w);
    for (uint16_t& v : h->dateTime)
        ByteSwap16(&v);
    for (uint16_t& v : h->flags)
        ByteSwap16(&v);
    for (uint16_t& v : h->attributes)
        ByteSwap16(&v);
}

IccHeader* MakeDefaultHeader(IccHeader* out)
{
    if (!out)
        return out;
    std::memset(out, 0, sizeof *out);
    out->version[0] = 2;
    out->magic = kAcsp;
    // These are fixed-point numbers with 16 fraction bits: 63190 / 65536 is about 0.9642, 65536 is
    // 1.0 and 54061 / 65536 is about 0.8249.
    const uint32_t d50[3] = {63190, 65536, 54061};
    std::memcpy(out->illuminant, d50, sizeof d50);
    // The module serves one call at a time, so the C library's shared local-time result is safe.
    const std::time_t now = std::time(nullptr);
    // Without a local time the date stays zero from the memset. The text formats give the full
    // year and a month from 1 to 12, so no tm offsets need adding.
    if (const std::tm* t = std::localtime(&now)) {
        const std::tm local = *t;
        const char* formats[6] = {"%Y", "%m", "%d", "%H", "%M", "%S"};
        for (int i = 0; i < 6; ++i) {
            char text[16];
            if (std::strftime(text, sizeof text, formats[i], &local))
                out->dateTime[i] = uint16_t(std::atoi(text));
        }
    }
    return out;
}

ColorProfile::ColorProfile()
{
    std::memset(&header, 0, sizeof header);
    name.Assign("null");
}

ColorProfile::~ColorProfile() { DeleteModels(); }

// Slots are nulled as well as deleted, so a repeated call, such as Reset followed by the
// destructor, deletes nothing twice.
void ColorProfile::DeleteModels()
{
    for (ProfileModel*& m : models) {
        delete m;
        m = nullptr;
    }
    activeModel = nullptr;
}

// reverseToCodes is not touched, so a caller's setting survives the loading of another profile.
void ColorProfile::Reset()
{
    kind = 0;
    name.Assign("null");
    std::memset(&header, 0, sizeof header);
    tags.ClearTagTable();
    DeleteModels();
    loaded = 0;
    serialId = 0;
    workingIntent = 0;
}

// Builds the model for a profile kind and makes it active only once its Load has returned 0, so
// Forward and Reverse never meet a half-loaded model. An unknown kind returns before slot is used.
ProfileModel* ColorProfile::MakeModel(int k, const uint8_t* tableStart, int fd)
{
    int slot;
    ProfileModel* model = nullptr;
    switch (k) {
    case 1: case 4: case 7: slot = kGrayTrc; model = new (std::nothrow) GrayTrcModel; break;
    case 2: case 5: slot = kMatrixTrc; model = new (std::nothrow) MatrixTrcModel; break;
    case 3: slot = kInputLut; model = new (std::nothrow) InputLutModel; break;
    case 6: slot = kDisplayLut; model = new (std::nothrow) DisplayLutModel; break;
    case 8: slot = kOutputLut; model = new (std::nothrow) OutputLutModel; break;
    case 9: slot = kDeviceLink; model = new (std::nothrow) DeviceLinkModel; break;
    case 10: slot = kColorSpace; model = new (std::nothrow) ColorSpaceModel; break;
    case 11: slot = kAbstract; model = new (std::nothrow) AbstractModel; break;
    case 12: slot = kNamedColor; model = new (std::nothrow) NamedColorModel; break;
    default: return nullptr;
    }
    delete models[slot];
    models[slot] = nullptr;
    if (!model)
        return nullptr;
    if (model->Load(tags, tableStart, fd)) {
        delete model;
        return nullptr;
    }
    models[slot] = model;
    activeModel = model;
    return model;
}

// Needs a non-null activeModel. Each successful load takes a new serial number, even for the same
// profile; a null newName keeps the name set by Reset.
void ColorProfile::Finish(const char* newName)
{
    if (newName)
        name.Assign(newName);
    activeModel->SetPcsWhite(white[0], white[1], white[2]);
    loaded = 1;
    serialId = NextProfileId();
}

int ColorProfile::LoadProfile(const uint8_t* image, int fd, uint32_t length)
{
    Reset();
    const bool file = IsProfileDescriptor(fd);
    // A descriptor of 0 becomes -1 too, so the calls below all see the same mark for a memory
    // image.
    if (!file)
        fd = -1;
    if ((!file && !image) || length < sizeof(IccHeader)) {
        Reset();
        return 1;
    }
    auto fail = [this]() {
        Reset();
        return 1;
    };
    if (ReadProfileBytes(image, fd, &header, sizeof header, length) != int32_t(sizeof header))
        return fail();
    // The swap must come before the signature test and the classification, which compare
    // host-order values.
    SwapHeaderToHost(&header);
    if (header.magic != kAcsp)
        return fail();
    // The intent is stored most significant byte first: bytes 0, 0, 0, 1 give 1.
    workingIntent = int((uint32_t(header.intent[0]) << 24) | (uint32_t(header.intent[1]) << 16) |
                        (uint32_t(header.intent[2]) << 8) | header.intent[3]);
    if (file && FileSeek(fd, int32_t(kTagTableOffset)) < 0)
        return fail();
    const uint8_t* tableStart = file ? nullptr : image + kTagTableOffset;
    if (tags.ReadTagTable(tableStart, fd, length))
        return fail();
    kind = tags.ClassifyProfile(header.deviceClass, header.pcs, header.colorSpace);
    if (kind < 1 || kind > 12)
        return fail();
    // Loaders of a memory image are handed the table start; GetTagData works back from it.
    ProfileModel* model = MakeModel(kind, file ? nullptr : tableStart, fd);
    // The model already belongs to the models array here, so the Reset inside fail also deletes
    // it.
    if (!model || model->CheckChannels(header.colorSpace, header.pcs))
        return fail();
    const int intent = workingIntent;
    Finish(nullptr);
    workingIntent = intent;
    return 0;
}

// If the file cannot be opened, the current profile stays as it was; any later failure resets it.
int ColorProfile::LoadProfileFromPath(const char* path)
{
    if (!path || !*path)
        return 1;
    const int fd = FileOpen(path, O_RDONLY, 0);
    if (!IsProfileDescriptor(fd))
        return 1;
    uint32_t length = 0;
    int result = 1;
    if (FileLength(fd, &length) == 0)
        result = LoadProfile(nullptr, fd, length);
    else
        Reset();
    // The descriptor closes as soon as loading ends, so a model has to take what it needs from the
    // file during Load.
    FileClose(fd);
    // Set after the load because Reset puts the name back to "null"; the path is kept even when
    // loading failed.
    name.Assign(path);
    return result;
}

int ColorProfile::Forward(uint32_t deviceSpace, float* pixels, int count, uint32_t wantedPcs)
{
    if (kind == 0 || !activeModel)
        return 1;
    // The model first converts in place to the profile's own connection space, then ConvertPcs
    // goes on to the wanted one. If that second step fails, the pixels have already been changed.
    activeModel->Forward(deviceSpace, pixels, count, header.pcs, workingIntent);
    return ConvertPcs(pixels, count, header.pcs, wantedPcs, white) ? 1 : 0;
}

int ColorProfile::Reverse(uint32_t givenPcs, float* pixels, int count, uint32_t deviceSpace)
{
    if (kind == 0 || !activeModel)
        return 1;
    // The order is the mirror of Forward: pixels must be in the profile's own connection space
    // before the model sees them, and a failed conversion returns without running the model.
    if (ConvertPcs(pixels, count, givenPcs, header.pcs, white))
        return 1;
    if (reverseToCodes)
        activeModel->ReverseToCodes(header.pcs, pixels, count, deviceSpace, workingIntent);
    else
        activeModel->Reverse(header.pcs, pixels, count, deviceSpace, workingIntent);
    return 0;
}

int ColorProfile::SetReverseToCodes(int codes)
{
    const int previous = reverseToCodes;
    reverseToCodes = codes;
    return previous;
}

// Takes effect at the next Forward or Reverse; loading a profile replaces it with the header's
// intent, creating one sets it to 0.
int ColorProfile::SetWorkingIntent(int intent)
{
    const int previous = workingIntent;
    workingIntent = intent;
    return previous;
}

// Reports the white stored in the header, not the white member that ConvertPcs is given.
void ColorProfile::GetIlluminant(float out[3]) const
{
    for (int i = 0; i < 3; ++i)
        out[i] = float(ReadS15Fixed16(header.illuminant + 4 * i));
}

namespace {

// Header words into the header: host order, except the illuminant, which stays big-endian.
void HeaderFromWords(IccHeader& header, const uint32_t words[32])
{
    std::memcpy(&header, words, sizeof header);
    for (int i = 0; i < 3; ++i) {
        // Words 17 to 19 are header bytes 68 to 79. A copy is swapped because the caller's words
        // are const.
        uint32_t w = words[17 + i];
        ByteSwap32(&w);
        std::memcpy(header.illuminant + 4 * i, &w, 4);
    }
}

} // namespace

int ColorProfile::CreateMatrixTrc(const MatrixTrcTagSet& set, const uint32_t words[32])
{
    // Words 4 and 5 are the colour space and the connection space. Testing them before Reset means
    // a refused call keeps the existing profile.
    if (!words || words[9] != kAcsp || ColorSpaceChannels(words[4]) != 3 ||
        ColorSpaceChannels(words[5]) != 3)
        return 1;
    Reset();
    auto* model = new (std::nothrow) MatrixTrcModel;
    if (!model)
        return 1;
    // Stored before loading so that the Reset on failure frees it.
    models[kMatrixTrc] = model;
    activeModel = model;
    kind = 5;
    if (model->LoadFromTagSet(set)) {
        Reset();
        return 1;
    }
    HeaderFromWords(header, words);
    workingIntent = 0;
    Finish("sample - 3cm.icc");
    return 0;
}

int ColorProfile::CreateOutputLut(const OutputLutTagSet& set, const uint32_t words[32])
{
    if (!words)
        return 1;
    const int d = ColorSpaceChannels(words[4]), p = ColorSpaceChannels(words[5]);
    if (d < 1 || d > 4 || p < 1 || p > 4)
        return 1;
    // An optional table whose type signature is 0 counts as absent and passes; a present one must
    // match exactly. For a CMYK profile with a Lab connection space, A2B tables need 4 inputs and
    // 3 outputs, B2A tables 3 and 4, and gamt 3 and 1.
    auto shape = [](const TTP_LutHolder& h, int in, int out, bool optional) {
        if (optional && !h.GetTypeSignature())
            return true;
        return h.GetInputChannels() == in && h.GetOutputChannels() == out;
    };
    if (!shape(set.A2B0, d, p, false) || !shape(set.B2A0, p, d, false) ||
        !shape(set.A2B1, d, p, true) || !shape(set.A2B2, d, p, true) ||
        !shape(set.B2A1, p, d, true) || !shape(set.B2A2, p, d, true) ||
        !shape(set.gamt, p, 1, false))
        return 1;
    Reset();
    auto* model = new (std::nothrow) OutputLutModel;
    if (!model)
        return 1;
    models[kOutputLut] = model;
    activeModel = model;
    kind = 8;
    if (model->LoadFromTagSet(set)) {
        Reset();
        return 1;
    }
    // The header is filled only after Reset, which would otherwise zero it.
    HeaderFromWords(header, words);
    workingIntent = 0;
    Finish("sample - outputcolor.icc");
    return 0;
}
