// Builds extended dialog templates in memory, as windres lays them out, for tests that need a
// dialog without a resource module.
#pragma once
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace zrkv_test {

class DialogTemplateBuilder {
 public:
  // A dialog with DS_SETFONT and the face given ("MS Shell Dlg" 8 pt unless told).
  DialogTemplateBuilder(DWORD style, short cx, short cy, const std::u16string& caption,
                        const std::u16string& face = u"MS Shell Dlg", WORD points = 8) {
    Word(1);
    Word(0xFFFF);
    Dword(0);  // help ID
    Dword(0);  // extended style
    Dword(style | DS_SETFONT);
    countAt_ = bytes_.size();
    Word(0);
    Word(0), Word(0), Word(WORD(cx)), Word(WORD(cy));
    Word(0);  // no menu
    Word(0);  // the dialog class
    String(caption);
    Word(points);
    Word(FW_NORMAL);
    bytes_.push_back(0);  // italic
    bytes_.push_back(1);  // DEFAULT_CHARSET
    String(face);
  }

  // A control of a class given by name ("Button") or, when atom is nonzero, by its atom.
  DialogTemplateBuilder& Item(const std::u16string& cls, const std::u16string& text, DWORD id,
                              DWORD style, short x, short y, short cx, short cy, WORD atom = 0,
                              WORD titleOrdinal = 0) {
    while (bytes_.size() % 4) bytes_.push_back(0);
    Dword(0);
    Dword(0);
    Dword(style | WS_CHILD | WS_VISIBLE);
    Word(WORD(x)), Word(WORD(y)), Word(WORD(cx)), Word(WORD(cy));
    Dword(id);
    if (atom) {
      Word(0xFFFF);
      Word(atom);
    } else {
      String(cls);
    }
    if (titleOrdinal) {
      Word(0xFFFF);
      Word(titleOrdinal);
    } else {
      String(text);
    }
    Word(0);  // no creation data
    WORD count;
    std::memcpy(&count, bytes_.data() + countAt_, 2);
    ++count;
    std::memcpy(bytes_.data() + countAt_, &count, 2);
    return *this;
  }

  const std::vector<BYTE>& bytes() const { return bytes_; }
  LPCDLGTEMPLATEW get() const { return reinterpret_cast<LPCDLGTEMPLATEW>(bytes_.data()); }

 private:
  void Word(WORD w) { bytes_.push_back(BYTE(w)), bytes_.push_back(BYTE(w >> 8)); }
  void Dword(DWORD d) { Word(WORD(d)), Word(WORD(d >> 16)); }
  void String(const std::u16string& s) {
    for (char16_t c : s) Word(WORD(c));
    Word(0);
  }
  std::vector<BYTE> bytes_;
  size_t countAt_ = 0;
};

}  // namespace zrkv_test
