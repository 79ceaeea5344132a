// Reading dialog templates: the classic and the extended layout, each field checked against
// the bytes that are there.
#include "user/template.h"

#include <cstring>

ZRKV_INTERNAL_NAMESPACE {
namespace user {
namespace {

// Names in templates are short; a longer one is taken as damage, not as text.
constexpr size_t kMaxNameChars = 4096;

class Reader {
 public:
  explicit Reader(std::span<const BYTE> b) : b_(b) {}
  bool Word(WORD *v) { return Raw(v, 2); }
  bool Dword(DWORD *v) { return Raw(v, 4); }
  bool Short(short *v) { return Raw(v, 2); }
  bool Byte(BYTE *v) { return Raw(v, 1); }
  bool Align4() {
    size_t to = (at_ + 3) & ~size_t(3);
    if (to > b_.size()) {
      // The last item may end the resource without padding.
      at_ = b_.size();
      return true;
    }
    at_ = to;
    return true;
  }
  bool String(std::u16string *s) {
    s->clear();
    for (;;) {
      WORD c;
      if (!Word(&c)) return false;
      if (c == 0) return true;
      if (s->size() >= kMaxNameChars) return false;
      s->push_back(char16_t(c));
    }
  }
  bool NameOrOrd(NameOrOrdinal *n) {
    WORD first;
    if (!Word(&first)) return false;
    n->present = first != 0;
    n->ordinal = 0;
    n->name.clear();
    if (first == 0) return true;
    if (first == 0xFFFF) return Word(&n->ordinal);
    n->name.push_back(char16_t(first));
    std::u16string rest;
    if (!String(&rest)) return false;
    n->name += rest;
    return true;
  }
  bool Bytes(size_t count, std::vector<BYTE> *out) {
    if (count > b_.size() - at_) return false;
    out->assign(b_.begin() + at_, b_.begin() + at_ + count);
    at_ += count;
    return true;
  }

 private:
  bool Raw(void *v, size_t n) {
    if (n > b_.size() - at_) return false;
    std::memcpy(v, b_.data() + at_, n);
    at_ += n;
    return true;
  }
  std::span<const BYTE> b_;
  size_t at_ = 0;
};

bool ParseItem(Reader &r, bool extended, ItemTemplate *item) {
  if (!r.Align4()) return false;
  if (extended) {
    if (!r.Dword(&item->helpId) || !r.Dword(&item->exStyle) || !r.Dword(&item->style)) return false;
  } else {
    if (!r.Dword(&item->style) || !r.Dword(&item->exStyle)) return false;
  }
  if (!r.Short(&item->x) || !r.Short(&item->y) || !r.Short(&item->cx) || !r.Short(&item->cy)) return false;
  if (extended) {
    if (!r.Dword(&item->id)) return false;
  } else {
    WORD id;
    if (!r.Word(&id)) return false;
    item->id = id;
  }
  if (!r.NameOrOrd(&item->cls) || !r.NameOrOrd(&item->title)) return false;
  WORD extra;
  if (!r.Word(&extra)) return false;
  // The classic layout counts the size word itself in the creation data; the extended does not.
  if (!extended && extra >= 2) extra = WORD(extra - 2);
  return r.Bytes(extra, &item->creationData);
}

}  // namespace

bool ParseDialogTemplate(std::span<const BYTE> bytes, DialogTemplate *out) {
  *out = DialogTemplate();
  Reader r(bytes);
  WORD version, signature;
  {
    Reader peek(bytes);
    if (!peek.Word(&version) || !peek.Word(&signature)) {
      SetLastError(ERROR_INVALID_DATA);
      return false;
    }
  }
  out->extended = version == 1 && signature == 0xFFFF;
  WORD count = 0;
  bool ok;
  if (out->extended) {
    r.Word(&version);
    r.Word(&signature);
    ok = r.Dword(&out->helpId) && r.Dword(&out->exStyle) && r.Dword(&out->style);
  } else {
    ok = r.Dword(&out->style) && r.Dword(&out->exStyle);
  }
  ok = ok && r.Word(&count) && r.Short(&out->x) && r.Short(&out->y) && r.Short(&out->cx) &&
       r.Short(&out->cy) && r.NameOrOrd(&out->menu) && r.NameOrOrd(&out->cls);
  NameOrOrdinal title;
  ok = ok && r.NameOrOrd(&title);
  // A title given as an ordinal means nothing to a dialog; it is read past and left empty.
  out->title = title.ordinal ? std::u16string() : title.name;
  if (ok && (out->style & DS_SETFONT)) {
    out->hasFont = true;
    ok = r.Word(&out->pointSize);
    if (ok && out->extended) ok = r.Word(&out->weight) && r.Byte(&out->italic) && r.Byte(&out->charset);
    ok = ok && r.String(&out->face);
  }
  if (ok) {
    out->items.resize(count);
    for (auto &item : out->items)
      if (!(ok = ParseItem(r, out->extended, &item))) break;
  }
  if (!ok) {
    *out = DialogTemplate();
    SetLastError(ERROR_INVALID_DATA);
  }
  return ok;
}

}  // namespace user
}  // namespace zrkv
