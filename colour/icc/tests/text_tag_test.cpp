// ByteString and the text tag types: 'desc', 'mluc', the description holder, 'text' and 'pseq'.
// Reading from memory and from a descriptor, the limits, damaged tags refused without reading
// past them, and write-then-read round trips.
#include "byte_string.h"
#include "tag_bytes.h"
#include "text_tags.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tag_bytes::Bytes;
using tag_bytes::Exact;
using tag_bytes::Owned;
using tag_bytes::Prefix;
using tag_bytes::TagFile;

// Runs Serialize and hands the buffer and its length to Owned, so that tags can be compared as
// byte vectors. A tag with nothing to write comes back as an empty vector, which several tests
// rely on.
std::vector<uint8_t> Serialised(TTP_Base& tag)
{
    uint32_t n = 0;
    uint8_t* p = tag.Serialize(&n);
    return Owned(p, n);
}

// A 'desc' tag: ASCII with its NUL, Unicode units, ScriptCode text; scriptField is how many of
// the 67 ScriptCode bytes the tag really holds.
Bytes Desc(const std::string& ascii, const std::u16string& unicode, const std::string& script,
           size_t scriptField = 67)
{
    // The layout is 12 bytes of header and ASCII count, the ASCII text with its NUL, 8 bytes of
    // language and Unicode count, two bytes per unit, then 3 bytes and the ScriptCode field. With
    // the full 67-byte field the size is 90 + ASCII count + 2 * units: "abc" alone gives 90 + 4 =
    // 94.
    Bytes t;
    t.sig("desc").u32(0).u32(uint32_t(ascii.size() + 1)).text(ascii, ascii.size() + 1);
    t.u32(0x656E5553).u32(uint32_t(unicode.size()));
    for (char16_t c : unicode)
        t.u16(c);
    // The count byte comes from the script text, not from scriptField, so a smaller field makes a
    // tag that claims more text than it holds.
    t.u16(7).u8(uint32_t(script.size())).text(script, scriptField);
    return t;
}

struct MlucString {
    uint16_t language, country;
    std::u16string text;
};

// Builds an 'mluc' tag: a 16-byte header, 12 bytes per record, then the strings as big-endian
// units in record order. recordSize changes just the header field; the records written stay 12
// bytes long, so another value makes a tag to be refused.
Bytes Mluc(const std::vector<MlucString>& records, uint32_t recordSize = 12)
{
    Bytes t;
    t.sig("mluc").u32(0).u32(uint32_t(records.size())).u32(recordSize);
    // Offsets count from the start of the tag. With two records the first string is at 16 + 24 =
    // 40, and a five-unit string there puts the next one at 50.
    uint32_t offset = 16 + 12 * uint32_t(records.size());
    for (const auto& r : records) {
        t.u16(r.language).u16(r.country).u32(uint32_t(r.text.size() * 2)).u32(offset);
        offset += uint32_t(r.text.size() * 2);
    }
    for (const auto& r : records)
        for (char16_t c : r.text)
            t.u16(c);
    return t;
}

TEST(ByteString, ResizeAssignCopyAndBounds)
{
    ByteString s;
    EXPECT_EQ(s.Data(), nullptr);
    EXPECT_EQ(s.GetAt(0), '\0');
    ASSERT_EQ(s.Assign("abcdef"), 0);
    EXPECT_EQ(s.Length(), 6u);
    EXPECT_STREQ(s.Data(), "abcdef");
    ASSERT_EQ(s.Resize(3), 0);  // keeps the leading bytes, ends with a NUL
    EXPECT_STREQ(s.Data(), "abc");
    ASSERT_EQ(s.Resize(5), 0);
    // Six bytes are compared: the three letters kept, the two zeros that growing added, and the
    // terminator behind them.
    EXPECT_EQ(std::memcmp(s.Data(), "abc\0\0", 6), 0);
    s.SetAt(4, 'x');
    s.SetAt(5, 'y');  // beyond the length: ignored
    EXPECT_EQ(s.GetAt(4), 'x');
    EXPECT_EQ(s.GetAt(5), '\0');
    // GetAt answers NUL for an index beyond the length whatever is stored there, so the terminator
    // is also checked in the buffer itself.
    EXPECT_EQ(s.Data()[5], '\0');
    ByteString copy;
    ASSERT_EQ(s.CopyTo(copy), 0);
    EXPECT_EQ(copy.Length(), 5u);
    EXPECT_EQ(std::memcmp(copy.Data(), s.Data(), 6), 0);
    // A null source gives an empty string that still has a buffer with a NUL in it. Resize(0)
    // further down is what brings Data() back to null.
    ASSERT_EQ(s.Assign(nullptr), 0);
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_STREQ(s.Data(), "");
    ASSERT_EQ(s.Resize(0), 0);
    EXPECT_EQ(s.Data(), nullptr);
}

TEST(DescTag, ReadLayoutAndLimits)
{
    Bytes bigScript = Desc("abc", u"", std::string(67, 's'));
    // The index adds up the parts before the count: 12 of header, 4 of "abc" with its NUL, 8 of
    // language and Unicode count, 2 of ScriptCode code. 68 is one more than the field can hold.
    bigScript.b[12 + 4 + 8 + 2] = 68;  // the ScriptCode count byte
    Bytes hugeAscii = Desc("abc", u"", "");
    // Bytes 8 to 11 are the big-endian ASCII count.
    hugeAscii.b[8] = 0;
    hugeAscii.b[9] = 0;
    hugeAscii.b[10] = 0x4E;
    hugeAscii.b[11] = 0x21;  // 20001
    Bytes asciiBeyond = Desc("abc", u"", "");
    // A count of 200 is below the ASCII limit but more than the 94 bytes of this tag, so it tests
    // the check against the tag size rather than the limit.
    asciiBeyond.b[11] = 200;
    Bytes unicodeHuge = Desc("abc", u"x", "");
    unicodeHuge.b[16 + 4 + 1] = 0x4E;
    unicodeHuge.b[16 + 4 + 2] = 0x21;
    unicodeHuge.b[16 + 4 + 3] = 0;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t result;
    } cases[] = {
        {"three letters", Desc("abc", u"", "").b, 94},
        {"all three texts", Desc("Name", u"Nom", "Mac").b, 5 + 6 + 90},
        {"ScriptCode count 67", Desc("abc", u"", std::string(67, 's')).b, 94},
        {"ScriptCode count 68", bigScript.b, 0},
        {"ASCII count 20001", hugeAscii.b, 0},
        {"ASCII beyond the tag", asciiBeyond.b, 0},
        {"Unicode count 20001", unicodeHuge.b, 0},
        {"wrong type", Bytes().sig("text").u32(0).text("abc", 90).b, 0},
        {"header only", Bytes().sig("desc").u32(0).b, 0},
    };
    // Each case is read twice, from memory with -1 as the descriptor and from a descriptor with a
    // null pointer. Both ways must agree on the result, since callers may use either.
    for (const auto& c : cases) {
        Exact tag(c.bytes);
        TTP_TextDescription d;
        EXPECT_EQ(d.Read(tag.data(), -1, tag.size()), c.result) << c.what;
        TagFile file(c.bytes);
        TTP_TextDescription f;
        EXPECT_EQ(f.Read(nullptr, file.fd(), uint32_t(c.bytes.size())), c.result) << c.what;
        if (c.result) {
            EXPECT_EQ(f.GetAsciiCount(), d.GetAsciiCount()) << c.what;
            // Comparing the serialised forms covers the fields that have no check of their own
            // here.
            EXPECT_EQ(Serialised(f), Serialised(d)) << c.what;
            // The tag starts 37 bytes into the file, so a successful read must begin at the
            // descriptor's current position and stop exactly at the end of the tag.
            EXPECT_EQ(file.Position(), 37u + c.bytes.size()) << c.what;
        }
    }

    TTP_TextDescription d;
    const auto t = Desc("Name", u"Nom", "Mac");
    ASSERT_EQ(d.Read(t.data(), -1, t.size()), 101u);
    EXPECT_STREQ(d.GetAscii().Data(), "Name");
    EXPECT_EQ(d.GetAsciiCount(), 5u);
    EXPECT_EQ(d.GetUnicodeLanguage(), 0x656E5553u);
    EXPECT_EQ(d.GetUnicodeCount(), 3u);
    // The Unicode text is kept in the byte order of the tag, high byte first, and not converted to
    // native units.
    EXPECT_EQ(std::memcmp(d.GetUnicode().Data(), "\0N\0o\0m", 6), 0);
    EXPECT_EQ(d.GetScriptCode(), 7);
    EXPECT_EQ(d.GetScriptCount(), 3);
    EXPECT_STREQ(d.GetScriptText().Data(), "Mac");
    // The stored ScriptCode text spans the whole 67-byte field, while GetScriptCount tells how
    // many of those bytes are in use, here 3.
    EXPECT_EQ(d.GetScriptText().Length(), 67u);
}

// Tags in circulation end right after the ScriptCode bytes in use, or before the Unicode part.
// What the tag does not hold is not read: those parts are taken as absent.
TEST(DescTag, ShortTagsKeepTheirAsciiText)
{
    // The last two fields are the counts expected after the read. A part is dropped whole when its
    // text is incomplete: "Macintosh" with 4 of its 9 bytes present counts as 0, not 4. The whole
    // "abc"/"xy" tag has 98 bytes; taking off 70 removes the ScriptCode part exactly, and taking
    // off 72 also cuts one of the two Unicode units.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t unicode;
        uint8_t script;
    } cases[] = {
        {"ScriptCode field cut after its text", Desc("Lstar", u"Lstar", "Lstar", 5).b, 5, 5},
        {"ScriptCode text cut", Desc("abc", u"", "Macintosh", 4).b, 0, 0},
        {"no ScriptCode part", Prefix(Desc("abc", u"xy", ""), 94 + 4 - 70), 2, 0},
        {"Unicode text cut", Prefix(Desc("abc", u"xy", ""), 94 + 4 - 72), 0, 0},
        {"ASCII only", Prefix(Desc("abc", u"", ""), 16), 0, 0},
    };
    for (const auto& c : cases) {
        Exact tag(c.bytes);
        TTP_TextDescription d;
        ASSERT_NE(d.Read(tag.data(), -1, tag.size()), 0u) << c.what;
        EXPECT_EQ(d.GetUnicodeCount(), c.unicode) << c.what;
        EXPECT_EQ(d.GetScriptCount(), c.script) << c.what;
        // GetSize is the size of the tag as it would be written, with the full 67-byte field, and
        // not the size that was read. "Lstar" three times gives 6 + 10 + 90 = 106, although its
        // input was shorter.
        EXPECT_EQ(d.GetSize(), d.GetAsciiCount() + 2 * d.GetUnicodeCount() + 90) << c.what;
        // What it writes is a whole tag that reads back the same.
        const auto out = Serialised(d);
        ASSERT_EQ(out.size(), d.GetSize()) << c.what;
        TTP_TextDescription back;
        EXPECT_EQ(back.Read(out.data(), -1, uint32_t(out.size())), out.size()) << c.what;
        EXPECT_EQ(Serialised(back), out) << c.what;
    }
}

TEST(DescTag, SetTextsSerializeCopyRoundTrip)
{
    TTP_TextDescription d;
    ASSERT_EQ(d.SetTexts("Printer RGB", "\x01\x02\x03\x04\x05", "Mac text", 0x656E0000, 3), 0);
    // Eleven characters and the NUL, which the ASCII count includes.
    EXPECT_EQ(d.GetAsciiCount(), 12u);
    EXPECT_EQ(d.GetUnicodeCount(), 2u);  // five bytes give two units
    EXPECT_EQ(d.GetScriptCount(), 8);
    EXPECT_EQ(d.GetSize(), 12u + 4 + 90);
    const auto bytes = Serialised(d);
    ASSERT_EQ(bytes.size(), 106u);
    // The filler is neither zero nor text, so a byte that SerializeInto leaves unwritten, for
    // example in the padding of the ScriptCode field, shows up as a difference.
    std::vector<uint8_t> into(106, 0xEE);
    EXPECT_EQ(d.SerializeInto(into.data()), 106u);
    EXPECT_EQ(into, bytes);

    TTP_TextDescription back;
    ASSERT_EQ(back.Read(bytes.data(), -1, 106), 106u);
    EXPECT_STREQ(back.GetAscii().Data(), "Printer RGB");
    EXPECT_EQ(back.GetUnicodeLanguage(), 0x656E0000u);
    EXPECT_EQ(back.GetScriptCode(), 3);
    EXPECT_STREQ(back.GetScriptText().Data(), "Mac text");

    TTP_TextDescription copy;
    ASSERT_EQ(back.CopyTo(copy), 0);
    EXPECT_EQ(Serialised(copy), bytes);  // the copy keeps every count, ScriptCode's included

    const std::string path = ::testing::TempDir() + "desc_tag.bin";
    ASSERT_EQ(copy.WriteToFile(path.c_str()), 0);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The buffer is larger than the 106 bytes expected, so surplus bytes in the file would be seen
    // too.
    std::vector<uint8_t> disk(200);
    disk.resize(std::fread(disk.data(), 1, disk.size(), f));
    std::fclose(f);
    std::remove(path.c_str());
    EXPECT_EQ(disk, bytes);

    TTP_TextDescription refused;
    // 68 characters do not fit the 67-byte ScriptCode field. The call returns 1 and leaves the
    // object without content, so nothing is serialised, not even the ASCII text that would have
    // fitted.
    EXPECT_EQ(refused.SetTexts("a", "", std::string(68, 'm').c_str(), 0, 0), 1);
    EXPECT_EQ(Serialised(refused).size(), 0u);
    TTP_TextDescription empty;
    EXPECT_EQ(empty.SerializeInto(into.data()), 0u);
}

TEST(MlucTag, ReadLimits)
{
    // One record more than the reader accepts; the vector after it holds 100, the highest count
    // that passes.
    std::vector<MlucString> many(101, MlucString{0x656E, 0x5553, u"x"});
    std::vector<MlucString> fifty(100, MlucString{0x656E, 0x5553, u"x"});
    Bytes beyond = Mluc({{0x656E, 0x5553, u"abc"}});
    // Inside a record the language, country and length take 8 bytes and the offset the next 4, so
    // this is the offset's low byte. The tag has 16 + 12 + 6 = 34 bytes, and 40 lies behind its
    // end.
    beyond.b[16 + 11] = 40;  // the string's offset, past the tag
    Bytes longString = Mluc({{0x656E, 0x5553, u"abc"}, {0x6465, 0x4445, u"d"}});
    longString.b[16 + 12 + 5] = 0x4E;  // second string 0x4E2x bytes > 20000
    longString.b[16 + 12 + 6] = 0x21;
    Bytes recordsBeyond = Mluc({{0x656E, 0x5553, u"abc"}});
    // Three records would need 16 + 36 = 52 bytes, more than the 34 there are.
    recordsBeyond.b[11] = 3;  // three records in a one-record tag
    Bytes wrapping = Mluc({{0x656E, 0x5553, u"abc"}});
    // The string is 6 bytes long, so offset + length in 32 bits would come to 5 and look as if it
    // were inside the tag. The check must not depend on that sum.
    for (int i = 0; i < 4; ++i)
        wrapping.b[16 + 8 + i] = 0xFF;  // offset 0xFFFFFFFF: offset + length wraps
    // For a tag that is accepted the result is the end of its last string: two records with
    // ten-byte strings give 16 + 24 + 20 = 60.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t result;
    } cases[] = {
        {"no records", Mluc({}).b, 16},
        {"two records", Mluc({{0x656E, 0x5553, u"Hello"}, {0x6672, 0x4652, u"Salut"}}).b, 16 + 24 + 20},
        {"100 records", Mluc(fifty).b, 16 + 1200 + 200},
        {"101 records", Mluc(many).b, 0},
        {"record size 16", Mluc({{0x656E, 0x5553, u"x"}}, 16).b, 0},
        {"string beyond the tag", beyond.b, 0},
        {"string of 20001 bytes or more", longString.b, 0},
        {"records beyond the tag", recordsBeyond.b, 0},
        {"offset that wraps", wrapping.b, 0},
        {"truncated header", Bytes().sig("mluc").u32(0).u32(1).b, 0},
    };
    for (const auto& c : cases) {
        Exact tag(c.bytes);
        TTP_MLUC m;
        EXPECT_EQ(m.Read(tag.data(), -1, tag.size()), c.result) << c.what;
        TagFile file(c.bytes);
        TTP_MLUC f;
        EXPECT_EQ(f.Read(nullptr, file.fd(), uint32_t(c.bytes.size())), c.result) << c.what;
        // A refused tag must leave the object empty, with no record count or type signature from
        // the part that was already parsed.
        if (!c.result) {
            EXPECT_EQ(m.GetRecordCount(), 0u) << c.what;
            EXPECT_EQ(m.GetTypeSignature(), 0u) << c.what;
        }
    }
}

TEST(MlucTag, RecordsStringsAndCopy)
{
    const auto t = Mluc({{0x656E, 0x5553, u"Hello"}, {0x6672, 0x4652, u"Salut!"}});
    TagFile file(t.b);
    TTP_MLUC m;
    ASSERT_EQ(m.Read(nullptr, file.fd(), t.size()), 16u + 24 + 22);
    ASSERT_EQ(m.GetRecordCount(), 2u);
    EXPECT_EQ(m.GetRecord(1)->languageCode, 0x6672);
    EXPECT_EQ(m.GetRecord(1)->countryCode, 0x4652);
    EXPECT_EQ(m.GetRecord(1)->length, 12u);
    // As with 'desc', the string is the tag's big-endian bytes, and the record's length counts
    // bytes: six units are 12.
    EXPECT_EQ(std::memcmp(m.GetString(1), "\0S\0a\0l\0u\0t\0!", 12), 0);
    EXPECT_EQ(m.GetRecord(2), nullptr);
    EXPECT_EQ(m.GetString(2), nullptr);

    TTP_MLUC copy;
    ASSERT_EQ(m.CopyTo(copy), 0);
    ASSERT_EQ(copy.GetRecordCount(), 2u);
    EXPECT_EQ(std::memcmp(copy.GetString(0), m.GetString(0), 10), 0);
    // The copy has string storage of its own, so it does not point into the source object.
    EXPECT_NE(copy.GetString(0), m.GetString(0));
    EXPECT_EQ(copy.GetTypeSignature(), IccSignature("mluc"));
    // Starts at a value other than 0 to show that Serialize sets the count even when it returns
    // null.
    uint32_t n = 9;
    EXPECT_EQ(copy.Serialize(&n), nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(DescHolder, ReadsEitherTypeCopiesAndSerialises)
{
    const auto desc = Desc("abc", u"", "");
    const auto mluc = Mluc({{0x656E, 0x5553, u"Hi"}});
    TTP_DescHolder h;
    ASSERT_EQ(h.Read(desc.data(), -1, desc.size()), 94u);
    EXPECT_EQ(h.GetTypeSignature(), IccSignature("desc"));
    uint32_t n = 0;
    uint8_t* p = h.Serialize(&n);
    EXPECT_EQ(Owned(p, n), desc.b);

    TagFile file(mluc.b);
    // The holder is reused on purpose: a second read replaces the 'desc' content, after which
    // GetDescription has nothing to give.
    ASSERT_EQ(h.Read(nullptr, file.fd(), mluc.size()), 16u + 12 + 4);
    EXPECT_EQ(h.GetTypeSignature(), IccSignature("mluc"));
    EXPECT_EQ(h.GetDescription(), nullptr);
    // Eight bytes are enough because nothing may be written for an 'mluc' description.
    uint8_t buffer[8];
    EXPECT_EQ(h.SerializeInto(buffer), 0u);
    TTP_DescHolder copy;
    ASSERT_EQ(h.CopyTo(copy), 0);
    EXPECT_EQ(copy.GetTypeSignature(), IccSignature("mluc"));

    const auto text = Bytes().sig("text").u32(0).text("abc", 4);
    // A type the holder does not take counts as a failed read, and the earlier 'mluc' content is
    // gone afterwards.
    EXPECT_EQ(h.Read(text.data(), -1, text.size()), 0u);
    EXPECT_EQ(h.GetTypeSignature(), 0u);
    // The target still held an 'mluc' from the copy above. Copying from an empty holder fails and
    // also clears the target, so stale content does not survive.
    EXPECT_EQ(h.CopyTo(copy), 1);  // nothing to copy
    EXPECT_EQ(copy.GetTypeSignature(), 0u);

    ASSERT_EQ(h.SetTexts("Made here", "", "", 0, 0), 0);
    // Nine letters and a NUL, plus the 90 fixed bytes of a 'desc' tag.
    EXPECT_EQ(h.GetSerializedSize(), 10u + 90);
}

TEST(TextTag, ReadSetSerializeAndWrite)
{
    // The limit of 20000 applies to the text without its 8-byte header, hence the largest result
    // of 20008. A bare header is a valid empty text, but six bytes are too few for a header.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t result;
    } cases[] = {
        {"copyright", Bytes().sig("text").u32(0).text("no copyright, use freely", 25).b, 33},
        {"no NUL", Bytes().sig("text").u32(0).text("abc", 3).b, 11},
        {"empty", Bytes().sig("text").u32(0).b, 8},
        {"20000 bytes", Bytes().sig("text").u32(0).zeros(20000).b, 20008},
        {"20001 bytes", Bytes().sig("text").u32(0).zeros(20001).b, 0},
        {"short", Bytes().sig("text").u16(0).b, 0},
        {"wrong type", Bytes().sig("desc").u32(0).text("abc", 4).b, 0},
    };
    for (const auto& c : cases) {
        Exact tag(c.bytes);
        TTP_Text t;
        EXPECT_EQ(t.Read(tag.data(), -1, tag.size()), c.result) << c.what;
        TagFile file(c.bytes);
        TTP_Text f;
        EXPECT_EQ(f.Read(nullptr, file.fd(), uint32_t(c.bytes.size())), c.result) << c.what;
        if (c.result) {
            // Serialize gives back the bytes as read and does not add a missing NUL; WriteToFile
            // below behaves differently.
            EXPECT_EQ(Serialised(t), c.bytes) << c.what;
            EXPECT_EQ(Serialised(f), c.bytes) << c.what;
        }
    }
    // A text whose NUL is missing gets one in the file; its C string is terminated anyway.
    const auto noNul = Bytes().sig("text").u32(0).text("abc", 3);
    TTP_Text t;
    ASSERT_EQ(t.Read(noNul.data(), -1, noNul.size()), 11u);
    EXPECT_STREQ(t.GetText().Data(), "abc");
    const std::string path = ::testing::TempDir() + "text_tag.bin";
    ASSERT_EQ(t.WriteToFile(path.c_str()), 0);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> disk(64);
    disk.resize(std::fread(disk.data(), 1, disk.size(), f));
    std::fclose(f);
    std::remove(path.c_str());
    // The file keeps the length of 11. The NUL takes the place of the last text byte, so "abc" is
    // written as "ab" and a NUL.
    EXPECT_EQ(disk, Bytes().sig("text").u32(0).text("ab", 3).b);

    ASSERT_EQ(t.SetText("Copyright nobody"), 0);
    EXPECT_EQ(t.GetSize(), 17u + 8);
    const auto out = Serialised(t);
    TTP_Text back;
    ASSERT_EQ(back.Read(out.data(), -1, uint32_t(out.size())), 25u);
    EXPECT_STREQ(back.GetText().Data(), "Copyright nobody");
    TTP_Text copy;
    ASSERT_EQ(back.CopyTo(copy), 0);
    EXPECT_EQ(Serialised(copy), out);
    // A tag that was never read or set serialises to nothing, unlike the empty text in the table,
    // which gives its 8-byte header.
    TTP_Text none;
    EXPECT_TRUE(Serialised(none).empty());
}

// One 'pseq' record: 20 bytes of fixed fields, in which the attributes are two 32-bit halves with
// the high one first, then the two descriptions back to back with no length in front of them.
Bytes SeqRecord(uint32_t maker, const Bytes& d1, const Bytes& d2)
{
    Bytes r;
    r.u32(maker).u32(0x4D4F444C).u32(1).u32(2).u32(0x6673636E).append(d1.b).append(d2.b);
    return r;
}

Bytes Pseq(const std::vector<Bytes>& records)
{
    Bytes t;
    t.sig("pseq").u32(0).u32(uint32_t(records.size()));
    for (const auto& r : records)
        t.append(r.b);
    return t;
}

TEST(ProfileSeqTag, ReadLimitsAndDamagedRecords)
{
    // The record has 20 + 96 + 98 = 214 bytes, so the one-record tag has 226.
    const Bytes rec = SeqRecord(0x5A4F5220, Desc("Maker", u"", ""), Desc("Model", u"M", "m"));
    std::vector<Bytes> fifty(50, rec), fiftyOne(51, rec);
    Bytes overhang = Pseq({rec});
    // The cut falls in the unused part of the last ScriptCode field. A lone 'desc' tag may end
    // inside that field, but within a sequence the description is refused and the whole read with
    // it.
    overhang.b.resize(overhang.b.size() - 30);  // the last description runs past the tag
    // The prefix of 25 bytes holds the 12-byte header and 13 of the record's 20 fixed bytes.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t result;
    } cases[] = {
        {"none", Pseq({}).b, 12},
        {"one", Pseq({rec}).b, 12 + rec.size()},
        {"50 records", Pseq(fifty).b, 12 + 50 * rec.size()},
        {"51 records", Pseq(fiftyOne).b, 0},
        {"records beyond the tag", Prefix(Pseq({rec}), 25), 0},
        {"description beyond the tag", overhang.b, 0},
        {"wrong type", Bytes().sig("desc").u32(0).u32(0).b, 0},
    };
    for (const auto& c : cases) {
        Exact tag(c.bytes);
        TTP_ProfileSeq s;
        EXPECT_EQ(s.Read(tag.data(), -1, tag.size()), c.result) << c.what;
        TagFile file(c.bytes);
        TTP_ProfileSeq f;
        EXPECT_EQ(f.Read(nullptr, file.fd(), uint32_t(c.bytes.size())), c.result) << c.what;
        if (c.result) {
            EXPECT_EQ(Serialised(f), c.bytes) << c.what;
        }
    }
}

TEST(ProfileSeqTag, RecordsRoundTripAndDescriptionsThatFail)
{
    // The first record's model description is not a description: it counts no bytes, and what
    // follows is read in its place.
    const Bytes rec1 = SeqRecord(1, Desc("One", u"", ""), Bytes());
    // The 'mluc' description takes 16 + 12 + 6 = 34 bytes. The model description after it is found
    // just when the reader moves on by exactly that many.
    const Bytes rec2 = SeqRecord(2, Mluc({{0x656E, 0x5553, u"Two"}}), Desc("Two model", u"", ""));
    const auto t = Pseq({SeqRecord(1, Desc("One", u"", ""), Desc("One model", u"", "")), rec2});
    TTP_ProfileSeq s;
    ASSERT_EQ(s.Read(t.data(), -1, t.size()), t.size());
    ASSERT_EQ(s.GetCount(), 2u);
    const ProfileSeqRecord* r = s.GetRecord(1);
    EXPECT_EQ(r->deviceManufacturer, 2u);
    EXPECT_EQ(r->deviceModel, 0x4D4F444Cu);
    EXPECT_EQ(r->deviceAttributes, (uint64_t(1) << 32) | 2);
    EXPECT_EQ(r->technology, 0x6673636Eu);
    EXPECT_EQ(r->manufacturerDescription.GetTypeSignature(), IccSignature("mluc"));
    EXPECT_STREQ(r->modelDescription.GetDescription()->GetAscii().Data(), "Two model");
    // An 'mluc' description has no serialised form here: the sequence is not written rather
    // than written with a hole the records after it would be read from.
    EXPECT_TRUE(Serialised(s).empty());

    // A record with a failed description writes an empty one in its place, and reads back.
    const auto u = Pseq({rec1});
    TTP_ProfileSeq one;
    ASSERT_EQ(one.Read(u.data(), -1, u.size()), u.size());
    // Type signature 0 marks the description that failed, while the read as a whole succeeded and
    // used the full size.
    EXPECT_EQ(one.GetRecord(0)->modelDescription.GetTypeSignature(), 0u);
    const auto out = Serialised(one);
    // An empty description is a 'desc' tag with an ASCII count of 0 and no NUL, which is 90 bytes:
    // 126 in, 216 out.
    ASSERT_EQ(out.size(), u.size() + 90);
    TTP_ProfileSeq back;
    ASSERT_EQ(back.Read(out.data(), -1, uint32_t(out.size())), out.size());
    EXPECT_STREQ(back.GetRecord(0)->manufacturerDescription.GetDescription()->GetAscii().Data(), "One");
    EXPECT_EQ(back.GetRecord(0)->modelDescription.GetDescription()->GetAsciiCount(), 0u);
}

} // namespace
