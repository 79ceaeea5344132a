// The recording transports, loaded by file name as the dispatcher loads them: each exports its
// entry under the real name, records what it was called with and answers as scripted.
#include <windows.h>

#include <gtest/gtest.h>
#include <temp_root.h>
#include <zrkv_standin_transport.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

template <typename T>
T Proc(HMODULE module, const char* name) {
  // A missing export stays null through both casts, which is what Ready() tests for.
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Keeps one module loaded for the length of a test. The tests declare the root first, so this
// object is destroyed, and the library released, before the root goes away.
struct StandIn {
  HMODULE module = nullptr;
  StandIn_Reset_Proc reset = nullptr;
  StandIn_SetBlockBytes_Proc setBlockBytes = nullptr;
  StandIn_Answer_Proc answer = nullptr;
  StandIn_CallCount_Proc callCount = nullptr;
  StandIn_GetCall_Proc getCall = nullptr;

  // Installs the module in the test's system root and loads it by its file name.
  StandIn(const zrkv_test::TempSystemRoot& root, const char* file) {
    std::ifstream in(zrkv_test::Joined({ZRKV_STANDIN_DIR, "/", file}), std::ios::binary);
    // The copy has to be in place before LoadLibraryA, which is given only the bare file name.
    root.WriteFile(std::string("C/Windows/System32/") + file,
                   std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    module = LoadLibraryA(file);
    // The function pointers stay null after a failed load, so a test stops at its Ready()
    // assertion instead of calling through them.
    if (module == nullptr) return;
    reset = Proc<StandIn_Reset_Proc>(module, "StandIn_Reset");
    setBlockBytes = Proc<StandIn_SetBlockBytes_Proc>(module, "StandIn_SetBlockBytes");
    answer = Proc<StandIn_Answer_Proc>(module, "StandIn_Answer");
    callCount = Proc<StandIn_CallCount_Proc>(module, "StandIn_CallCount");
    getCall = Proc<StandIn_GetCall_Proc>(module, "StandIn_GetCall");
    // Starts from an empty log and script, even if the module was already loaded in this process.
    if (reset != nullptr) reset();
  }
  ~StandIn() {
    if (module != nullptr) FreeLibrary(module);
  }
  bool Ready() const { return module && reset && setBlockBytes && answer && callCount && getCall; }
};

// Builds a scripted answer; with the defaults it carries a result and writes nothing. The length
// must fit both the source and the answer's own byte array, because it is copied here before
// StandIn_Answer can check it.
StandInAnswer Reply(DWORD command, int32_t result, DWORD target = kStandInNoBytes, DWORD offset = 0,
                    const void* bytes = nullptr, DWORD length = 0) {
  StandInAnswer a{};
  a.command = command;
  a.result = result;
  a.target = target;
  a.offset = offset;
  a.length = length;
  if (length > 0) std::memcpy(a.bytes, bytes, length);
  return a;
}

// An open-like block: a name, then the address of the caller's handle slot.
struct OpenBlock {
  const char* portName;
  UINT_PTR* handleSlot;
};

// The parallel flag picks the function type used for the call, so it must match the entry the
// module was built with.
struct Module {
  const char* file;
  const char* entry;
  bool parallel;
};

constexpr Module kModules[] = {
    {"ZRLPT035.DLL", "Vznrlpt_IO_IF", true},      {"MFPQT035.DLL", "MFPI_IO_IF", false},
    {"ZRULT035.DLL", "USBtoLPT_IO_IF", false},    {"zsnmpacc.dll", "ZSnmpAcc_IO_IF", false},
    {"ZRDFA035.DLL", "DEFPR_IO_IF", false},
};

int32_t Call(HMODULE module, const Module& m, DWORD command, UINT_PTR handle, INT32 port, void* block) {
  // Only this form passes the port on; for the other modules the argument is dropped and the log
  // shows -1.
  if (m.parallel) return Proc<STANDIN_PARALLEL_IO_IF_PROC>(module, m.entry)(command, handle, port, block);
  return Proc<STANDIN_IO_IF_PROC>(module, m.entry)(command, handle, block);
}

TEST(StandInTransport, EachModuleRecordsItsCallsAndAnswersThroughTheBlock) {
  zrkv_test::TempSystemRoot root;
  for (const Module& m : kModules) {
    SCOPED_TRACE(m.file);
    StandIn s(root, m.file);
    ASSERT_TRUE(s.Ready());
    ASSERT_NE(GetProcAddress(s.module, m.entry), nullptr);

    const UINT_PTR opened = 0x5A5A1234;
    ASSERT_TRUE(s.setBlockBytes(1, sizeof(OpenBlock)));
    // The offset points at handleSlot inside the block. The module reads the address stored there
    // and writes the value of opened to it, so slot changes while the block does not.
    StandInAnswer open = Reply(1, 0, kStandInThroughPointer, offsetof(OpenBlock, handleSlot), &opened, sizeof opened);
    ASSERT_TRUE(s.answer(&open));
    StandInAnswer fail = Reply(8, -132);
    ASSERT_TRUE(s.answer(&fail));

    UINT_PTR slot = 0;
    OpenBlock block{"LPT1:", &slot};
    EXPECT_EQ(Call(s.module, m, 1, 0, 1, &block), 0);
    EXPECT_EQ(slot, opened);
    // This answer has no target bytes, so a null block is fine and only the result comes back.
    EXPECT_EQ(Call(s.module, m, 8, slot, 1, nullptr), -132);
    EXPECT_EQ(Call(s.module, m, 2, slot, 1, nullptr), 0);  // unscripted: success, nothing written

    ASSERT_EQ(s.callCount(), 3u);
    StandInCall c{};
    ASSERT_TRUE(s.getCall(0, &c));
    EXPECT_EQ(c.command, 1u);
    EXPECT_EQ(c.portNumber, m.parallel ? 1 : -1);
    EXPECT_EQ(c.blockPresent, 1u);
    ASSERT_EQ(c.blockBytes, sizeof(OpenBlock));
    OpenBlock seen{};
    std::memcpy(&seen, c.block, sizeof seen);
    // The log holds the block's raw bytes, so the pointer in it still equals the address of the
    // local slot.
    EXPECT_EQ(seen.handleSlot, &slot);
    ASSERT_TRUE(s.getCall(1, &c));
    EXPECT_EQ(c.command, 8u);
    EXPECT_EQ(c.handle, opened);
    EXPECT_EQ(c.blockPresent, 0u);
    // Three calls fill indexes 0 to 2, so 3 is the first one refused.
    EXPECT_FALSE(s.getCall(3, &c));
  }
}

TEST(StandInTransport, QueuedAnswersRunInOrderAndTheLastOneStays) {
  zrkv_test::TempSystemRoot root;
  StandIn s(root, "ZRDFA035.DLL");
  ASSERT_TRUE(s.Ready());
  auto entry = Proc<STANDIN_IO_IF_PROC>(s.module, "DEFPR_IO_IF");
  DWORD count = 0;
  ASSERT_TRUE(s.setBlockBytes(9, sizeof count));
  for (int32_t result : {-1, -2, -3}) {
    // Each answer carries its own number as data, 1 for -1 and so on, so a result paired with the
    // wrong bytes would show.
    DWORD value = static_cast<DWORD>(-result);
    StandInAnswer a = Reply(9, result, kStandInIntoBlock, 0, &value, sizeof value);
    ASSERT_TRUE(s.answer(&a));
  }
  // Four calls meet three answers: the first two are used up, and -3 serves the third call and the
  // fourth.
  const int32_t expected[] = {-1, -2, -3, -3};
  for (int32_t want : expected) {
    EXPECT_EQ(entry(9, 7, &count), want);
    EXPECT_EQ(count, static_cast<DWORD>(-want));
  }
  s.reset();
  EXPECT_EQ(s.callCount(), 0u);
  // With the script gone the command falls back to the default result 0.
  EXPECT_EQ(entry(9, 7, &count), 0);
}

TEST(StandInTransport, ScriptsThatReachPastTheDeclaredBlockWriteNothing) {
  zrkv_test::TempSystemRoot root;
  StandIn s(root, "MFPQT035.DLL");
  ASSERT_TRUE(s.Ready());
  auto entry = Proc<STANDIN_IO_IF_PROC>(s.module, "MFPI_IO_IF");
  const BYTE bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(s.setBlockBytes(4, kStandInBlockMax + 1));
  StandInAnswer tooLong = Reply(4, 0, kStandInIntoBlock, 0, bytes, sizeof bytes);
  // Raised only after Reply has run, since Reply would otherwise copy that many bytes out of an
  // 8-byte array.
  tooLong.length = kStandInReplyMax + 1;
  EXPECT_FALSE(s.answer(&tooLong));
  EXPECT_FALSE(s.answer(nullptr));

  ASSERT_TRUE(s.setBlockBytes(4, 4));
  StandInAnswer past = Reply(4, -5, kStandInIntoBlock, 0, bytes, sizeof bytes);  // 8 bytes into a 4-byte block
  ASSERT_TRUE(s.answer(&past));
  // Twice the declared 4 bytes, so a stray write of all 8 would stay inside this array and be seen
  // by the loop below.
  BYTE block[8] = {};
  // The range check compares 0 + 8 with 4 and skips the write, but the scripted result is still
  // returned.
  EXPECT_EQ(entry(4, 1, block), -5);
  for (BYTE b : block) EXPECT_EQ(b, 0);
  // An unscripted command records no block bytes at all.
  EXPECT_EQ(entry(5, 1, block), 0);
  StandInCall c{};
  // Index 1 is the call of command 5; the refused scripting calls above leave no entry in the log.
  ASSERT_TRUE(s.getCall(1, &c));
  EXPECT_EQ(c.blockBytes, 0u);
}

}  // namespace
