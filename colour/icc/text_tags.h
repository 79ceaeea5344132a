// The text tag types: 'desc' (ASCII, Unicode and ScriptCode descriptions), 'mluc' (localised
// Unicode strings), the holder that reads either, 'text' (plain text, used for 'cprt') and the
// profile sequence 'pseq' whose records carry two descriptions each.
#pragma once

#include "byte_string.h"
#include "tag_base.h"

#include <cstdint>

constexpr uint32_t kMaxTextBytes = 20000;

class TTP_TextDescription final : public TTP_Base {
public:
    static constexpr uint32_t kScriptCodeField = 67;
    // Type header, ASCII count, Unicode language and count, ScriptCode code and count, and the
    // ScriptCode field: a description is its texts plus these bytes.
    static constexpr uint32_t kFixedBytes = 90;

    uint32_t Read(const uint8_t* data, int fd, uint32_t tagSize) override;
    int WriteToFile(const char* path) override;
    uint8_t* Serialize(uint32_t* size) override;

    int SetTexts(const char* ascii, const char* unicodeBytes, const char* scriptText,
                 uint32_t unicodeLanguage, uint16_t scriptCode);
    int CopyTo(TTP_TextDescription& other) const;
    // The serialised bytes into buffer (at least GetSize() bytes). Bytes written, 0 when nothing
    // has been read or set.
    uint32_t SerializeInto(uint8_t* buffer) const;

    uint32_t GetAsciiCount() const { return asciiCount; }
    const ByteString& GetAscii() const { return ascii; }
    uint32_t GetUnicodeLanguage() const { return unicodeLanguage; }
    uint32_t GetUnicodeCount() const { return unicodeCount; }
    // 2 x count bytes, UTF-16 big-endian as in the profile.
    const ByteString& GetUnicode() const { return unicode; }
    uint16_t GetScriptCode() const { return scriptCode; }
    uint8_t GetScriptCount() const { return scriptCount; }
    const ByteString& GetScriptText() const { return scriptText; }

private:
    void Reset();

    uint32_t asciiCount = 0;
    ByteString ascii;
    uint32_t unicodeLanguage = 0;
    uint32_t unicodeCount = 0;
    ByteString unicode;
    uint16_t scriptCode = 0;
    uint8_t scriptCount = 0;
    ByteString scriptText;
};

struct MlucRecord {
    uint16_t languageCode;
    uint16_t countryCode;
    uint32_t length;  // bytes
    uint32_t offset;  // from the tag's start
};

class TTP_MLUC final : public TTP_Base {
public:
    static constexpr uint32_t kRecordSize = 12;
    static constexpr uint32_t kMaxRecords = 100;

    TTP_MLUC() = default;
    ~TTP_MLUC() override;

    uint32_t Read(const uint8_t* data, int fd, uint32_t tagSize) override;
    // Not written by this module: nothing, 0.
    int WriteToFile(const char* path) override;
    // Not supported: NULL, size 0.
    uint8_t* Serialize(uint32_t* size) override;

    int CopyTo(TTP_MLUC& other) const;

    uint32_t GetRecordCount() const { return recordCount; }
    uint32_t GetRecordSize() const { return recordSize; }
    const MlucRecord* GetRecord(uint32_t i) const { return i < recordCount ? &records[i] : nullptr; }
    // Record i's string, UTF-16 big-endian as in the profile (length bytes), or NULL.
    const uint8_t* GetString(uint32_t i) const { return i < recordCount ? strings[i] : nullptr; }

private:
    void Reset();

    uint32_t recordCount = 0;
    uint32_t recordSize = 0;
    MlucRecord* records = nullptr;
    uint8_t** strings = nullptr;
};

// A description tag of either type; at most one is held.
class TTP_DescHolder {
public:
    TTP_DescHolder() = default;
    TTP_DescHolder(const TTP_DescHolder&) = delete;
    TTP_DescHolder& operator=(const TTP_DescHolder&) = delete;
    ~TTP_DescHolder() { Clear(); }

    uint32_t Read(const uint8_t* data, int fd, uint32_t tagSize);
    int SetTexts(const char* ascii, const char* unicodeBytes, const char* scriptText,
                 uint32_t unicodeLanguage, uint16_t scriptCode);
    int CopyTo(TTP_DescHolder& other) const;
    // 'desc', 'mluc' or 0.
    uint32_t GetTypeSignature() const;
    uint8_t* Serialize(uint32_t* size);
    // Bytes written; 0 for 'mluc' or when nothing is held.
    uint32_t SerializeInto(uint8_t* buffer) const;
    // Bytes SerializeInto writes.
    uint32_t GetSerializedSize() const { return description ? description->GetSize() : 0; }
    void Clear();

    const TTP_TextDescription* GetDescription() const { return description; }
    const TTP_MLUC* GetMluc() const { return mluc; }

private:
    TTP_TextDescription* description = nullptr;
    TTP_MLUC* mluc = nullptr;
};

class TTP_Text final : public TTP_Base {
public:
    uint32_t Read(const uint8_t* data, int fd, uint32_t tagSize) override;
    int WriteToFile(const char* path) override;
    uint8_t* Serialize(uint32_t* size) override;

    int SetText(const char* s);
    int CopyTo(TTP_Text& other) const;
    // The text as stored, its NUL included.
    const ByteString& GetText() const { return text; }

private:
    ByteString text;
};

struct ProfileSeqRecord {
    ProfileSeqRecord() = default;
    ProfileSeqRecord(const ProfileSeqRecord&) = delete;
    ProfileSeqRecord& operator=(const ProfileSeqRecord&) = delete;

    // available: what the sequence tag still holds from the record's start. Bytes read, or 0
    // when the record's fixed part does not fit.
    uint32_t Read(const uint8_t* data, int fd, uint32_t available);
    uint32_t SerializeInto(uint8_t* out) const;
    uint32_t GetSerializedSize() const;

    uint32_t deviceManufacturer = 0;
    uint32_t deviceModel = 0;
    uint64_t deviceAttributes = 0;
    uint32_t technology = 0;
    TTP_DescHolder manufacturerDescription;
    TTP_DescHolder modelDescription;
};

class TTP_ProfileSeq final : public TTP_Base {
public:
    static constexpr uint32_t kMaxRecords = 50;

    TTP_ProfileSeq() = default;
    ~TTP_ProfileSeq() override;

    uint32_t Read(const uint8_t* data, int fd, uint32_t tagSize) override;
    // Not written to files by this module: nothing, 0.
    int WriteToFile(const char* path) override;
    // NULL when nothing has been read, or when a record holds an 'mluc' description (which
    // has no serialised form here, so the records after it could not be read back).
    uint8_t* Serialize(uint32_t* size) override;

    uint32_t GetCount() const { return count; }
    const ProfileSeqRecord* GetRecord(uint32_t i) const { return i < count ? &records[i] : nullptr; }

private:
    void Reset();

    uint32_t count = 0;
    ProfileSeqRecord* records = nullptr;
};
