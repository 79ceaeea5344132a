/*
 * Reads and writes the ICC text tags, with every length and offset from the profile checked before
 * it is used. Each tag's Read clears the object, checks the type signature through a TagReader and
 * returns a size, where 0 means failure. A sequence is read record by record: each record hands
 * the bytes that remain to two holders in turn, and a holder picks the 'desc' or 'mluc' reader by
 * signature. The stored size stays 0 until a read or a set has succeeded, and the 'desc', 'text'
 * and 'pseq' serialisers give nothing while it is 0. Buffers returned by Serialize come from
 * malloc and belong to the caller.
 */
#include "text_tags.h"

#include "icc_numbers.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

constexpr uint32_t kDesc = IccSignature("desc");
constexpr uint32_t kMluc = IccSignature("mluc");
constexpr uint32_t kText = IccSignature("text");
constexpr uint32_t kPseq = IccSignature("pseq");

// Writes exactly n bytes whatever the source holds, so the fields after it keep their place. It is
// all or nothing: a source shorter than n is not copied in part, so 40 stored bytes for a 67-byte
// field give 67 zeros. The caller must have n bytes free at out.
uint8_t* PutBytes(uint8_t* out, const ByteString& s, uint32_t n)
{
    if (n) {
        if (s.Data() && s.Length() >= n)
            std::memcpy(out, s.Data(), n);
        else
            std::memset(out, 0, n);
    }
    return out + n;
}

// The description a sequence record writes when it holds none: an empty 'desc', so that the
// record keeps its layout and the records after it read back.
constexpr uint32_t kEmptyDescriptionBytes = TTP_TextDescription::kFixedBytes;

uint32_t WriteEmptyDescription(uint8_t* out)
{
    // The zeros serve as every count, language and code of the record, so only the signature needs
    // writing. TTP_TextDescription::Read takes the result as three empty texts and returns 90, the
    // same number of bytes as is written here.
    std::memset(out, 0, kEmptyDescriptionBytes);
    PutBigEndian32(out, kDesc);
    return kEmptyDescriptionBytes;
}

} // namespace

// ---- 'desc' ----

void TTP_TextDescription::Reset()
{
    asciiCount = 0;
    ascii.Resize(0);
    unicodeLanguage = 0;
    unicodeCount = 0;
    unicode.Resize(0);
    scriptCode = 0;
    scriptCount = 0;
    scriptText.Resize(0);
    typeSignature = 0;
    reserved = 0;
    size = 0;
}

// The ASCII text must lie inside the tag. Profiles in circulation end the tag right after the
// ScriptCode bytes actually used (or before the Unicode part), so a Unicode or ScriptCode part
// that the tag does not hold is taken as absent rather than read from beyond the tag.
uint32_t TTP_TextDescription::Read(const uint8_t* data, int fd, uint32_t tagSize)
{
    // Clearing first means that a refused tag leaves size at 0 and no counts from an earlier read.
    Reset();
    TagReader r(data, fd, tagSize);
    uint32_t sig, res, a;
    if (!r.U32(sig) || sig != kDesc || !r.U32(res) || !r.U32(a))
        return 0;
    // The limit comes before the allocation, so a damaged count cannot ask for a huge buffer. With
    // both counts held to 20000 the size below is at most 20000 + 40000 + 90 = 60090 and cannot
    // overflow.
    if (a > kMaxTextBytes || !r.Fits(a))
        return 0;
    if (ascii.Resize(a) || !r.Bytes(ascii.Data(), a))
        return 0;

    uint32_t language = 0, u = 0;
    bool haveUnicode = false;
    // Fewer than 8 bytes left means that the tag ends before the Unicode part. A count that is
    // present but over the limit refuses the tag, while one within the limit whose text does not
    // fit only drops the part. A count of 0 still counts as present, so the ScriptCode part is
    // looked for after it.
    if (r.Fits(8)) {
        if (!r.U32(language) || !r.U32(u))
            return 0;
        if (u > kMaxTextBytes)
            return 0;
        if (r.Fits(uint64_t(u) * 2)) {
            if (unicode.Resize(u * 2) || !r.Bytes(unicode.Data(), u * 2))
                return 0;
            haveUnicode = true;
        }
    }
    if (!haveUnicode) {
        language = 0;
        u = 0;
    }

    uint16_t code = 0;
    uint8_t n = 0;
    // The buffer has the full 67 bytes even when the part is absent, because SerializeInto writes
    // the whole field and not just the bytes counted.
    if (scriptText.Resize(kScriptCodeField))
        return 0;
    // Without a Unicode part there is no known place for the ScriptCode part to start, so it is
    // not looked for.
    if (haveUnicode && r.Fits(3)) {
        if (!r.U16(code) || !r.U8(n))
            return 0;
        if (n > kScriptCodeField)
            return 0;
        if (r.Fits(n)) {
            if (!r.Bytes(scriptText.Data(), n))
                return 0;
            // The unused end of the field is passed over as far as the tag goes. With n = 10 there
            // are 57 bytes of padding, but a trimmed tag may hold fewer.
            const uint32_t rest = kScriptCodeField - n;
            r.Skip(rest <= r.Remaining() ? rest : r.Remaining());
        } else {
            code = 0;
            n = 0;
        }
    }

    // Counts and size are recorded only after every part has passed, so no early return leaves an
    // object that looks filled.
    asciiCount = a;
    unicodeLanguage = language;
    unicodeCount = u;
    scriptCode = code;
    scriptCount = n;
    typeSignature = sig;
    reserved = res;
    // This is the size of the full layout, not the number of bytes consumed. A 16-byte tag with 4
    // ASCII bytes and nothing after them gives 4 + 0 + 90 = 94, which is what serialising it
    // takes. A sequence record that receives more than it has left is refused.
    size = a + 2 * u + kFixedBytes;
    return size;
}

uint32_t TTP_TextDescription::SerializeInto(uint8_t* buffer) const
{
    // The size is worked out again from the counts, because the caller has allocated by size while
    // the writes below go by the counts. If the two differ, nothing is written.
    if (!buffer || size == 0 || size != asciiCount + 2 * unicodeCount + kFixedBytes)
        return 0;
    uint8_t* p = buffer + WriteTypeHeader(buffer);
    p = PutBigEndian32(p, asciiCount);
    p = PutBytes(p, ascii, asciiCount);
    p = PutBigEndian32(p, unicodeLanguage);
    p = PutBigEndian32(p, unicodeCount);
    p = PutBytes(p, unicode, 2 * unicodeCount);
    p = PutBigEndian16(p, scriptCode);
    *p++ = scriptCount;
    p = PutBytes(p, scriptText, kScriptCodeField);
    return uint32_t(p - buffer);
}

// Allocates by size and has SerializeInto fill the block. *outSize is set to 0 first, so it is
// valid on every failure, and a short write frees the block rather than returning it partly
// filled.
uint8_t* TTP_TextDescription::Serialize(uint32_t* outSize)
{
    if (outSize)
        *outSize = 0;
    if (size == 0)
        return nullptr;
    auto* buffer = static_cast<uint8_t*>(std::malloc(size));
    if (!buffer)
        return nullptr;
    const uint32_t written = SerializeInto(buffer);
    if (written != size) {
        std::free(buffer);
        return nullptr;
    }
    if (outSize)
        *outSize = written;
    return buffer;
}

int TTP_TextDescription::WriteToFile(const char* path) { return WriteSerializedToFile(*this, path); }

// Texts longer than the reader accepts are refused here, so that every description this
// module writes can be read back.
int TTP_TextDescription::SetTexts(const char* asciiText, const char* unicodeBytes,
                                  const char* script, uint32_t language, uint16_t code)
{
    Reset();
    // The ASCII count includes the terminating NUL, so 19999 characters is the longest text and a
    // null pointer counts as one byte. "abc" alone gives a = 4 and a size of 4 + 0 + 90 = 94.
    const size_t a = (asciiText ? std::strlen(asciiText) : 0) + 1;
    const size_t unicodeBytesLength = unicodeBytes ? std::strlen(unicodeBytes) : 0;
    // The count is in 2-byte units and an odd last byte is dropped: 5 bytes give u = 2, and 4 are
    // stored.
    const size_t u = unicodeBytesLength / 2;
    const size_t n = script ? std::strlen(script) : 0;
    if (a > kMaxTextBytes || u > kMaxTextBytes || n > kScriptCodeField)
        return 1;
    if (ascii.AssignBytes(asciiText ? asciiText : "", uint32_t(a)) ||
        unicode.AssignBytes(unicodeBytes, uint32_t(u * 2)) || scriptText.Resize(kScriptCodeField)) {
        Reset();
        return 1;
    }
    if (n)
        std::memcpy(scriptText.Data(), script, n);
    asciiCount = uint32_t(a);
    unicodeLanguage = language;
    unicodeCount = uint32_t(u);
    scriptCode = code;
    // The cast loses nothing, since n has been held to 67 above.
    scriptCount = uint8_t(n);
    typeSignature = kDesc;
    reserved = 0;
    size = asciiCount + 2 * unicodeCount + kFixedBytes;
    return 0;
}

// The copy keeps the ScriptCode count of the original: the 67-byte field is padding beyond it.
int TTP_TextDescription::CopyTo(TTP_TextDescription& other) const
{
    if (&other == this)
        return 0;
    other.Reset();
    if (ascii.CopyTo(other.ascii) || unicode.CopyTo(other.unicode) ||
        scriptText.CopyTo(other.scriptText)) {
        other.Reset();
        return 1;
    }
    // The counts come from the buffers actually copied, so they cannot claim more text than the
    // copy holds. The size is taken over as it is, and SerializeInto checks that the two agree.
    other.asciiCount = other.ascii.Length();
    other.unicodeLanguage = unicodeLanguage;
    other.unicodeCount = other.unicode.Length() / 2;
    other.scriptCode = scriptCode;
    other.scriptCount = scriptCount <= other.scriptText.Length() ? scriptCount : 0;
    other.typeSignature = typeSignature;
    other.reserved = 0;
    other.size = size;
    return 0;
}

// ---- 'mluc' ----

TTP_MLUC::~TTP_MLUC() { Reset(); }

// Frees the strings before the array that points to them, and needs recordCount still set to find
// them. It also copes with a half-built object: the arrays come from calloc, so strings not yet
// read are null and free ignores them.
void TTP_MLUC::Reset()
{
    if (strings) {
        for (uint32_t i = 0; i < recordCount; ++i)
            std::free(strings[i]);
    }
    std::free(strings);
    std::free(records);
    strings = nullptr;
    records = nullptr;
    recordCount = 0;
    recordSize = 0;
    typeSignature = 0;
    reserved = 0;
    size = 0;
}

uint32_t TTP_MLUC::Read(const uint8_t* data, int fd, uint32_t tagSize)
{
    Reset();
    TagReader r(data, fd, tagSize);
    uint32_t sig, res, n, recSize;
    if (!r.U32(sig) || sig != kMluc || !r.U32(res) || !r.U32(n) || !r.U32(recSize))
        return 0;
    // A tag without records is valid. It returns the 16 header bytes, since 0 would tell the
    // caller that the read failed, and the record size is kept without a check because no record
    // depends on it.
    if (n == 0) {
        typeSignature = sig;
        reserved = res;
        recordSize = recSize;
        size = 16;
        return size;
    }
    // The count is limited before the arrays are allocated, and the product is taken in 64 bits so
    // that it cannot wrap.
    if (recSize != kRecordSize || n > kMaxRecords || !r.Fits(uint64_t(n) * kRecordSize))
        return 0;
    auto* recs = static_cast<MlucRecord*>(std::calloc(n, sizeof(MlucRecord)));
    auto** strs = static_cast<uint8_t**>(std::calloc(n, sizeof(uint8_t*)));
    // From here on the object owns what it has allocated, and Reset frees it on every failure.
    records = recs;
    strings = strs;
    recordCount = n;
    if (!recs || !strs) {
        Reset();
        return 0;
    }
    // The whole record table is read before any string, because reading a string moves the reader
    // to that string's offset.
    for (uint32_t i = 0; i < n; ++i) {
        if (!r.U16(recs[i].languageCode) || !r.U16(recs[i].countryCode) || !r.U32(recs[i].length) ||
            !r.U32(recs[i].offset)) {
            Reset();
            return 0;
        }
    }
    // The size adds up the header, the records and each string's length, even where records share
    // the same bytes. Two records pointing at one 10-byte string give 16 + 24 + 20 = 60. The
    // limits keep the sum near 2 million, well inside 32 bits.
    uint32_t total = 16 + kRecordSize * n;
    for (uint32_t i = 0; i < n; ++i) {
        const MlucRecord& rec = recs[i];
        // The string must lie inside the tag: its offset is taken from the profile.
        if (rec.length > kMaxTextBytes || uint64_t(rec.offset) + rec.length > tagSize) {
            Reset();
            return 0;
        }
        // An empty string still gets one byte, because malloc(0) may return null and that would be
        // taken for a failed allocation.
        strs[i] = static_cast<uint8_t*>(std::malloc(rec.length ? rec.length : 1));
        if (!strs[i] || !r.SeekTo(rec.offset) || !r.Bytes(strs[i], rec.length)) {
            Reset();
            return 0;
        }
        total += rec.length;
    }
    typeSignature = sig;
    reserved = res;
    recordSize = recSize;
    size = total;
    return size;
}

int TTP_MLUC::WriteToFile(const char*) { return 0; }

uint8_t* TTP_MLUC::Serialize(uint32_t* outSize)
{
    if (outSize)
        *outSize = 0;
    return nullptr;
}

int TTP_MLUC::CopyTo(TTP_MLUC& other) const
{
    if (&other == this)
        return 0;
    // The copy is deep, each string getting its own block, so either object can be destroyed
    // first. As in Read, recordCount is set before the allocations are checked, which lets Reset
    // free whatever part was built.
    other.Reset();
    if (recordCount) {
        if (!records || !strings)
            return 1;
        other.records = static_cast<MlucRecord*>(std::calloc(recordCount, sizeof(MlucRecord)));
        other.strings = static_cast<uint8_t**>(std::calloc(recordCount, sizeof(uint8_t*)));
        other.recordCount = recordCount;
        if (!other.records || !other.strings) {
            other.Reset();
            return 1;
        }
        std::memcpy(other.records, records, recordCount * sizeof(MlucRecord));
        for (uint32_t i = 0; i < recordCount; ++i) {
            const uint32_t n = records[i].length;
            other.strings[i] = static_cast<uint8_t*>(std::malloc(n ? n : 1));
            if (!other.strings[i] || !strings[i]) {
                other.Reset();
                return 1;
            }
            std::memcpy(other.strings[i], strings[i], n);
        }
    }
    other.recordSize = recordSize;
    other.typeSignature = typeSignature;
    other.reserved = reserved;
    other.size = size;
    return 0;
}

// ---- the description holder ----

void TTP_DescHolder::Clear()
{
    delete description;
    delete mluc;
    description = nullptr;
    mluc = nullptr;
}

// Looks at the signature first, then passes the same start and size to the matching reader, which
// checks the signature again. A reader that fails is deleted at once, so a held object is one that
// was read in full. An unknown type, a failed allocation and a failed read all return 0 with
// nothing held.
uint32_t TTP_DescHolder::Read(const uint8_t* data, int fd, uint32_t tagSize)
{
    Clear();
    const uint32_t type = PeekTypeSignature(data, fd, tagSize);
    uint32_t got = 0;
    if (type == kDesc) {
        description = new (std::nothrow) TTP_TextDescription;
        if (description && (got = description->Read(data, fd, tagSize)) == 0) {
            delete description;
            description = nullptr;
        }
    } else if (type == kMluc) {
        mluc = new (std::nothrow) TTP_MLUC;
        if (mluc && (got = mluc->Read(data, fd, tagSize)) == 0) {
            delete mluc;
            mluc = nullptr;
        }
    }
    if (!description && !mluc)
        return 0;
    return got;
}

int TTP_DescHolder::SetTexts(const char* ascii, const char* unicodeBytes, const char* script,
                             uint32_t language, uint16_t code)
{
    Clear();
    description = new (std::nothrow) TTP_TextDescription;
    if (!description || description->SetTexts(ascii, unicodeBytes, script, language, code)) {
        Clear();
        return 1;
    }
    return 0;
}

int TTP_DescHolder::CopyTo(TTP_DescHolder& other) const
{
    if (&other == this)
        return 0;
    other.Clear();
    if (description) {
        other.description = new (std::nothrow) TTP_TextDescription;
        if (!other.description || description->CopyTo(*other.description)) {
            other.Clear();
            return 1;
        }
        return 0;
    }
    if (mluc) {
        other.mluc = new (std::nothrow) TTP_MLUC;
        if (!other.mluc || mluc->CopyTo(*other.mluc)) {
            other.Clear();
            return 1;
        }
        return 0;
    }
    // An empty source counts as a failure, and by now the target has been cleared as well.
    return 1;
}

uint32_t TTP_DescHolder::GetTypeSignature() const
{
    if (description)
        return description->GetTypeSignature();
    if (mluc)
        return mluc->GetTypeSignature();
    return 0;
}

uint8_t* TTP_DescHolder::Serialize(uint32_t* outSize)
{
    if (description)
        return description->Serialize(outSize);
    if (outSize)
        *outSize = 0;
    return nullptr;
}

uint32_t TTP_DescHolder::SerializeInto(uint8_t* buffer) const
{
    return description ? description->SerializeInto(buffer) : 0;
}

// ---- 'text' ----

uint32_t TTP_Text::Read(const uint8_t* data, int fd, uint32_t tagSize)
{
    text.Resize(0);
    typeSignature = reserved = size = 0;
    TagReader r(data, fd, tagSize);
    uint32_t sig, res;
    if (!r.U32(sig) || sig != kText || !r.U32(res))
        return 0;
    // The text takes up all of the tag after its 8-byte header: a 12-byte tag holds 4 bytes. The
    // subtraction relies on the two reads above having failed for a tag shorter than 8.
    const uint32_t n = tagSize - 8;
    if (n > kMaxTextBytes)
        return 0;
    if (n && (text.Resize(n) || !r.Bytes(text.Data(), n))) {
        text.Resize(0);
        return 0;
    }
    typeSignature = sig;
    reserved = res;
    size = tagSize;
    return size;
}

int TTP_Text::SetText(const char* s)
{
    const size_t n = (s ? std::strlen(s) : 0) + 1;
    // Cleared before the new text is tried, so that after a failure Serialize finds size 0 and
    // returns null. On success "abc" gives n = 4 and a size of 12.
    typeSignature = size = reserved = 0;
    if (n > kMaxTextBytes || text.AssignBytes(s ? s : "", uint32_t(n))) {
        text.Resize(0);
        return 1;
    }
    typeSignature = kText;
    size = uint32_t(n) + 8;
    return 0;
}

uint8_t* TTP_Text::Serialize(uint32_t* outSize)
{
    if (outSize)
        *outSize = 0;
    // The block is allocated by size but filled by the length of the text, so the two must agree
    // before anything is written.
    if (size == 0 || size != text.Length() + 8)
        return nullptr;
    auto* buffer = static_cast<uint8_t*>(std::malloc(size));
    if (!buffer)
        return nullptr;
    uint8_t* p = buffer + WriteTypeHeader(buffer);
    PutBytes(p, text, text.Length());
    if (outSize)
        *outSize = size;
    return buffer;
}

int TTP_Text::WriteToFile(const char* path)
{
    const uint32_t n = text.Length();
    auto* buffer = static_cast<uint8_t*>(std::malloc(size_t(n) + 8));
    if (!buffer)
        return 1;
    uint8_t* p = buffer + WriteTypeHeader(buffer);
    PutBytes(p, text, n);
    // The last byte in the file is forced to NUL, since a text read from a profile may lack one.
    // Only the temporary copy changes, and a text without a NUL loses its last character there,
    // whereas Serialize writes the bytes as stored.
    if (n)
        p[n - 1] = 0;
    const int result = WriteBlockToFile(path, buffer, n + 8);
    std::free(buffer);
    return result;
}

int TTP_Text::CopyTo(TTP_Text& other) const
{
    if (&other == this)
        return 0;
    if (text.CopyTo(other.text)) {
        other.text.Resize(0);
        other.typeSignature = other.size = 0;
        return 1;
    }
    other.typeSignature = typeSignature;
    other.reserved = reserved;
    other.size = size;
    return 0;
}

// ---- 'pseq' ----

uint32_t ProfileSeqRecord::Read(const uint8_t* data, int fd, uint32_t available)
{
    manufacturerDescription.Clear();
    modelDescription.Clear();
    TagReader r(data, fd, available);
    if (!r.U32(deviceManufacturer) || !r.U32(deviceModel) || !r.U64(deviceAttributes) ||
        !r.U32(technology))
        return 0;
    // A description that fails counts no bytes; one that claims more bytes than the sequence
    // holds leaves no place for what follows, and the record is damaged.
    for (TTP_DescHolder* holder : {&manufacturerDescription, &modelDescription}) {
        // Each holder parses with a reader of its own, so r has to be moved past the description
        // by the size returned. A size of 0 leaves r where it was, and the second holder then
        // tries the same bytes.
        const uint32_t at = r.Position();
        const uint32_t got = holder->Read(r.Here(), r.Descriptor(), r.Remaining());
        if (got > available - at || !r.SeekTo(at + got))
            return 0;
    }
    // The position counts from the record's start and is at least 20 here, so a good record never
    // returns the 0 that means failure.
    return r.Position();
}

// Must match SerializeInto byte for byte, since TTP_ProfileSeq::Serialize allocates from this sum.
// The fixed part is 4 + 4 + 8 + 4 = 20 bytes, and a record without descriptions takes 20 + 90 + 90
// = 200.
uint32_t ProfileSeqRecord::GetSerializedSize() const
{
    uint32_t n = 20;
    for (const TTP_DescHolder* holder : {&manufacturerDescription, &modelDescription})
        n += holder->GetDescription() ? holder->GetSerializedSize() : kEmptyDescriptionBytes;
    return n;
}

uint32_t ProfileSeqRecord::SerializeInto(uint8_t* out) const
{
    uint8_t* p = PutBigEndian32(out, deviceManufacturer);
    p = PutBigEndian32(p, deviceModel);
    // The 64-bit attributes go out as two halves, high half first, which makes the whole value
    // big-endian.
    p = PutBigEndian32(p, uint32_t(deviceAttributes >> 32));
    p = PutBigEndian32(p, uint32_t(deviceAttributes));
    p = PutBigEndian32(p, technology);
    for (const TTP_DescHolder* holder : {&manufacturerDescription, &modelDescription})
        p += holder->GetDescription() ? holder->SerializeInto(p) : WriteEmptyDescription(p);
    return uint32_t(p - out);
}

// Deleting the array runs each record's destructor, and through it the holders' Clear, which frees
// the descriptions.
TTP_ProfileSeq::~TTP_ProfileSeq() { delete[] records; }

void TTP_ProfileSeq::Reset()
{
    delete[] records;
    records = nullptr;
    count = 0;
    typeSignature = reserved = size = 0;
}

uint32_t TTP_ProfileSeq::Read(const uint8_t* data, int fd, uint32_t tagSize)
{
    Reset();
    TagReader r(data, fd, tagSize);
    uint32_t sig, res, n;
    if (!r.U32(sig) || sig != kPseq || !r.U32(res) || !r.U32(n))
        return 0;
    if (n > kMaxRecords)
        return 0;
    ProfileSeqRecord* recs = nullptr;
    if (n) {
        recs = new (std::nothrow) ProfileSeqRecord[n];
        if (!recs)
            return 0;
    }
    // Records have no length of their own, so each starts where the one before it ended and a
    // single bad record fails the whole tag. The array stays local until all have passed, which
    // leaves the object empty on failure.
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = r.Position();
        const uint32_t got = recs[i].Read(r.Here(), r.Descriptor(), r.Remaining());
        if (got == 0 || !r.SeekTo(at + got)) {
            delete[] recs;
            return 0;
        }
    }
    records = recs;
    count = n;
    typeSignature = sig;
    reserved = res;
    // This is the number of bytes consumed. Serialize uses it only to tell whether a read
    // succeeded, because a description that could not be read takes no bytes here but 90 when
    // written.
    size = r.Position();
    return size;
}

int TTP_ProfileSeq::WriteToFile(const char*) { return 0; }

uint8_t* TTP_ProfileSeq::Serialize(uint32_t* outSize)
{
    if (outSize)
        *outSize = 0;
    if (size == 0 || typeSignature != kPseq)
        return nullptr;
    // Starts with the 8-byte type header and the 4-byte count. The sum is kept in 64 bits so that
    // the check below sees the true total before it is narrowed. Three records without
    // descriptions give 12 + 3 x 200 = 612.
    uint64_t bytes = 12;
    for (uint32_t i = 0; i < count; ++i) {
        if (records[i].manufacturerDescription.GetMluc() || records[i].modelDescription.GetMluc())
            return nullptr;
        bytes += records[i].GetSerializedSize();
    }
    if (bytes > UINT32_MAX)
        return nullptr;
    auto* buffer = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
    if (!buffer)
        return nullptr;
    uint8_t* p = buffer + WriteTypeHeader(buffer);
    p = PutBigEndian32(p, count);
    for (uint32_t i = 0; i < count; ++i)
        p += records[i].SerializeInto(p);
    if (outSize)
        *outSize = uint32_t(p - buffer);
    return buffer;
}
