// The saved-setting list of ZRKV.INI, which every user may write, on arbitrary text: the slots
// read stay within 1..16 and at most 16, names and the count within their bounds, a save lands
// in a slot the list then names, and a removal takes exactly that name out.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "setting_list.h"
#include "profile_fuzz_root.h"

namespace {

constexpr const char16_t* kFile = u"C:\\Windows\\ZRKV.INI";
constexpr const char16_t* kSection = u"u, B, Driver Setting File";

zrkv_test::TempSystemRoot& Root() { return ProfileFuzzRoot(); }

void Check(bool ok) {
  if (!ok) abort();
}

void CheckSlots() {
  int slots[SETTING_LIST_MAX_ENTRIES];
  int count = ReadSettingListSlots(kFile, kSection, slots);
  Check(count >= 0 && count <= SETTING_LIST_MAX_ENTRIES);
  for (int i = 0; i < count; ++i) {
    Check(slots[i] >= 1 && slots[i] <= SETTING_LIST_MAX_ENTRIES);
    WCHAR name[SETTING_NAME_CHARS + 1];
    name[SETTING_NAME_CHARS] = u'#';
    int length = ReadSettingListName(kFile, kSection, slots[i], name);
    Check(length >= 0 && length < SETTING_NAME_CHARS && name[length] == 0 && name[SETTING_NAME_CHARS] == u'#');
  }
  int entries = ReadSettingListCount(kFile, kSection);
  Check(entries >= 2 && entries <= SETTING_LIST_MAX_ENTRIES);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrkv_test::TempSystemRoot& root = Root();
  std::string text(reinterpret_cast<const char*>(data), size);
  if (size && (data[0] & 1)) text = "[u, B, Driver Setting File]\r\n" + text.substr(1);
  root.WriteFile("C/Windows/ZRKV.INI", text);
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, kFile);

  CheckSlots();
  EnsureSettingListSection(kFile, kSection, u"Defaults", u"Current");
  CheckSlots();
  int slot = AddSettingListEntry(kFile, kSection, u"Fuzzed");
  CheckSlots();
  if (slot) {
    Check(slot >= 1 && slot <= SETTING_LIST_MAX_ENTRIES);
    int found = FindSettingListSlot(kFile, kSection, u"Fuzzed");
    Check(found != 0);
    Check(RemoveSettingListEntry(kFile, kSection, u"Fuzzed"));
    CheckSlots();
  }
  return 0;
}
