// Resources and version information read back from the test script, compiled once into a
// resource-only PE DLL and once embedded in an ELF module; and PE files damaged on purpose.
#include <windows.h>
#include <zrkv/locale.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "module/module.h"
#include "resource/image.h"
#include "temp_root.h"

namespace {

// Entry points come back as FARPROC; the caller knows the real type.
template <class F>
F ProcAs(FARPROC proc) {
  // Going through void (*)() first keeps compilers that warn about casts between unlike function
  // types quiet.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

// Both constants name the same directory and have to change together: test files are written under
// the first, relative to the temporary root, and the version calls open them through the second.
// Only the second ends in a separator, so names joined to the first bring their own slash.
constexpr char kDriverDir[] = "C/Windows/System32/spool/drivers/x64/3";
constexpr char16_t kDriverDirW[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";

// Reads in binary mode, so no byte is translated. A file that can't be opened gives an empty
// string instead of an error, which shows up only when a caller loads or measures the result.
std::string HostFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the data out, so the result stays usable after the module is freed. A missing resource
// and one without data both come back empty, so tests check the size before they index. Language 0
// is neutral, which leaves the choice to the thread's language.
std::vector<BYTE> Bytes(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language = 0) {
  HRSRC r = FindResourceExW(module, type, name, language);
  if (!r) return {};
  DWORD size = SizeofResource(module, r);
  const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(module, r)));
  if (!data) return {};
  return std::vector<BYTE>(data, data + size);
}

// The 64 includes the NUL, so a longer string would be cut to 63 characters. LoadStringW returns 0
// for a missing string, which makes missing and empty look alike here.
std::u16string String(HMODULE module, UINT id) {
  WCHAR buffer[64];
  int n = LoadStringW(module, id, buffer, 64);
  return std::u16string(buffer, size_t(n));
}

// An integer key becomes its decimal digits, so type 264 gives "264". A string key is narrowed one
// unit at a time, which keeps only ASCII names intact.
std::string KeyText(LPCWSTR k) {
  if (IS_INTRESOURCE(k)) return std::to_string(reinterpret_cast<ULONG_PTR>(k));
  std::u16string s(k);
  return std::string(s.begin(), s.end());
}

// Everything a module's directory holds, in enumeration order, as text for comparison.
std::string Dump(HMODULE module) {
  // Lambdas used as Windows callbacks can't capture, so the output travels as the LONG_PTR
  // parameter. The two outer levels only hand it on; the innermost casts it back.
  struct Walk {
    HMODULE module;
    std::string out;
  } walk{module, {}};
  EnumResourceTypesW(
      module,
      [](HMODULE m, LPWSTR type, LONG_PTR p) -> BOOL {
        EnumResourceNamesW(
            m, type,
            [](HMODULE m2, LPCWSTR t, LPWSTR name, LONG_PTR p2) -> BOOL {
              EnumResourceLanguagesW(
                  m2, t, name,
                  [](HMODULE m3, LPCWSTR t3, LPCWSTR n3, WORD lang, LONG_PTR p3) -> BOOL {
                    // The pointer is good here because the enumeration calls run their callbacks
                    // before they return, while walk is still on Dump's stack.
                    auto* w = reinterpret_cast<Walk*>(p3);
                    std::vector<BYTE> data = Bytes(m3, t3, n3, lang);
                    // The data goes in raw and may itself hold NULs or line breaks, so a dump is
                    // fit for searching and whole comparison but not for splitting into lines.
                    w->out += KeyText(t3) + "/" + KeyText(n3) + "/" + std::to_string(lang) + ":" +
                              std::string(data.begin(), data.end()) + "\n";
                    // TRUE asks for the next item; FALSE at any of the three levels would end that
                    // enumeration early and shorten the dump.
                    return TRUE;
                  },
                  p2);
              return TRUE;
            },
            p);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&walk));
  return walk.out;
}

// One way of loading one build of the resources: label becomes the last part of the test name,
// source is the host file to copy, and flags go to LoadLibraryExW unchanged.
struct ModuleCase {
  const char* label;
  const char* source;
  DWORD flags;
};

// Puts the chosen source file into a fresh system root, always under the name ZRRES.DLL, and loads
// it with the chosen flags. The test bodies therefore don't know whether they are reading a PE or
// an ELF module, or whether it was loaded as a data file.
class ResourceTest : public ::testing::TestWithParam<ModuleCase> {
 protected:
  void SetUp() override {
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "/ZRRES.DLL"}), HostFile(GetParam().source));
    module_ = LoadLibraryExW(u"ZRRES.DLL", nullptr, GetParam().flags);
    // A fatal failure here skips the test body, but TearDown still runs, which is why it checks
    // module_ for null.
    ASSERT_NE(module_, nullptr) << GetLastError();
    ZrkvSetLanguage(0x409, 0x409);
  }
  // Some tests switch the language, so it is set back to US English for whatever runs next. A test
  // that frees the module itself must set module_ to null, or it would be freed twice.
  void TearDown() override {
    ZrkvSetLanguage(0x409, 0x409);
    if (module_) {
      EXPECT_TRUE(FreeLibrary(module_));
    }
  }
  zrkv_test::TempSystemRoot root_;
  HMODULE module_ = nullptr;
};

TEST_P(ResourceTest, FindsTypedDataByIdAndName) {
  std::vector<BYTE> expected = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Bytes(module_, MAKEINTRESOURCEW(263), MAKEINTRESOURCEW(1)), expected);
  // A string of the form "#263" stands for the integer id 263. FindResourceW takes the name before
  // the type, the reverse of FindResourceExW in Bytes.
  HRSRC r = FindResourceW(module_, u"#1", u"#263");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(SizeofResource(module_, r), 6u);

  // The directory stores this name as NAMEDDATA, so finding it by "namedData" also shows that
  // names are matched without regard to case.
  std::vector<BYTE> named = Bytes(module_, RT_RCDATA, u"namedData");
  ASSERT_GE(named.size(), 3u);
  EXPECT_EQ(std::string(named.begin(), named.begin() + 3), "abc");

  std::vector<BYTE> dialog = Bytes(module_, RT_DIALOG, MAKEINTRESOURCEW(100));
  ASSERT_GE(dialog.size(), 4u);  // DLGTEMPLATEEX: version 1, signature 0xFFFF
  // The words are little-endian: bytes 01 00 give 0x01 | 0x00 << 8 = 1.
  EXPECT_EQ(dialog[0] | dialog[1] << 8, 1);
  EXPECT_EQ(dialog[2] | dialog[3] << 8, 0xFFFF);

  std::vector<BYTE> bitmap = Bytes(module_, RT_BITMAP, MAKEINTRESOURCEW(1));
  // 56 is the 40-byte header plus two rows of 8 bytes: two pixels of 3 bytes make 6, padded to a
  // multiple of 4.
  ASSERT_EQ(bitmap.size(), 56u);  // the file without its 14-byte file header
  BITMAPINFOHEADER header;
  memcpy(&header, bitmap.data(), sizeof header);
  EXPECT_EQ(header.biSize, 40u);
  EXPECT_EQ(header.biWidth, 2);
  EXPECT_EQ(header.biBitCount, 24);

  // The type is looked up before the name. Name 1 exists under type 263, yet asking for it under
  // type 265 reports the type as missing, not the name.
  struct Miss {
    LPCWSTR type;
    LPCWSTR name;
    DWORD error;
  } misses[] = {
      {MAKEINTRESOURCEW(265), MAKEINTRESOURCEW(1), ERROR_RESOURCE_TYPE_NOT_FOUND},
      {MAKEINTRESOURCEW(263), MAKEINTRESOURCEW(2), ERROR_RESOURCE_NAME_NOT_FOUND},
      {RT_RCDATA, u"OTHER", ERROR_RESOURCE_NAME_NOT_FOUND},
      {u"NOTYPE", MAKEINTRESOURCEW(1), ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Miss& m : misses) {
    // Cleared first, so that an error left by an earlier call can't satisfy the check.
    SetLastError(0);
    EXPECT_EQ(FindResourceW(module_, m.name, m.type), nullptr);
    EXPECT_EQ(GetLastError(), m.error);
  }
  // A resource handle of another module is refused.
  EXPECT_EQ(SizeofResource(nullptr, r), 0u);
}

TEST_P(ResourceTest, ChoosesLanguagesAsWindowsDoes) {
  // Each resource of type 264 holds two bytes that give a language id, so the data itself tells
  // which version was picked. A language id keeps the primary language in its low 10 bits and the
  // sublanguage above: 0x0807 is primary 0x07, sublanguage 2, and falls back to sublanguage 1,
  // which is 0x0407. The same name is asked for with several languages to reach the successive
  // fallback steps.
  struct Case {
    WORD name;
    WORD requested;
    WORD chosen;
  } cases[] = {
      {1, 0x0407, 0x0407},  // exact
      {1, 0x0807, 0x0407},  // the primary language's default sublanguage
      {1, 0x0809, 0x0009},  // the primary language, neutral
      {1, 0x0411, 0x0000},  // neutral
      {1, 0x040C, 0x040C},
      {2, 0x0411, 0x0409},  // English (US)
      {2, 0x0C0C, 0x040C},
      {3, 0x0411, 0x040C},  // the first there is
      {3, 0x0410, 0x0410},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> data = Bytes(module_, MAKEINTRESOURCEW(264), MAKEINTRESOURCEW(c.name), c.requested);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(WORD(data[0] | data[1] << 8), c.chosen) << c.name << " " << std::hex << c.requested;
  }
  // Without a language the thread's is asked for.
  ZrkvSetLanguage(0x0407, 0x0407);
  // Bytes passes language 0 here, so the result depends on the ZrkvSetLanguage call just before;
  // TearDown undoes that call.
  std::vector<BYTE> data = Bytes(module_, MAKEINTRESOURCEW(264), MAKEINTRESOURCEW(1));
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0] | data[1] << 8, 0x0407);
}

TEST_P(ResourceTest, LoadsStringsInBothForms) {
  // Strings are stored in blocks of 16, and id / 16 + 1 is the block's resource name. Ids 1, 2 and
  // 3 share block 1, 17 is in block 2, 100 in block 7, and 5000 would need block 313.
  EXPECT_EQ(String(module_, 1), u"Hello");
  EXPECT_EQ(String(module_, 17), u"Seventeen");
  EXPECT_EQ(String(module_, 100), u"Only English");

  WCHAR buffer[8];
  // A marker that is no NUL, so the check after the call proves that a missing string still
  // terminates the buffer.
  buffer[0] = u'#';
  EXPECT_EQ(LoadStringW(module_, 3, buffer, 8), 0);  // missing in its block
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(LoadStringW(module_, 5000, buffer, 8), 0);  // no such block
  EXPECT_EQ(LoadStringW(module_, 100, buffer, 4), 3);  // cut: n - 1 characters and the NUL
  EXPECT_EQ(std::u16string(buffer), u"Onl");
  // Room for one character leaves space for the NUL alone. The buffer still starts with the 'O' of
  // the call before, so the next check shows that it was overwritten.
  EXPECT_EQ(LoadStringW(module_, 1, buffer, 1), 0);
  EXPECT_EQ(buffer[0], 0);

  // Length 0: a read-only pointer to the string itself, which is not NUL-terminated.
  const WCHAR* inPlace = nullptr;
  // With length 0 the buffer argument is taken as the address of a pointer, hence the cast. The
  // return value, 9 for "Seventeen", is the only way to know where the text ends, and the pointer
  // is of use only while the module stays loaded.
  EXPECT_EQ(LoadStringW(module_, 17, reinterpret_cast<LPWSTR>(&inPlace), 0), 9);
  ASSERT_NE(inPlace, nullptr);
  EXPECT_EQ(std::u16string(inPlace, 9), u"Seventeen");

  char narrow[8];
  EXPECT_EQ(LoadStringA(module_, 100, narrow, sizeof narrow), 7);
  EXPECT_STREQ(narrow, "Only En");

  // The thread's language picks the block; an empty string there reads as missing.
  ZrkvSetLanguage(0x0407, 0x0407);
  EXPECT_EQ(String(module_, 1), u"Hallo");
  // The language is settled for the whole block, not for each string. String 2 shares block 1 with
  // "Hallo", so the German block answers for it and no other language is tried.
  EXPECT_EQ(String(module_, 2), u"");
  EXPECT_EQ(String(module_, 17), u"Seventeen");  // only English has that block
}

TEST_P(ResourceTest, ReadsVersionInformation) {
  // The file was written as ZRRES.DLL, so the lower-case name here also exercises path lookup that
  // ignores case.
  std::u16string path = std::u16string(kDriverDirW) + u"zrres.dll";
  // Starts at 1 so that the later comparison with 0 shows the call really writes it.
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u) << GetLastError();
  EXPECT_EQ(handle, 0u);
  // VerQueryValue hands out pointers into this buffer instead of copies, so it has to outlive
  // fixed, translation, text and narrow.
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00050006u);
  EXPECT_EQ(fixed->dwFileType, VFT_DLL);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation",
                             reinterpret_cast<LPVOID*>(&translation), &length));
  // Four bytes are one pair of WORDs, language and code page. Together they name the string table
  // queried below: 0x0409 and 1200, which is 0x04B0, give "040904B0".
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1200);

  WCHAR* text = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\stringfileinfo\\040904b0\\COMPANYNAME",
                             reinterpret_cast<LPVOID*>(&text), &length));
  EXPECT_EQ(std::u16string(text), u"Zordata Test");
  EXPECT_EQ(length, 13u);  // characters with the NUL, as the compiler stores them
  // A value that is present but empty still succeeds. That sets it apart from the two queries
  // after it, where first the value and then the whole string table doesn't exist.
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\Comments",
                             reinterpret_cast<LPVOID*>(&text), &length));
  EXPECT_EQ(std::u16string(text), u"");
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\ProductName",
                              reinterpret_cast<LPVOID*>(&text), &length));
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\04070000\\CompanyName",
                              reinterpret_cast<LPVOID*>(&text), &length));

  char* narrow = nullptr;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\FileVersion",
                             reinterpret_cast<LPVOID*>(&narrow), &length));
  EXPECT_STREQ(narrow, "1.2.3.4");
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\CompanyName",
                             reinterpret_cast<LPVOID*>(&narrow), &length));
  EXPECT_STREQ(narrow, "Zordata Test");
  // The wide text is untouched by the ANSI copies.
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\FileVersion",
                             reinterpret_cast<LPVOID*>(&text), &length));
  EXPECT_EQ(std::u16string(text), u"1.2.3.4");

  // Narrowing unit by unit is enough because the path is plain ASCII.
  std::string ansiPath(path.begin(), path.end());
  EXPECT_EQ(GetFileVersionInfoSizeA(ansiPath.c_str(), nullptr), size);
  // A buffer too small for the block is refused rather than filled with a cut block.
  EXPECT_FALSE(GetFileVersionInfoW(path.c_str(), 0, 16, block.data()));
  // The vector itself is still full size; only the length argument of 16 makes the call fail.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

TEST_P(ResourceTest, ImageHandlesReferToTheResourceData) {
  HBITMAP bitmap = LoadBitmapW(module_, MAKEINTRESOURCEW(1));
  ASSERT_NE(bitmap, nullptr);
  HANDLE image = LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR);
  ASSERT_NE(image, nullptr);
  // Loading the same resource twice gives two separate handles, so both are deleted separately at
  // the end of the test.
  EXPECT_NE(image, static_cast<HANDLE>(bitmap));
  SetLastError(0);
  EXPECT_EQ(LoadBitmapW(module_, MAKEINTRESOURCEW(2)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
  SetLastError(0);
  EXPECT_EQ(LoadIconW(module_, MAKEINTRESOURCEW(2)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(LoadCursorW(module_, MAKEINTRESOURCEW(1)), nullptr);  // an icon is no cursor
  EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), nullptr);

  // An icon group gives the image nearest the size asked for: 32 pixels by default.
  struct IconCase {
    // The expected widths follow from distance: 20 is 4 away from 16 but 12 away from 32, so 16 is
    // chosen, while 48 lies nearer to 32.
    HANDLE handle;
    LONG width;
  } icons[] = {
      {LoadIconW(module_, MAKEINTRESOURCEW(1)), 32},
      {LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0), 16},
      {LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON, 20, 20, 0), 16},
      {LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON, 48, 48, 0), 32},
  };
  for (const IconCase& c : icons) {
    zrkv::ResourceImageInfo info;
    ASSERT_TRUE(zrkv::LookupResourceImage(c.handle, &info));
    EXPECT_EQ(info.type, UINT(IMAGE_ICON));
    BITMAPINFOHEADER header;
    ASSERT_GE(info.size, sizeof header);
    memcpy(&header, info.data, sizeof header);
    // Only the width is compared with the size: in icon data the header's height counts the colour
    // image and the mask together, so it is twice the picture's height.
    EXPECT_EQ(header.biWidth, c.width);
    // Its pictures are GDI bitmaps of that size: the colour image and the mask.
    BITMAP colour = {}, mask = {};
    ASSERT_TRUE(GetObjectW(info.color, sizeof colour, &colour));
    ASSERT_TRUE(GetObjectW(info.mask, sizeof mask, &mask));
    EXPECT_EQ(colour.bmWidth, c.width);
    // The icons are square, so the expected width serves for the height too.
    EXPECT_EQ(colour.bmHeight, c.width);
    EXPECT_EQ(mask.bmBitsPixel, 1);
    // Releasing the icon handle also deletes its two bitmaps. The copy in info still has their old
    // handle values, which is what lets the next line check that they are dead.
    EXPECT_TRUE(zrkv::ReleaseResourceImage(c.handle));
    EXPECT_EQ(GetObjectType(info.color), 0u) << "deleted with the handle";
  }

  // The handle keeps the bytes after the module is gone.
  EXPECT_TRUE(FreeLibrary(module_));
  // Tells TearDown that the module is already freed.
  module_ = nullptr;
  // A bitmap is a GDI bitmap of the resource's pixels (bottom-up: the first row is the lowest).
  EXPECT_EQ(GetObjectType(bitmap), DWORD(OBJ_BITMAP));
  BITMAP bm = {};
  ASSERT_EQ(GetObjectW(bitmap, sizeof bm, &bm), int(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 2);
  EXPECT_EQ(bm.bmHeight, 2);
  // Pixels are read through a memory DC. The old bitmap is selected back before the DC goes,
  // because a bitmap shouldn't be deleted while it is selected.
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, bitmap);
  // GetPixel counts rows from the top, so (0, 1) is the lower left pixel, the first one stored in
  // the bottom-up data, and (1, 0) is the upper right.
  EXPECT_EQ(GetPixel(mem, 0, 1), RGB(0xFF, 0x00, 0x00));
  EXPECT_EQ(GetPixel(mem, 1, 0), RGB(0xFF, 0xFF, 0xFF));
  SelectObject(mem, old);
  DeleteDC(mem);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_EQ(GetObjectType(image), DWORD(OBJ_BITMAP));
  EXPECT_TRUE(DeleteObject(image));
}

// Loads both builds of the script side by side and compares their full dumps, so a difference in
// keys, languages, data or enumeration order fails the test.
TEST(ResourceModules, ElfAndPeGiveTheSameAnswers) {
  zrkv_test::TempSystemRoot root;
  root.WriteFile(zrkv_test::Joined({kDriverDir, "/ZRPE.DLL"}), HostFile(ZRKV_TEST_RESOURCE_DLL_PATH));
  root.WriteFile(zrkv_test::Joined({kDriverDir, "/ZRELF.DLL"}), HostFile(ZRKV_TEST_MODULE_PATH));
  HMODULE pe = LoadLibraryExW(u"ZRPE.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HMODULE elf = LoadLibraryExW(u"ZRELF.DLL", nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(pe, nullptr);
  ASSERT_NE(elf, nullptr);
  std::string dump = Dump(pe);
  // These two searches keep a pair of empty dumps from passing as equal. 1040 is 0x0410, one of
  // the languages of resource 3 in the language test; 10 is RT_RCDATA and 1033 is 0x0409.
  EXPECT_NE(dump.find("264/3/1040:"), std::string::npos) << dump;
  EXPECT_NE(dump.find("10/NAMEDDATA/1033:abc"), std::string::npos) << dump;
  EXPECT_EQ(Dump(elf), dump);
  EXPECT_TRUE(FreeLibrary(pe));
  EXPECT_TRUE(FreeLibrary(elf));
}

// Here the module is loaded to run, not just to be read: its exported function does the string
// lookup from inside, and the test checks what it returns.
TEST(ResourceModules, ModuleReadsItsOwnStringsThroughItsInstance) {
  zrkv_test::TempSystemRoot root;
  root.WriteFile(zrkv_test::Joined({kDriverDir, "/ZRTEST.DLL"}), HostFile(ZRKV_TEST_MODULE_PATH));
  HMODULE module = LoadLibraryW(u"ZRTEST.DLL");
  ASSERT_NE(module, nullptr);
  auto load = ProcAs<int (*)(UINT, LPWSTR, int)>(GetProcAddress(module, "TestModuleLoadString"));
  ASSERT_NE(load, nullptr);
  ZrkvSetLanguage(0x409, 0x409);
  WCHAR buffer[16];
  EXPECT_EQ(load(17, buffer, 16), 9);
  EXPECT_EQ(std::u16string(buffer), u"Seventeen");
  EXPECT_TRUE(FreeLibrary(module));
}

// Runs each ResourceTest body four times, for two file formats with two ways of loading. The last
// argument turns the label into the suffix, as in
// Modules/ResourceTest.LoadsStringsInBothForms/PeLoaded.
INSTANTIATE_TEST_SUITE_P(
    Modules, ResourceTest,
    ::testing::Values(ModuleCase{"PeDataFile", ZRKV_TEST_RESOURCE_DLL_PATH, LOAD_LIBRARY_AS_DATAFILE},
                      ModuleCase{"PeLoaded", ZRKV_TEST_RESOURCE_DLL_PATH, 0},
                      ModuleCase{"ElfDataFile", ZRKV_TEST_MODULE_PATH, LOAD_LIBRARY_AS_DATAFILE},
                      ModuleCase{"ElfLoaded", ZRKV_TEST_MODULE_PATH, 0}),
    [](const ::testing::TestParamInfo<ModuleCase>& info) { return std::string(info.param.label); });

// Where the parts of the test PE DLL lie, found the way the loader finds them.
struct PeLayout {
  // The first three are file offsets, while sections is the number of section headers.
  uint32_t peOffset = 0, optional = 0, sectionTable = 0, sections = 0;
  uint32_t resourceDirectoryEntry = 0;  // file offset of data directory 2
  uint32_t rsrcFile = 0;                // file offset of the resource section
  // The section's address once mapped. An RVA inside the section becomes a file offset as rsrcFile
  // + (rva - rsrcRva).
  uint32_t rsrcRva = 0;
};

// Copies through memcpy because the offset may be unaligned. Nothing here or in the next three
// helpers checks the range, so the caller must pass an offset whose bytes all lie inside the
// string. The value is taken in host byte order, which matches PE files on little-endian machines.
uint32_t U32(const std::string& f, size_t at) {
  uint32_t v;
  memcpy(&v, f.data() + at, 4);
  return v;
}
uint16_t U16(const std::string& f, size_t at) {
  uint16_t v;
  memcpy(&v, f.data() + at, 2);
  return v;
}
// Overwrites bytes in place and never grows the string.
void Put32(std::string& f, size_t at, uint32_t v) { memcpy(f.data() + at, &v, 4); }
void Put16(std::string& f, size_t at, uint16_t v) { memcpy(f.data() + at, &v, 2); }

// Follows the headers from the offset at 0x3C to the section table. It trusts each offset it
// reads, so it is meant for the undamaged file only.
PeLayout Layout(const std::string& f) {
  PeLayout l;
  l.peOffset = U32(f, 0x3C);
  // 24 is the 4-byte signature plus the 20-byte file header. Within those, the section count is at
  // 6 and the size of the optional header at 20.
  l.optional = l.peOffset + 24;
  l.sections = U16(f, l.peOffset + 6);
  l.sectionTable = l.optional + U16(f, l.peOffset + 20);
  // In the 64-bit optional header the data directories start at 112 and take 8 bytes each, so
  // entry 2 is at 128.
  l.resourceDirectoryEntry = l.optional + 112 + 2 * 8;
  l.rsrcRva = U32(f, l.resourceDirectoryEntry);
  for (uint32_t i = 0; i < l.sections; ++i) {
    size_t s = l.sectionTable + i * 40;
    // In a 40-byte section header, 12 holds the virtual address and 20 the file offset. The match
    // needs the resource directory to begin exactly at a section's start; otherwise rsrcFile stays
    // 0, which the damage test checks for.
    if (U32(f, s + 12) == l.rsrcRva) l.rsrcFile = U32(f, s + 20);
  }
  return l;
}

TEST(ResourceModules, DamagedPeFilesFailCleanly) {
  const std::string good = HostFile(ZRKV_TEST_RESOURCE_DLL_PATH);
  // Checked before Layout, which reads at fixed offsets and would run past the end of an empty or
  // tiny file.
  ASSERT_GT(good.size(), 1024u);
  const PeLayout l = Layout(good);
  ASSERT_NE(l.rsrcFile, 0u);
  const uint32_t root = l.rsrcFile;
  // A directory is a 16-byte header followed by 8-byte entries: a key, then an offset.
  const uint32_t firstType = root + 16;                        // its directory entry
  // The top bit of an entry's offset marks a subdirectory and is masked off. Offsets count from
  // the root directory, not from the entry that holds them.
  const uint32_t typeDir = root + (U32(good, firstType + 4) & 0x7FFFFFFF);
  const uint32_t nameDir = root + (U32(good, typeDir + 16 + 4) & 0x7FFFFFFF);
  const uint32_t langEntry = nameDir + 16;
  // The language level is the last, so its entry points to a data entry and has no top bit to
  // mask.
  const uint32_t dataEntry = root + U32(good, langEntry + 4);
  // Unlike the directory offsets, a data entry holds an RVA, so the section's own RVA is taken
  // off: 0x3100 in a section at 0x3000 lies 0x100 past root.
  const uint32_t firstData = root + (U32(good, dataEntry) - l.rsrcRva);
  const uint32_t firstDataSize = U32(good, dataEntry + 4);

  // One way to spoil the good file. The offsets come from the undamaged layout, so they are right
  // for each fresh copy, and the cases don't build on one another.
  struct Damage {
    const char* what;
    std::function<void(std::string&)> apply;
  } damages[] = {
      {"empty", [](std::string& f) { f.clear(); }},
      {"cut in the DOS header", [](std::string& f) { f.resize(40); }},
      {"cut after the DOS header", [](std::string& f) { f.resize(64); }},
      {"cut in the PE header", [&](std::string& f) { f.resize(l.peOffset + 10); }},
      {"cut in the optional header", [&](std::string& f) { f.resize(l.optional + 60); }},
      {"cut in the section table", [&](std::string& f) { f.resize(l.sectionTable + 20); }},
      {"cut in the resource directory", [&](std::string& f) { f.resize(root + 40); }},
      {"cut in the resource data", [&](std::string& f) { f.resize(firstData + firstDataSize / 2); }},
      {"e_lfanew far outside", [](std::string& f) { Put32(f, 0x3C, 0xFFFFFFF0u); }},
      {"e_lfanew zero", [](std::string& f) { Put32(f, 0x3C, 0); }},
      {"e_lfanew at the end", [](std::string& f) { Put32(f, 0x3C, uint32_t(f.size() - 2)); }},
      {"bad PE signature", [&](std::string& f) { f[l.peOffset + 1] = 'X'; }},
      {"bad optional magic", [&](std::string& f) { Put16(f, l.optional, 0x999); }},
      {"section count beyond the file", [&](std::string& f) { Put16(f, l.peOffset + 6, 0xFFFF); }},
      {"resource RVA in no section", [&](std::string& f) { Put32(f, l.resourceDirectoryEntry, 0x7FFF0000u); }},
      {"root entry count beyond the section", [&](std::string& f) { Put16(f, root + 14, 0xFFFF); }},
      {"type directory outside", [&](std::string& f) { Put32(f, firstType + 4, 0xFFFFFFF0u); }},
      {"directory loop to the root", [&](std::string& f) { Put32(f, firstType + 4, 0x80000000u); }},
      {"name directory loops to itself",
       [&](std::string& f) { Put32(f, typeDir + 16 + 4, 0x80000000u | (typeDir - root)); }},
      {"string name outside", [&](std::string& f) { Put32(f, firstType, 0xFFFFFFF0u); }},
      {"language level is a directory",
       [&](std::string& f) { Put32(f, langEntry + 4, 0x80000000u | (nameDir - root)); }},
      {"data entry outside", [&](std::string& f) { Put32(f, langEntry + 4, 0x7FFFFFF0u); }},
      {"data RVA outside", [&](std::string& f) { Put32(f, dataEntry, 0x7FFF0000u); }},
      {"data size beyond the section", [&](std::string& f) { Put32(f, dataEntry + 4, 0x7FFFFFFFu); }},
  };
  zrkv_test::TempSystemRoot rootDir;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::string bad = good;
    d.apply(bad);
    rootDir.WriteFile(zrkv_test::Joined({kDriverDir, "/BAD.DLL"}), bad);
    // Both ways of loading must refuse the file: as plain data and as a module to run.
    for (DWORD flags : {DWORD(LOAD_LIBRARY_AS_DATAFILE), DWORD(0)}) {
      SetLastError(0);
      HMODULE m = LoadLibraryExW(u"BAD.DLL", nullptr, flags);
      EXPECT_EQ(m, nullptr);
      if (m) FreeLibrary(m);
      DWORD e = GetLastError();
      EXPECT_TRUE(e == ERROR_BAD_EXE_FORMAT || e == ERROR_RESOURCE_DATA_NOT_FOUND) << e;
    }
    EXPECT_EQ(GetFileVersionInfoSizeW(u"BAD.DLL", nullptr), 0u);
  }
}

TEST(ResourceModules, VersionInformationMissing) {
  zrkv_test::TempSystemRoot root;
  std::string pe = HostFile(ZRKV_TEST_RESOURCE_DLL_PATH);
  // Rename the version type (16) of the directory: resources, but none of them version info.
  PeLayout l = Layout(pe);
  uint32_t entries = l.rsrcFile + 16;
  // The root header counts named entries at 12 and numbered ones at 14; both kinds follow in one
  // array, so the loop needs the sum.
  uint32_t count = U16(pe, l.rsrcFile + 12) + U16(pe, l.rsrcFile + 14);
  bool renamed = false;
  for (uint32_t i = 0; i < count; ++i)
    if (U32(pe, entries + i * 8) == 16) {
      // Only the key changes. The entry still points to its old data, so the directory stays well
      // formed and the file loads at the end of this test.
      Put32(pe, entries + i * 8, 15);
      renamed = true;
    }
  // Without this, a script that had lost its version resource would let the test pass for the
  // wrong reason.
  ASSERT_TRUE(renamed);
  root.WriteFile(zrkv_test::Joined({kDriverDir, "/NOVER.DLL"}), pe);
  root.WriteFile(zrkv_test::Joined({kDriverDir, "/TEXT.TXT"}), "plain text");
  // Three separate reasons for having no version information: resources without that type, a file
  // that is no module, and no file at all. Each has its own error code.
  struct Case {
    const char16_t* name;
    DWORD error;
  } cases[] = {
      {u"NOVER.DLL", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {u"TEXT.TXT", ERROR_RESOURCE_DATA_NOT_FOUND},
      {u"MISSING.DLL", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    // Starts at 5 to show that the handle is set to 0 on failure as well.
    DWORD handle = 5;
    EXPECT_EQ(GetFileVersionInfoSizeW(c.name, &handle), 0u);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(handle, 0u);
  }
  HMODULE m = LoadLibraryExW(u"NOVER.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(FindResourceW(m, MAKEINTRESOURCEW(1), RT_VERSION), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(m));
}

// The .res blob an ELF module carries, cut and bent: a clean refusal or a directory whose every
// data block lies inside the bytes.
TEST(ResourceModules, DamagedResBlobsFailCleanly) {
  const std::string elf = HostFile(ZRKV_TEST_MODULE_PATH);
  // Stands in for file access when the section is searched. Testing at first keeps the subtraction
  // from wrapping below zero, and comparing n with what is left avoids at + n, which could
  // overflow.
  auto read = [&](uint64_t at, size_t n, void* out) {
    if (at > elf.size() || n > elf.size() - at) return false;
    memcpy(out, elf.data() + at, n);
    return true;
  };
  bool found = false;
  uint64_t offset = 0, size = 0;
  ASSERT_TRUE(zrkv::FindElfSection(read, elf.size(), zrkv::kElfResourceSection, &found, &offset, &size));
  ASSERT_TRUE(found);
  const std::string res = elf.substr(offset, size);
  // A record starts with its data size, then its header size at 4 and its type at 8, which is
  // where the damages below strike.
  const uint32_t second = 32;  // the first record is the empty marker record

  // Walks types, names and languages and checks both ends of each data block. Blocks of size 0 are
  // skipped, as their pointer needn't lie in the blob.
  auto inside = [](const zrkv::ResourceDirectory& dir, const std::string& bytes) {
    auto begin = reinterpret_cast<const BYTE*>(bytes.data());
    for (const auto& t : dir.types)
      for (const auto& n : t.names)
        for (const auto& l : n.languages)
          if (l.size && (l.data < begin || l.data + l.size > begin + bytes.size())) return false;
    return true;
  };
  struct Damage {
    const char* what;
    std::function<void(std::string&)> apply;
  } damages[] = {
      {"data size beyond the blob", [&](std::string& b) { Put32(b, second, 0x7FFFFFF0u); }},
      {"header size too small", [&](std::string& b) { Put32(b, second + 4, 8); }},
      {"header size beyond the blob", [&](std::string& b) { Put32(b, second + 4, 0x7FFFFFF0u); }},
      {"type string without its end",
       [&](std::string& b) {
         // The type now starts with 0x4141, not the 0xFFFF that announces a numeric id, so it
         // reads as a string, and no NUL follows up to the end of the blob.
         for (size_t i = second + 8; i < b.size(); ++i) b[i] = 'A';
       }},
      {"cut in a header", [&](std::string& b) { b.resize(second + 12); }},
      {"cut in data", [&](std::string& b) { b.resize(second + 40); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::string bad = res;
    d.apply(bad);
    zrkv::ResourceDirectory dir;
    DWORD error = 0;
    EXPECT_FALSE(zrkv::ParseResBlob(std::span<const BYTE>(reinterpret_cast<const BYTE*>(bad.data()), bad.size()), &dir, &error));
    // A refusal must not leave behind the records parsed before the damage was met.
    EXPECT_TRUE(dir.empty());
  }
  // A step of 3 against the format's 4-byte alignment makes the cuts fall on each possible
  // remainder. Some cuts may end just after a whole record, so success is allowed, but then the
  // data must lie inside the shortened bytes.
  for (size_t cut = 0; cut < res.size(); cut += 3) {
    std::string bad = res.substr(0, cut);
    zrkv::ResourceDirectory dir;
    DWORD error = 0;
    if (zrkv::ParseResBlob(std::span<const BYTE>(reinterpret_cast<const BYTE*>(bad.data()), bad.size()), &dir, &error)) {
      EXPECT_TRUE(inside(dir, bad)) << cut;
    }
  }

  // A cut module file is refused as a data file too.
  zrkv_test::TempSystemRoot root;
  // The cuts run from the 16 identification bytes alone to a file that lacks only its last 10.
  for (size_t cut : {size_t(16), size_t(100), elf.size() / 2, elf.size() - 10}) {
    SCOPED_TRACE(cut);
    root.WriteFile(zrkv_test::Joined({kDriverDir, "/CUT.DLL"}), elf.substr(0, cut));
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(u"CUT.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
  }
}

}  // namespace
