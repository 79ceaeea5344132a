// ZRDVA035.DLL as outside programs meet it: installed with its transports in a folder of a fresh
// system root (none of them where the search order would find them), loaded by its full path,
// and driving the recording transports, a scripted port reservation and the real USB transport
// over a simulated printer.
#include <windows.h>
#include <usbprint.h>

#include <gtest/gtest.h>
#include <zrkv/memory.h>
#include <zrkv_standin_transport.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_io.h"
#include "usb_transport_fixture.h"

namespace {

using zrusb_test::HostFile;

// The tests drive the dispatcher through its exported DeviceIO_IF, with a command, a handle and a
// block, and then look at what the recording transports were sent, which ports were reserved and
// what the handle record holds. SetUp fills the folder, loads the libraries and scripts the
// answers a successful open needs. Scripted answers to a command are used in turn and the last one
// stays in force, while recorded calls pile up until a StandIn is made anew. Tests therefore note
// the call count first, or rebuild the StandIn.
constexpr char kFolder[] = "C:\\Zordata\\";
constexpr char kPrinters[] = "System\\CurrentControlSet\\Control\\Print\\Printers\\";
// The value the scripted opens hand back. A later call that carries it shows that the dispatcher
// kept the transport's handle in its record.
constexpr UINT_PTR kTransportHandle = 0x5150;

// T has to match the export's signature and calling convention, as the casts switch off any check
// by the language.
template <typename T>
T Proc(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::string FolderPath(const char* file) { return zrkv_test::Joined({kFolder, file}); }

// One recording transport, loaded from the dispatcher's folder so the test and the dispatcher
// share its record.
struct StandIn {
  HMODULE module = nullptr;
  // Making a StandIn also clears the calls and answers of the library, which is how a test starts
  // over halfway. If the file cannot be loaded, module stays null.
  explicit StandIn(const char* file) {
    module = LoadLibraryA(FolderPath(file).c_str());
    if (module) Proc<StandIn_Reset_Proc>(module, "StandIn_Reset")();
  }
  // Gives back this object's own reference; the library stays loaded for as long as the dispatcher
  // holds another.
  ~StandIn() {
    if (module) FreeLibrary(module);
  }
  // Says how many bytes of a command's block are to be recorded. The block arrives as a bare
  // pointer, so the transport cannot find its size by itself.
  void Bytes(DWORD command, DWORD bytes) const {
    Proc<StandIn_SetBlockBytes_Proc>(module, "StandIn_SetBlockBytes")(command, bytes);
  }
  // Queues one answer. By default only the result is scripted; with a target, length bytes are
  // also written at offset, through the handle or through a pointer in the block. The bytes are
  // copied into the answer, so they need not outlive the call, but length must not exceed the size
  // of a.bytes.
  void Answer(DWORD command, int32_t result, DWORD target = kStandInNoBytes, DWORD offset = 0,
              const void* bytes = nullptr, DWORD length = 0) const {
    StandInAnswer a{};
    a.command = command;
    a.result = result;
    a.target = target;
    a.offset = offset;
    a.length = length;
    if (length) std::memcpy(a.bytes, bytes, length);
    Proc<StandIn_Answer_Proc>(module, "StandIn_Answer")(&a);
  }
  // The one answer of a command from now on.
  void Forget(DWORD command) const { Proc<StandIn_Forget_Proc>(module, "StandIn_Forget")(command); }
  // Forgetting comes first: an answer that is merely queued would wait behind those already
  // scripted, and the next call would still get an old one.
  void Set(DWORD command, int32_t result) const {
    Proc<StandIn_Forget_Proc>(module, "StandIn_Forget")(command);
    Answer(command, result);
  }
  // The width written is the size of T, so DWORD{4} writes four bytes and a UINT_PTR as many as a
  // pointer has. The type at the call must therefore match the transport's output field.
  template <typename T>
  void AnswerWith(DWORD command, int32_t result, DWORD target, DWORD offset, T value) const {
    Answer(command, result, target, offset, &value, sizeof value);
  }
  // Returns a snapshot in call order; calls made afterwards do not appear in it.
  std::vector<StandInCall> Calls() const {
    std::vector<StandInCall> calls(Proc<StandIn_CallCount_Proc>(module, "StandIn_CallCount")());
    for (DWORD i = 0; i < calls.size(); ++i) Proc<StandIn_GetCall_Proc>(module, "StandIn_GetCall")(i, &calls[i]);
    return calls;
  }
  std::vector<DWORD> Commands() const {
    std::vector<DWORD> out;
    for (const StandInCall& c : Calls()) out.push_back(c.command);
    return out;
  }
  // Without a recorded call this gives a zeroed StandInCall, so a test fails on the compared
  // values and not by reading an empty list.
  StandInCall Last() const {
    auto calls = Calls();
    return calls.empty() ? StandInCall{} : calls.back();
  }
};

// Reads a field by its byte offset in the recorded block, with memcpy because an offset need not
// suit the alignment of T. The field has to lie within the bytes that were recorded for the
// command.
template <typename T>
T At(const StandInCall& call, size_t offset) {
  T value{};
  std::memcpy(&value, call.block + offset, sizeof value);
  return value;
}

// One entry of the reservation log, a reserve or a release. Equality includes the flag, so a
// release with another flag than its reserve fails the comparison.
struct Reservation {
  bool reserve;
  std::string port;
  DWORD multifunction;
  bool operator==(const Reservation& o) const {
    return reserve == o.reserve && port == o.port && multifunction == o.multifunction;
  }
};

// Surrounds the dispatcher with scripted transports and a scripted port reservation. The base
// class brings the system root and the simulated USB printer, so its SetUp runs first and its
// TearDown last.
class DispatcherTest : public zrusb_test::UsbTransportTest {
 protected:
  void SetUp() override {
    UsbTransportTest::SetUp();
    const std::string modules = ZRKV_MODULE_DIR;
    for (const char* file : {"ZRDVA035.DLL", "ZRUSB035.DLL", "ZRLPT035.DLL", "MFPQT035.DLL", "ZRULT035.DLL",
                             "zsnmpacc.dll", "ZRDFA035.DLL"})
      root_.WriteFile(std::string("C/Zordata/") + file, HostFile((modules + "/" + file).c_str()));
    root_.WriteFile("C/Zordata/ZRCLB035.DLL", HostFile(ZRKV_STANDIN_COMMON));
    // Loaded before the dispatcher from the same folder, so that the dispatcher's reservations
    // reach the instance that the test scripts and reads.
    common_ = LoadLibraryA(FolderPath("ZRCLB035.DLL").c_str());
    ASSERT_NE(common_, nullptr);
    Proc<void(WINAPI*)()>(common_, "StandInCommon_Reset")();
    dispatcher_ = LoadLibraryA(FolderPath("ZRDVA035.DLL").c_str());
    ASSERT_NE(dispatcher_, nullptr) << GetLastError();
    io_ = Proc<DeviceIO_IF_PROC>(dispatcher_, "DeviceIO_IF");
    ASSERT_NE(io_, nullptr);
    lpt_ = std::make_unique<StandIn>("ZRLPT035.DLL");
    mfp_ = std::make_unique<StandIn>("MFPQT035.DLL");
    ult_ = std::make_unique<StandIn>("ZRULT035.DLL");
    snmp_ = std::make_unique<StandIn>("zsnmpacc.dll");
    dfa_ = std::make_unique<StandIn>("ZRDFA035.DLL");
    // Opens hand back a transport handle the later calls must carry.
    lpt_->AnswerWith(2, 0, kStandInThroughHandle, 0, kTransportHandle);
    ult_->AnswerWith(1, 0, kStandInThroughHandle, 0, kTransportHandle);
    dfa_->AnswerWith(1, 0, kStandInThroughHandle, 0, kTransportHandle);
    mfp_->Bytes(1, 48);
    mfp_->AnswerWith(1, 0, kStandInThroughPointer, 16, kTransportHandle);  // into the area's handle field
    // This transport returns its handle as the result of the open, so there is no output target to
    // script.
    snmp_->Answer(1, int32_t(kTransportHandle));
    snmp_->Answer(3, 1);  // its close answers nonzero for a good close
  }
  // The transports are let go before the dispatcher and the dispatcher before the common library
  // it uses. The base class comes last, when nothing from the folder is held by this fixture any
  // more.
  void TearDown() override {
    lpt_.reset();
    mfp_.reset();
    ult_.reset();
    snmp_.reset();
    dfa_.reset();
    if (dispatcher_) FreeLibrary(dispatcher_);
    if (common_) FreeLibrary(common_);
    UsbTransportTest::TearDown();
  }

  int32_t Io(DWORD command, UINT_PTR handle, void* block) { return io_(command, handle, block); }
  // Leaves the three fields for a handle copy null, so none is made. The slot is passed through as
  // it is, which lets a test preset it and see whether a failed open wrote to it.
  int32_t Open(DWORD kind, const char* printer, const char* port, UINT_PTR* handle, const void* settings = nullptr,
               void* context = nullptr) {
    DeviceIoOpenBlock block{printer, port, handle, settings, context, nullptr, nullptr, nullptr};
    return io_(DEVIO_OPEN, kind, &block);
  }
  // For opens that are expected to succeed. A failure is recorded but does not stop the test, and
  // 0 is returned unless the slot was written.
  UINT_PTR Opened(DWORD kind, const char* port, const char* printer = nullptr, const void* settings = nullptr) {
    UINT_PTR handle = 0;
    EXPECT_EQ(Open(kind, printer, port, &handle, settings), 0) << port;
    return handle;
  }
  int32_t Close(UINT_PTR handle) { return io_(DEVIO_CLOSE, handle, nullptr); }

  // Copies the header out under the lock, because a pointer into the block holds good only while
  // it is locked. A handle that cannot be locked gives a zeroed header.
  static DeviceAccessHeader Header(UINT_PTR handle) {
    DeviceAccessHeader header{};
    const void* bytes = GlobalLock(reinterpret_cast<HGLOBAL>(handle));
    if (bytes) std::memcpy(&header, bytes, sizeof header);
    GlobalUnlock(reinterpret_cast<HGLOBAL>(handle));
    return header;
  }
  // The area begins nameAreaLength bytes into the record. Header locks the same block a second
  // time inside the expression, which works because GlobalLock counts its locks.
  template <typename Area>
  static Area AreaOf(UINT_PTR handle) {
    Area area{};
    const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(reinterpret_cast<HGLOBAL>(handle)));
    if (bytes) std::memcpy(&area, bytes + Header(handle).nameAreaLength, sizeof area);
    GlobalUnlock(reinterpret_cast<HGLOBAL>(handle));
    return area;
  }

  static void PrinterKey(const char* printer, const char* port) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, zrkv_test::Joined({kPrinters, printer}).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    // The stored length includes the terminator, as registry strings expect; with a null port the
    // key is made without a Port value.
    if (port) RegSetValueExA(key, "Port", 0, REG_SZ, reinterpret_cast<const BYTE*>(port), DWORD(strlen(port) + 1));
    RegCloseKey(key);
  }
  static void DriverData(const char* printer, const char* name, DWORD value) {
    zrusb_test::PutDword(zrkv_test::Joined({kPrinters, printer, "\\PrinterDriverData"}).c_str(), name, value);
  }

  void Reserve(DWORD answer) { Proc<void(WINAPI*)(DWORD)>(common_, "StandInCommon_Reserve")(answer); }
  // Reads the whole log since its last reset, in order, so a test can compare the full sequence or
  // only its last entry.
  std::vector<Reservation> Reservations() {
    std::vector<Reservation> out;
    const DWORD n = Proc<DWORD(WINAPI*)()>(common_, "StandInCommon_Calls")();
    for (DWORD i = 0; i < n; ++i) {
      DWORD reserve = 0, multifunction = 0;
      char port[128];
      Proc<BOOL(WINAPI*)(DWORD, DWORD*, char*, DWORD, DWORD*)>(common_, "StandInCommon_Call")(i, &reserve, port,
                                                                                           sizeof port, &multifunction);
      out.push_back({reserve != 0, port, multifunction});
    }
    return out;
  }

  // The default branch serves the multifunction kinds. DEVKIND_USB has no recording transport and
  // would land there too, so the USB tests do not call this.
  const StandIn& TransportOf(DWORD kind) const {
    switch (kind) {
      case DEVKIND_PARALLEL: return *lpt_;
      case DEVKIND_USB_TO_PARALLEL: return *ult_;
      case DEVKIND_SNMP: return *snmp_;
      case DEVKIND_DEFAULT: return *dfa_;
      default: return *mfp_;
    }
  }

  HMODULE common_ = nullptr;
  HMODULE dispatcher_ = nullptr;
  DeviceIO_IF_PROC io_ = nullptr;
  // Held by pointer so that a test can drop one transport, or replace it with a freshly reset one,
  // while the others stay.
  std::unique_ptr<StandIn> lpt_, mfp_, ult_, snmp_, dfa_;
};

// The length word is what makes the dispatcher take this as a transfer block. Behind the mode the
// other seven settings are the distinct values 1 to 7.
DeviceIoOpenSettingsTransfer TransferBlock(DWORD mode) {
  DeviceIoOpenSettingsTransfer block{};
  block.length = DEVIO_OPEN_SETTINGS_TRANSFER;
  block.settings = PortTransferSettings{mode, 1, 2, 3, 4, 5, 6, 7};
  return block;
}

// ---- Opening ----

TEST_F(DispatcherTest, OpenChoosesTheKindFromThePortTypeTheSettingsBlockAndThePrinter) {
  PrinterKey("Mfp", "LPT1:");
  // With mode 8 an automatic open for this printer becomes a multifunction one unless a block says
  // otherwise.
  DriverData("Mfp", "TransferMode", 8);
  const DeviceIoOpenSettingsTransfer transfer = TransferBlock(0x302);
  DeviceIoOpenSettingsFull full{DEVIO_OPEN_SETTINGS_FULL, 0x777, "LANG", {0x308, 1, 2, 3, 4, 5, 6, 7}};
  DeviceIoOpenSettingsFunction function{DEVIO_OPEN_SETTINGS_FUNCTION, 0x10251, "LANG"};
  // A block whose length word agrees with its real size of 20 bytes but with none of the known
  // open blocks.
  struct {
    DWORD length;
    DWORD rest[4];
  } odd{20, {}};
  struct Case {
    DWORD kind;
    const char* printer;
    const char* port;
    const void* settings;
    int32_t result;
    DWORD openedKind;  // 0: nothing opened
  };
  const Case cases[] = {
      {DEVKIND_AUTO, nullptr, "LPT1:", nullptr, 0, DEVKIND_PARALLEL},
      {DEVKIND_AUTO, nullptr, "LPT1:", &transfer, 0, DEVKIND_PARALLEL},
      {DEVKIND_AUTO, nullptr, "LPT1:", &full, 0, DEVKIND_MFP},
      {DEVKIND_AUTO, nullptr, "LPT1:", &function, 0, DEVKIND_MFP},
      {DEVKIND_AUTO, "Mfp", "LPT1:", nullptr, 0, DEVKIND_MFP},
      {DEVKIND_AUTO, "Mfp", nullptr, nullptr, 0, DEVKIND_MFP},  // the port from the printer's key
      {DEVKIND_AUTO, nullptr, "LPT1:", &odd, DEVIO_E_PORT_NAME, 0},
      {DEVKIND_PARALLEL, nullptr, "LPT1:", &odd, DEVIO_E_ARGUMENT, 0},
      {DEVKIND_PARALLEL, nullptr, "LPT1:", &full, DEVIO_E_ARGUMENT, 0},
      {DEVKIND_MFP_6, nullptr, "LPT1:", &transfer, DEVIO_E_ARGUMENT, 0},
      {DEVKIND_AUTO, "Mfp", "USB001", nullptr, DEVIO_E_ARGUMENT, 0},  // the multifunction USB kind has no transport
      {DEVKIND_USB, nullptr, "LPT1:", nullptr, DEVIO_E_ARGUMENT, 0},
      {DEVKIND_USB_TO_PARALLEL, nullptr, "LPT1:", nullptr, DEVIO_E_ARGUMENT, 0},
      {DEVKIND_AUTO, nullptr, "PRNUSB1", nullptr, 0, DEVKIND_USB_TO_PARALLEL},
      {DEVKIND_AUTO, nullptr, "127.0.0.1", nullptr, 0, DEVKIND_SNMP},
      {DEVKIND_AUTO, nullptr, "FILE:", nullptr, 0, DEVKIND_DEFAULT},
      {DEVKIND_SNMP, nullptr, "LPT1:", nullptr, 0, DEVKIND_SNMP},
      {DEVKIND_AUTO, nullptr, nullptr, nullptr, DEVIO_E_ARGUMENT, 0},
      {DEVKIND_AUTO, "NoSuchPrinter", nullptr, nullptr, DEVIO_E_PORT_NAME, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port ? c.port : "(none)") + " kind " + std::to_string(c.kind) + " printer " +
                 (c.printer ? c.printer : "(none)"));
    // A value that is no handle, so that an untouched slot can be told from a written one.
    UINT_PTR handle = 0x77;
    ASSERT_EQ(Open(c.kind, c.printer, c.port, &handle, c.settings), c.result);
    if (c.openedKind == 0) {
      EXPECT_EQ(handle, 0x77u) << "a failed open leaves the slot alone";
      continue;
    }
    EXPECT_EQ(Header(handle).kind, c.openedKind);
    // The parallel transport opens with command 2, the other recording transports with command 1.
    EXPECT_EQ(TransportOf(c.openedKind).Calls().back().command, c.openedKind == DEVKIND_PARALLEL ? 2u : 1u);
    // Closing here lets the next row start with nothing open, as most rows use the same port.
    EXPECT_EQ(Close(handle), 0);
  }
}

TEST_F(DispatcherTest, AnUnknownKindOpensNothingAndReportsSuccess) {
  UINT_PTR handle = 0x77;
  EXPECT_EQ(Open(50, nullptr, "LPT1:", &handle), 0);
  // Success without an open writes 0 to the slot, whereas a failed open leaves it alone.
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(Io(DEVIO_GET_STATUS, handle, nullptr), DEVIO_E_HANDLE);
  // Asked for a copy of what it did not make, it fails.
  void* copy = nullptr;
  DWORD names = 0, area = 0;
  DeviceIoOpenBlock block{nullptr, "LPT1:", &handle, nullptr, nullptr, &copy, &names, &area};
  EXPECT_EQ(Io(DEVIO_OPEN, 50, &block), DEVIO_E_MEMORY);
  EXPECT_TRUE(lpt_->Calls().empty());
}

TEST_F(DispatcherTest, ThePortReservationDecidesAndIsReleasedWithTheSameFlag) {
  struct Case {
    DWORD kind;
    DWORD answer;
    int32_t result;
  };
  // The answer 20001 means busy for both kinds. 20002 fails a parallel open with that very number
  // but lets a multifunction open go on, and another nonzero answer such as 7 is returned
  // unchanged.
  const Case cases[] = {
      {DEVKIND_PARALLEL, 20001, DEVIO_E_PORT_BUSY}, {DEVKIND_PARALLEL, 20002, 20002},
      {DEVKIND_MFP, 20002, 0},                      {DEVKIND_MFP, 20001, DEVIO_E_PORT_BUSY},
      {DEVKIND_PARALLEL, 7, 7},                     {DEVKIND_DEFAULT, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " answered " + std::to_string(c.answer));
    // Empties the log, so that the expected list holds the entries of this row alone.
    Proc<void(WINAPI*)()>(common_, "StandInCommon_Reset")();
    Reserve(c.answer);
    UINT_PTR handle = 0;
    ASSERT_EQ(Open(c.kind, nullptr, "LPT1:", &handle), c.result);
    const DWORD flag = c.kind == DEVKIND_MFP ? 1 : 0;
    // A refused reservation is followed by no release; only a row that opened expects a second
    // entry, written by the close.
    std::vector<Reservation> expected{{true, "LPT1:", flag}};
    if (c.result == 0) {
      EXPECT_EQ(Close(handle), 0);
      expected.push_back({false, "LPT1:", flag});
    }
    EXPECT_EQ(Reservations(), expected);
  }
}

TEST_F(DispatcherTest, AFailedOpenReleasesTheReservationTheRecordAndTheLibrary) {
  dfa_->Set(1, -55);
  UINT_PTR handle = 0;
  EXPECT_EQ(Open(DEVKIND_DEFAULT, "", "FILE:", &handle), -55);
  // The transport's -55 comes back unchanged, and the port is released although no handle was
  // given out.
  EXPECT_EQ(Reservations(), (std::vector<Reservation>{{true, "FILE:", 0}, {false, "FILE:", 0}}));
  // A transport that is not there.
  ult_.reset();
  // Windows does not delete the file of a loaded library, so ult_ lets go of it first. The open
  // then fails at loading, with the port already reserved.
  ASSERT_EQ(std::remove(root_.HostPath("C/Zordata/ZRULT035.DLL").c_str()), 0);
  EXPECT_EQ(Open(DEVKIND_AUTO, nullptr, "PRNUSB1", &handle), DEVIO_E_LIBRARY);
  EXPECT_EQ(Reservations().back(), (Reservation{false, "PRNUSB1", 0}));
  // Port names the USB kinds need.
  EXPECT_EQ(Open(DEVKIND_USB, "Nobody", nullptr, &handle), DEVIO_E_PORT_NAME);
  // None of the three failed opens wrote to the slot.
  EXPECT_EQ(handle, 0u);
}

// The parallel open's handshakes: the mode it ends in and the transport commands sent.
// Every allocation of an open with a handle copy, failed in turn: the open fails cleanly and
// leaves no port open, no reservation held and no block behind.
TEST_F(DispatcherTest, AnOpenThatRunsOutOfMemoryLeavesNothingOpen) {
  // Becomes true when an allocation fails after the transport was opened, the case in which the
  // dispatcher has to close it again.
  bool closedAfterOpen = false;
  // The number of the allocation to fail goes up by one each round until an open finishes without
  // reaching it; 400 only bounds the loop.
  for (ULONG n = 1; n < 400; ++n) {
    SCOPED_TRACE(n);
    // Rebuilt each round, so that the command list below belongs to this open alone.
    dfa_ = std::make_unique<StandIn>("ZRDFA035.DLL");
    dfa_->AnswerWith(1, 0, kStandInThroughHandle, 0, kTransportHandle);
    Proc<void(WINAPI*)()>(common_, "StandInCommon_Reset")();
    // Taken after the StandIn and the log are renewed and before the failure is armed, so a
    // difference at the end comes from the open.
    const ULONG blocks = ZrkvLiveMemoryBlocks(nullptr);
    void* copy = nullptr;
    DWORD names = 0, areaSize = 0;
    UINT_PTR handle = 0x77;
    DeviceIoOpenBlock open{"", "FILE:", &handle, nullptr, nullptr, &copy, &names, &areaSize};
    // Armed right before the call and reset right after it, so the test's own allocations do not
    // fail in its place.
    ZrkvFailAllocation(n, FALSE);
    const int32_t result = Io(DEVIO_OPEN, DEVKIND_DEFAULT, &open);
    // A count of n or more means the armed allocation was tried. It has to be read before the
    // reset.
    const bool failed = ZrkvAllocationCount() >= n;
    ZrkvResetAllocationFailures();
    if (!failed) {
      ASSERT_EQ(result, 0);
      // The copy is a block of its own that the caller frees; closing the handle does not do it.
      GlobalUnlock(GlobalHandle(copy));
      GlobalFree(GlobalHandle(copy));
      EXPECT_EQ(Close(handle), 0);
      break;
    }
    if (result == 0) {  // the failure was one the open could do without
      GlobalUnlock(GlobalHandle(copy));
      GlobalFree(GlobalHandle(copy));
      Close(handle);
      continue;
    }
    EXPECT_LT(result, 0);
    EXPECT_EQ(handle, 0x77u);
    const auto commands = dfa_->Commands();
    const bool opened = std::count(commands.begin(), commands.end(), 1u) > 0;
    // Command 2 is the close: one is expected if the open command went out, none if memory ran out
    // earlier.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 2u), opened ? 1 : 0);
    closedAfterOpen |= opened;
    const auto reservations = Reservations();
    // Memory may run out before the port is reserved, so an empty log is accepted; otherwise the
    // last entry must be the release.
    if (!reservations.empty()) {
      EXPECT_EQ(reservations.back(), (Reservation{false, "FILE:", 0}));
    }
    // The failed open has to give back what it allocated before the failure, the record included.
    EXPECT_EQ(ZrkvLiveMemoryBlocks(nullptr), blocks);
  }
  EXPECT_TRUE(closedAfterOpen) << "the handle copy's own failure was walked";
}

TEST_F(DispatcherTest, ParallelOpenNegotiatesEcpAndSetsUpModeFive) {
  struct Case {
    const char* name;
    DWORD mode;
    std::vector<std::pair<DWORD, int32_t>> answers;
    BYTE status;  // the status byte command 14 gives
    int32_t result;
    std::vector<DWORD> commands;
    DWORD finalMode;
  };
  // Mode 0x303 sends command 23 and then reads the status with 14. Byte 0x10 keeps the mode; 0x08
  // makes 0x1303 fall back to 0x1302 through command 21, with the upper bits kept. A refused 23
  // goes straight to 21. If a later step fails for good, command 3 closes what command 2 opened,
  // while a refused open in mode 2 has nothing to close.
  const Case cases[] = {
      {"ECP kept", 0x303, {}, 0x10, 0, {2, 23, 14}, 0x303},
      {"ECP without the status bit", 0x1303, {}, 0x08, 0, {2, 23, 14, 21}, 0x1302},
      {"ECP request refused", 0x303, {{23, -1}}, 0, 0, {2, 23, 21}, 0x302},
      {"status unreadable", 0x303, {{14, -1}}, 0, DEVIO_E_OPEN_REFUSED, {2, 23, 14, 3}, 0},
      {"mode 2 refused", 0x303, {{23, -1}, {21, -1}}, 0, DEVIO_E_OPEN_REFUSED, {2, 23, 21, 3}, 0},
      {"open retried in mode 2", 0x303, {{2, -1}}, 0, 0, {2, 2}, 0x302},
      {"mode 5", 0x2305, {}, 0, 0, {2, 25}, 0x2305},
      {"mode 5 refused", 0x305, {{25, -1}}, 0, DEVIO_E_OPEN_REFUSED, {2, 25, 3}, 0},
      {"mode 2 open refused", 0x302, {{2, -1}}, 0, DEVIO_E_OPEN_REFUSED, {2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The new StandIn is built before the old one is destroyed, so the library stays loaded during
    // the exchange and only its record is cleared.
    lpt_ = std::make_unique<StandIn>("ZRLPT035.DLL");
    lpt_->Bytes(14, sizeof(void*));
    // Queued ahead of the standing answers below: with -1 for command 2, the first open fails and
    // the second gets the handle.
    for (const auto& [command, result] : c.answers) lpt_->Answer(command, result);
    lpt_->AnswerWith(2, 0, kStandInThroughHandle, 0, kTransportHandle);
    // The value is a BYTE, so exactly one byte is written through the pointer in the block of
    // command 14.
    lpt_->AnswerWith(14, 0, kStandInThroughPointer, 0, c.status);
    const DeviceIoOpenSettingsTransfer settings = TransferBlock(c.mode);
    UINT_PTR handle = 0;
    ASSERT_EQ(Open(DEVKIND_PARALLEL, nullptr, "LPT3:", &handle, &settings), c.result);
    EXPECT_EQ(lpt_->Commands(), c.commands);
    // The 3 of LPT3: has to go along with each call, those that are refused included.
    for (const StandInCall& call : lpt_->Calls()) EXPECT_EQ(call.portNumber, 3);
    // A refused open has left no record whose area could be read.
    if (c.result != 0) continue;
    const ParallelArea area = AreaOf<ParallelArea>(handle);
    EXPECT_EQ(area.settings.transferMode, c.finalMode);
    EXPECT_EQ(area.handle, kTransportHandle);
    EXPECT_EQ(area.portNumber, 3);
    EXPECT_EQ(area.transportBuffers, 0u) << "no printer: local buffers";
    EXPECT_EQ(Close(handle), 0);
    EXPECT_EQ(lpt_->Last().command, 3u);
    EXPECT_EQ(lpt_->Last().handle, kTransportHandle);
  }
}

TEST_F(DispatcherTest, MultifunctionOpenTakesTheKindsCodeAndThePrintersLanguage) {
  PrinterKey("Mfp", "LPT2:");
  DriverData("Mfp", "TransferMode", 9);
  mfp_->Bytes(1, 48);
  UINT_PTR handle = 0;
  // No port is passed, so LPT2: has to come from the printer's key.
  ASSERT_EQ(Open(DEVKIND_MFP_7, "Mfp", nullptr, &handle), 0);
  const StandInCall open = mfp_->Calls().at(0);
  EXPECT_EQ(open.handle, 1u);
  EXPECT_EQ(At<DWORD>(open, 24), 2u) << "transfer mode 9";
  EXPECT_EQ(At<DWORD>(open, 28), 0x10253u);
  // The recorded block holds only a pointer, so this comparison also needs the language text to be
  // still there after the open has returned.
  EXPECT_STREQ(At<const char*>(open, 32), "ZORDATA|NOVAR-W|5");
  EXPECT_EQ(AreaOf<MfpArea>(handle).handle, kTransportHandle) << "filled in by the transport";
  EXPECT_EQ(Close(handle), 0);
  EXPECT_EQ(mfp_->Last().command, 2u);
  EXPECT_EQ(Reservations().back(), (Reservation{false, "LPT2:", 1}));
  // A caller's block with a zero function code is refused after the reservation, which is released.
  DeviceIoOpenSettingsFunction zero{DEVIO_OPEN_SETTINGS_FUNCTION, 0, "L"};
  EXPECT_EQ(Open(DEVKIND_MFP, nullptr, "LPT2:", &handle, &zero), DEVIO_E_ARGUMENT);
  EXPECT_EQ(Reservations().back(), (Reservation{false, "LPT2:", 1}));
}

TEST_F(DispatcherTest, SnmpOpenReadAndDeviceId) {
  // Fourteen bytes cover a WORD at 0, the address pointer at 4 and a WORD at 12.
  snmp_->Bytes(1, 14);
  UINT_PTR handle = Opened(DEVKIND_AUTO, "127.0.0.1");
  const StandInCall open = snmp_->Calls().at(0);
  EXPECT_EQ(open.handle, 0u);
  EXPECT_EQ(At<WORD>(open, 0), 1u);
  EXPECT_STREQ(At<const char*>(open, 4), "127.0.0.1");
  // 161 is the standard UDP port of SNMP agents.
  EXPECT_EQ(At<WORD>(open, 12), 161u);
  EXPECT_EQ(AreaOf<SnmpArea>(handle).handle, kTransportHandle);

  // The transport returns the value it read as the result of command 2, so no output bytes are
  // scripted.
  snmp_->Answer(2, 0x1234);
  DWORD value = 0, count = 0;
  // A read delivers one DWORD, so a buffer of three bytes is refused and one of four is enough.
  DeviceIoTransferBlock small{&value, 3, &count, 0};
  EXPECT_EQ(Io(DEVIO_READ, handle, &small), DEVIO_E_ARGUMENT);
  DeviceIoTransferBlock read{&value, 4, &count, 0};
  EXPECT_EQ(Io(DEVIO_READ, handle, &read), 0);
  EXPECT_EQ(value, 0x1234u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(AreaOf<SnmpArea>(handle).lastValue, 0x1234u);

  char id[18];
  DWORD length = 9;
  // The text has 18 characters and is stored without a terminator: 17 bytes are too few, 18
  // suffice, and the string has to be built with its length.
  DeviceIoDeviceIdBlock shortBuffer{id, 17, &length, 0};
  EXPECT_EQ(Io(DEVIO_GET_DEVICE_ID, handle, &shortBuffer), DEVIO_E_ARGUMENT);
  DeviceIoDeviceIdBlock exact{id, 18, &length, 0};
  EXPECT_EQ(Io(DEVIO_GET_DEVICE_ID, handle, &exact), 0);
  EXPECT_EQ(std::string(id, length), "CMD:SNMP;MDL:SNMP;");
  EXPECT_EQ(Close(handle), 0);

  snmp_ = std::make_unique<StandIn>("zsnmpacc.dll");
  // An open result of 0 is no handle, so the dispatcher reports a refused open.
  snmp_->Answer(1, 0);
  EXPECT_EQ(Open(DEVKIND_SNMP, nullptr, "127.0.0.1", &handle), DEVIO_E_OPEN_REFUSED);
}

TEST_F(DispatcherTest, CloseSendsEachKindsCloseAndMapsItsAnswer) {
  struct Case {
    DWORD kind;
    const char* port;
    DWORD command;
    int32_t answer;
    int32_t result;
  };
  // A failed parallel close becomes DEVIO_E_ARGUMENT, while the multifunction, USB-to-parallel and
  // default transports have their own number passed on. SNMP is the other way round: its close
  // fails with 0.
  const Case cases[] = {
      {DEVKIND_PARALLEL, "LPT1:", 3, -5, DEVIO_E_ARGUMENT}, {DEVKIND_PARALLEL, "LPT1:", 3, 0, 0},
      {DEVKIND_MFP, "LPT1:", 2, -5, -5},                    {DEVKIND_USB_TO_PARALLEL, "PRNUSB1", 2, -6, -6},
      {DEVKIND_DEFAULT, "FILE:", 2, -7, -7},                {DEVKIND_SNMP, "127.0.0.1", 3, 0, DEVIO_E_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    UINT_PTR handle = Opened(c.kind, c.port);
    ASSERT_NE(handle, 0u);
    const StandIn& transport = TransportOf(c.kind);
    transport.Set(c.command, c.answer);
    EXPECT_EQ(Close(handle), c.result);
    EXPECT_EQ(transport.Last().command, c.command);
    EXPECT_EQ(transport.Last().blockPresent, 0u);
    EXPECT_EQ(Reservations().back(), (Reservation{false, c.port, c.kind == DEVKIND_MFP ? 1u : 0u}));
    // The record is gone even where the transport's close failed, so the caller must not use the
    // handle again or close it twice.
    EXPECT_EQ(GlobalFlags(reinterpret_cast<HGLOBAL>(handle)), UINT(GMEM_INVALID_HANDLE));
    // The same StandIn serves later rows, so its good answer is put back, which for SNMP is 1.
    transport.Set(c.command, c.kind == DEVKIND_SNMP ? 1 : 0);
  }
}

TEST_F(DispatcherTest, FreedForeignAndZeroHandlesAreRefused) {
  UINT_PTR handle = Opened(DEVKIND_DEFAULT, "FILE:");
  BYTE status = 0;
  DeviceIoStatusBlock block{&status};
  EXPECT_EQ(Io(25, handle, nullptr), 0) << "an unknown command on a good handle";
  EXPECT_EQ(Close(handle), 0);
  // The unknown command 25 gets the handle error here although it answered 0 before the close, so
  // the handle is checked ahead of the command.
  for (DWORD command : {DWORD{DEVIO_CLOSE}, DWORD{DEVIO_GET_STATUS}, DWORD{DEVIO_WRITE}, DWORD{DEVIO_GET_HANDLE_COPY}, 25u})
    EXPECT_EQ(Io(command, handle, &block), DEVIO_E_HANDLE) << command;
  EXPECT_EQ(Io(DEVIO_GET_STATUS, 0, &block), DEVIO_E_HANDLE);
  // A live global block that is no record of this module is not taken for one.
  HGLOBAL foreign = GlobalAlloc(GHND, 200);
  // GHND fills the block with zeros: it can be locked, but its header describes no record.
  EXPECT_EQ(Io(DEVIO_GET_STATUS, reinterpret_cast<UINT_PTR>(foreign), &block), DEVIO_E_ARGUMENT);
  // Closing the foreign block answers 0 without freeing it, so the test still has to free it
  // itself.
  EXPECT_EQ(Io(DEVIO_CLOSE, reinterpret_cast<UINT_PTR>(foreign), nullptr), 0);
  GlobalFree(foreign);
}

TEST_F(DispatcherTest, HandleCopyAndSettingsImageKeepTheLiveTransportHandle) {
  void* copy = nullptr;
  DWORD names = 0, areaSize = 0;
  UINT_PTR handle = 0;
  DeviceIoOpenBlock open{"", "LPT1:", &handle, nullptr, nullptr, &copy, &names, &areaSize};
  ASSERT_EQ(Io(DEVIO_OPEN, DEVKIND_PARALLEL, &open), 0);
  ASSERT_NE(copy, nullptr);
  // Two terminators, an empty printer name and the five characters of "LPT1:" follow the header.
  EXPECT_EQ(names, kDeviceAccessHeaderSize + 2 + 5);
  EXPECT_EQ(areaSize, sizeof(ParallelArea));
  // Edit the image: new settings, a forged handle and port number.
  ParallelArea edited;
  std::memcpy(&edited, static_cast<BYTE*>(copy) + names, sizeof edited);
  EXPECT_EQ(edited.settings.transferMode, 0x302u) << "defaults without a printer";
  edited.handle = 0xDEAD;
  edited.portNumber = 9;
  edited.settings.jobTimeOut = 1234;
  std::memcpy(static_cast<BYTE*>(copy) + names, &edited, sizeof edited);

  DeviceIoSetSettingsBlock positive{copy, 1, 0};
  EXPECT_EQ(Io(DEVIO_SET_SETTINGS, handle, &positive), DEVIO_E_ARGUMENT);
  DeviceIoSetSettingsBlock check{copy, -1, 1};
  EXPECT_EQ(Io(DEVIO_SET_SETTINGS, handle, &check), 0);
  // The 1 in the block's last field asks for a check only, so the accepted image has not reached
  // the record.
  EXPECT_EQ(AreaOf<ParallelArea>(handle).settings.jobTimeOut, 180000u);
  DeviceIoSetSettingsBlock set{copy, -1, 0};
  EXPECT_EQ(Io(DEVIO_SET_SETTINGS, handle, &set), 0);
  const ParallelArea live = AreaOf<ParallelArea>(handle);
  EXPECT_EQ(live.settings.jobTimeOut, 1234u);
  EXPECT_EQ(live.handle, kTransportHandle);
  EXPECT_EQ(live.portNumber, 1);
  // Command 21 hands the new settings to the transport, with the live handle and not the forged
  // 0xDEAD.
  EXPECT_EQ(lpt_->Last().command, 21u);
  EXPECT_EQ(lpt_->Last().handle, kTransportHandle);

  void* second = nullptr;
  DeviceIoHandleCopyBlock again{&second, &names, &areaSize};
  EXPECT_EQ(Io(DEVIO_GET_HANDLE_COPY, handle, &again), 0);
  // Compared over the sizes that the copy call has just filled in, and while the live record is
  // locked.
  EXPECT_EQ(std::memcmp(second, GlobalLock(reinterpret_cast<HGLOBAL>(handle)), names + areaSize), 0);
  GlobalUnlock(reinterpret_cast<HGLOBAL>(handle));
  DeviceIoHandleCopyBlock missing{&second, nullptr, &areaSize};
  EXPECT_EQ(Io(DEVIO_GET_HANDLE_COPY, handle, &missing), DEVIO_E_ARGUMENT);
  // Both copies came back locked and belong to the caller, so each is unlocked and freed here.
  for (void* c : {copy, second}) {
    HGLOBAL block = GlobalHandle(c);
    GlobalUnlock(block);
    GlobalFree(block);
  }
  EXPECT_EQ(Close(handle), 0);
}

// ---- Commands on an open handle ----

// What each command sends through each stand-in transport, with the block fields that matter.
TEST_F(DispatcherTest, CommandsReachTheirTransportCommands) {
  char data[8] = "payload";
  DWORD count = 0;
  BYTE status = 0;
  INT32 mode = 0;
  DeviceIoTransferBlock transfer{data, 7, &count, 900};
  DeviceIoStatusBlock statusBlock{&status};
  DeviceIoModeBlock modeBlock{&mode};
  DeviceIoValueBlock value{44};
  DWORD extended[2] = {1, 2};
  DeviceIoValueBlock once{0};  // a parallel reset sends its command once
  HGLOBAL buffer = GlobalAlloc(GHND, 64);
  // Offset 4 and length 60 end exactly at the buffer's 64 bytes.
  DeviceIoAsyncWriteBlock async{buffer, 4, 60, 300, 700};  // the fifth field is these transports' time-out
  DWORD finished = 0, transferred = 0;
  DeviceIoAsyncQueryBlock query{buffer, &finished, 60, &transferred};
  struct Case {
    DWORD kind;
    const char* port;
    DWORD command;
    void* block;
    DWORD transportCommand;  // 0: none sent
    DWORD blockBytes;        // the transport block's size
    DWORD checkOffset;       // a u32 of the transport's block, and its value
    DWORD checkValue;
  };
  // Some rows repeat a command to check another field of the same transport block. In the checked
  // values 7 is the data length, 900 the transfer time-out, 700 and 60 the time-out and length of
  // the asynchronous write, and 44 the value block's number. A checkValue of 0 means that no field
  // is compared.
  const Case cases[] = {
      {DEVKIND_MFP, "LPT1:", DEVIO_WRITE, &transfer, 3, 40, 24, 1024},
      {DEVKIND_MFP, "LPT1:", DEVIO_WRITE, &transfer, 3, 40, 32, 0x20001},
      {DEVKIND_MFP_8, "LPT1:", DEVIO_WRITE, &transfer, 3, 40, 32, 0},
      {DEVKIND_MFP, "LPT1:", DEVIO_WRITE, &transfer, 3, 40, 28, 900},
      {DEVKIND_MFP, "LPT1:", DEVIO_READ, &transfer, 4, 32, 24, 900},
      {DEVKIND_MFP, "LPT1:", DEVIO_RESET, &value, 11, 0, 0, 0},
      {DEVKIND_MFP, "LPT1:", DEVIO_GET_STATUS, &statusBlock, 12, 8, 0, 0},
      {DEVKIND_MFP, "LPT1:", DEVIO_EXTENDED, extended, 30000, 8, 4, 2},
      {DEVKIND_MFP, "LPT1:", DEVIO_SET_VALUE, &value, 0, 0, 0, 0},
      {DEVKIND_MFP, "LPT1:", DEVIO_ASYNC_WRITE, &async, 5, 40, 16, 1024},
      {DEVKIND_MFP, "LPT1:", DEVIO_ASYNC_WRITE, &async, 5, 40, 20, 700},
      {DEVKIND_MFP, "LPT1:", DEVIO_ASYNC_WRITE, &async, 5, 40, 24, 0x20001},
      {DEVKIND_MFP, "LPT1:", DEVIO_ASYNC_QUERY, &query, 6, 16, 0, 0},
      {DEVKIND_DEFAULT, "FILE:", DEVIO_ASYNC_WRITE, &async, 5, 24, 16, 700},
      {DEVKIND_USB_TO_PARALLEL, "PRNUSB1", DEVIO_ASYNC_WRITE, &async, 5, 24, 12, 60},
      {DEVKIND_DEFAULT, "FILE:", DEVIO_WRITE, &transfer, 3, 32, 24, 900},
      {DEVKIND_DEFAULT, "FILE:", DEVIO_READ, &transfer, 4, 32, 8, 7},
      {DEVKIND_DEFAULT, "FILE:", DEVIO_GET_STATUS, &statusBlock, 12, 8, 0, 0},
      {DEVKIND_DEFAULT, "FILE:", DEVIO_RESET, &value, 11, 0, 0, 0},
      {DEVKIND_DEFAULT, "FILE:", DEVIO_EXTENDED, extended, 0, 0, 0, 0},
      {DEVKIND_USB_TO_PARALLEL, "PRNUSB1", DEVIO_WRITE, &transfer, 3, 24, 8, 7},
      {DEVKIND_USB_TO_PARALLEL, "PRNUSB1", DEVIO_READ, &transfer, 4, 24, 8, 7},
      {DEVKIND_USB_TO_PARALLEL, "PRNUSB1", DEVIO_GET_MODE, &modeBlock, 7, 8, 0, 0},
      {DEVKIND_USB_TO_PARALLEL, "PRNUSB1", DEVIO_RESET, &value, 9, 4, 0, 44},
      {DEVKIND_USB_TO_PARALLEL, "PRNUSB1", DEVIO_GET_STATUS, &statusBlock, 10, 8, 0, 0},
      {DEVKIND_PARALLEL, "LPT1:", DEVIO_SET_VALUE, &value, 23, 4, 0, 44},
      {DEVKIND_PARALLEL, "LPT1:", DEVIO_PARALLEL_CONTROL, nullptr, 24, 0, 0, 0},
      {DEVKIND_PARALLEL, "LPT1:", DEVIO_GET_MODE, &modeBlock, 20, 8, 0, 0},
      {DEVKIND_PARALLEL, "LPT1:", DEVIO_GET_STATUS, &statusBlock, 14, 8, 0, 0},
      {DEVKIND_PARALLEL, "LPT1:", DEVIO_RESET, &once, 15, 0, 0, 0},
      {DEVKIND_PARALLEL, "LPT1:", DEVIO_WRITE, &transfer, 13, 48, 8, 7},
      {DEVKIND_PARALLEL, "LPT1:", DEVIO_EXTENDED, extended, 0, 0, 0, 0},
      {DEVKIND_SNMP, "127.0.0.1", DEVIO_WRITE, &transfer, 0, 0, 0, 0},
      {DEVKIND_SNMP, "127.0.0.1", DEVIO_GET_STATUS, &statusBlock, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " command " + std::to_string(c.command));
    UINT_PTR handle = Opened(c.kind, c.port);
    const StandIn& transport = TransportOf(c.kind);
    transport.Bytes(c.transportCommand, c.blockBytes);
    // The open has already sent calls, so the command under test is the one at this index.
    const size_t before = transport.Calls().size();
    // The row that sends DEVIO_SET_VALUE to a multifunction handle expects an argument error; only
    // the parallel kind has a transport command for it.
    const int32_t expected = c.kind != DEVKIND_PARALLEL && c.command == DEVIO_SET_VALUE ? DEVIO_E_ARGUMENT : 0;
    EXPECT_EQ(Io(c.command, handle, c.block), expected);
    const auto calls = transport.Calls();
    if (c.transportCommand == 0) {
      // Commands a kind has no use for, such as DEVIO_EXTENDED on a default handle, must send
      // nothing at all.
      EXPECT_EQ(calls.size(), before);
    } else {
      // A command may send more than one call, as a repeated device query would, so only the first
      // new call is examined.
      ASSERT_GT(calls.size(), before);
      const StandInCall& call = calls[before];
      EXPECT_EQ(call.command, c.transportCommand);
      EXPECT_EQ(call.handle, kTransportHandle);
      // Only parallel calls carry the port number; for the other transports -1 is recorded.
      EXPECT_EQ(call.portNumber, c.kind == DEVKIND_PARALLEL ? 1 : -1);
      if (c.checkValue) {
        EXPECT_EQ(At<DWORD>(call, c.checkOffset), c.checkValue);
      }
    }
    Close(handle);
  }
  GlobalFree(buffer);
}

TEST_F(DispatcherTest, ParallelFailuresAreMappedPerCommand) {
  BYTE status = 0;
  INT32 mode = 0;
  char data[4] = "abc";
  DWORD count = 0;
  DeviceIoTransferBlock transfer{data, 3, &count, 100};
  DeviceIoStatusBlock statusBlock{&status};
  DeviceIoModeBlock modeBlock{&mode};
  DeviceIoValueBlock value{5};
  DeviceIoValueBlock once{0};
  struct Case {
    DWORD command;
    void* block;
    DWORD transportCommand;
    int32_t answer;
    int32_t result;
  };
  // The same answer means different things by command. -7 is DEVIO_E_TRANSFER for a write but
  // DEVIO_E_ARGUMENT for a status read or a reset; -9 is DEVIO_E_READ for a write or a set value
  // but DEVIO_E_ARGUMENT for a mode query.
  const Case cases[] = {
      {DEVIO_WRITE, &transfer, 13, -7, DEVIO_E_TRANSFER},   {DEVIO_WRITE, &transfer, 13, -19, DEVIO_E_WRITE},
      {DEVIO_WRITE, &transfer, 13, -9, DEVIO_E_READ},       {DEVIO_WRITE, &transfer, 13, -3, DEVIO_E_ARGUMENT},
      {DEVIO_READ, &transfer, 13, -19, DEVIO_E_WRITE},      {DEVIO_GET_STATUS, &statusBlock, 14, -17, DEVIO_E_STATUS},
      {DEVIO_GET_STATUS, &statusBlock, 14, -7, DEVIO_E_ARGUMENT}, {DEVIO_GET_MODE, &modeBlock, 20, -7, DEVIO_E_TRANSFER},
      {DEVIO_GET_MODE, &modeBlock, 20, -9, DEVIO_E_ARGUMENT}, {DEVIO_SET_VALUE, &value, 23, -7, DEVIO_E_TRANSFER},
      {DEVIO_SET_VALUE, &value, 23, -9, DEVIO_E_READ},      {DEVIO_SET_VALUE, &value, 23, -1, DEVIO_E_ARGUMENT},
      {DEVIO_PARALLEL_CONTROL, nullptr, 24, -7, DEVIO_E_TRANSFER}, {DEVIO_RESET, &once, 15, -7, DEVIO_E_ARGUMENT},
  };
  // One handle serves all the rows, so a failed command has to leave it usable.
  UINT_PTR handle = Opened(DEVKIND_PARALLEL, "LPT1:");
  for (const Case& c : cases) {
    SCOPED_TRACE("command " + std::to_string(c.command) + " answered " + std::to_string(c.answer));
    lpt_->Set(c.transportCommand, c.answer);
    EXPECT_EQ(Io(c.command, handle, c.block), c.result);
    lpt_->Set(c.transportCommand, 0);
  }
  Close(handle);
}

TEST_F(DispatcherTest, ParallelWriteKeepsThePartialCountWhenTheTimeOutRunsOut) {
  UINT_PTR handle = Opened(DEVKIND_PARALLEL, "LPT1:");
  lpt_->Bytes(13, 48);
  // The pointer at offset 16 leads to the count of bytes moved. The first chunk reports 4; the 0
  // queued next then answers each chunk after it.
  lpt_->AnswerWith(13, 0, kStandInThroughPointer, 16, DWORD{4});
  lpt_->AnswerWith(13, 0, kStandInThroughPointer, 16, DWORD{0});
  char data[11] = "0123456789";
  DWORD count = 99;
  // Long enough that the first chunk never uses it up, however slowly the test runs: the chunks
  // after it answer nothing until it has run out.
  DeviceIoTransferBlock write{data, 10, &count, 200};
  EXPECT_EQ(Io(DEVIO_WRITE, handle, &write), 0);
  // Time runs out with 6 of the 10 bytes unsent, and the call still answers 0. Only the count
  // tells the caller how far the write got.
  EXPECT_EQ(count, 4u);
  // Call 0 is the open, so the chunks start at index 1.
  const auto calls = lpt_->Calls();
  // The second chunk starts where the first one ended.
  EXPECT_EQ(At<const char*>(calls.at(1), 0), data);
  EXPECT_EQ(At<const char*>(calls.at(2), 0), data + 4);
  // The length shrinks with the data: 10 - 4 leaves 6.
  EXPECT_EQ(At<DWORD>(calls.at(2), 8), 6u);
  // A transport that claims more than it was given moves the data no further than its end.
  lpt_->Forget(13);
  lpt_->AnswerWith(13, 0, kStandInThroughPointer, 16, DWORD{1000});
  EXPECT_EQ(Io(DEVIO_WRITE, handle, &write), 0);
  EXPECT_EQ(count, 10u);
  // On a parallel handle a write of no bytes is an argument error.
  DeviceIoTransferBlock none{data, 0, &count, 0};
  EXPECT_EQ(Io(DEVIO_WRITE, handle, &none), DEVIO_E_ARGUMENT);
  Close(handle);
}

TEST_F(DispatcherTest, DeviceIdTriesOnceWithoutTimeOutAndRetriesAShortAnswer) {
  UINT_PTR handle = Opened(DEVKIND_DEFAULT, "FILE:");
  dfa_->Bytes(10, 32);
  char id[64];
  // Preset to 9, so the 0 expected below must have been written by the call.
  DWORD length = 9;
  DeviceIoDeviceIdBlock once{id, sizeof id, &length, 0};
  EXPECT_EQ(Io(DEVIO_GET_DEVICE_ID, handle, &once), 0);
  EXPECT_EQ(length, 0u);
  // Command 1 is the open and 10 the id query. One query only shows that a time-out of 0 still
  // allows a first try.
  EXPECT_EQ(dfa_->Commands(), (std::vector<DWORD>{1, 10}));
  // One byte is no answer; the third try brings one, and a length past the buffer is cut to it.
  dfa_->AnswerWith(10, 0, kStandInThroughPointer, 16, DWORD{1});
  dfa_->AnswerWith(10, 0, kStandInThroughPointer, 16, DWORD{0});
  dfa_->AnswerWith(10, 0, kStandInThroughPointer, 16, DWORD{500});
  DeviceIoDeviceIdBlock retried{id, sizeof id, &length, 10000};
  {
    zrusb_test::ClockPump pump(100);
    EXPECT_EQ(Io(DEVIO_GET_DEVICE_ID, handle, &retried), 0);
  }
  EXPECT_EQ(length, sizeof id);
  // The open, the single try without a time-out and the three tries of the second call make five.
  EXPECT_EQ(dfa_->Commands().size(), 5u);
  dfa_->Set(10, -170);
  // A failing query is not treated as a short answer: the transport's number comes back unchanged.
  EXPECT_EQ(Io(DEVIO_GET_DEVICE_ID, handle, &retried), -170);
  Close(handle);
}

TEST_F(DispatcherTest, LocalBuffersAreBoundedAndFreedAsAsked) {
  UINT_PTR handle = Opened(DEVKIND_DEFAULT, "FILE:");
  HGLOBAL buffer = nullptr;
  DWORD size = 0;
  DeviceIoBufferBlock alloc{&buffer, 100, &size};
  ASSERT_EQ(Io(DEVIO_ALLOC_BUFFER, handle, &alloc), 0);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(GlobalSize(buffer), 100u);
  char text[] = "0123456789";
  DWORD count = 0;
  struct PutCase {
    DWORD offset, length;
    int32_t result;
  };
  // 90 + 10 ends exactly at the 100 bytes, 91 + 10 is one past them. 0xFFFFFFF0 + 0x20 would wrap
  // to 0x10 in 32 bits and look as if it fitted, so the range check must not rest on that sum.
  for (const PutCase& c : {PutCase{90, 10, 0}, PutCase{91, 10, DEVIO_E_ARGUMENT}, PutCase{0xFFFFFFF0u, 0x20, DEVIO_E_ARGUMENT}}) {
    DeviceIoPutBlock put{buffer, c.offset, text, c.length, &count, 0};
    EXPECT_EQ(Io(DEVIO_PUT_BUFFER, handle, &put), c.result) << c.offset;
    char out[16] = {};
    DeviceIoGetBlock get{buffer, c.offset, out, c.length, &count};
    EXPECT_EQ(Io(DEVIO_GET_BUFFER, handle, &get), c.result) << c.offset;
    if (c.result == 0) {
      EXPECT_EQ(std::string(out, count), "0123456789");
    }
  }
  // The count pointer is required even when buffer, range and data are in order.
  DeviceIoPutBlock noCount{buffer, 0, text, 4, nullptr, 0};
  EXPECT_EQ(Io(DEVIO_PUT_BUFFER, handle, &noCount), DEVIO_E_ARGUMENT);
  DeviceIoPutBlock noBuffer{nullptr, 0, text, 4, &count, 0};
  EXPECT_EQ(Io(DEVIO_PUT_BUFFER, handle, &noBuffer), DEVIO_E_BUFFER);
  // A lock held by the test makes the put fail, as it would while an asynchronous write holds the
  // buffer.
  GlobalLock(buffer);
  DeviceIoPutBlock whileLocked{buffer, 0, text, 4, &count, 0};
  EXPECT_EQ(Io(DEVIO_PUT_BUFFER, handle, &whileLocked), DEVIO_E_BUFFER_LOCKED);
  GlobalUnlock(buffer);

  DeviceIoBufferBlock grow{&buffer, 300, &size};
  ASSERT_EQ(Io(DEVIO_REALLOC_BUFFER, handle, &grow), 0);
  EXPECT_EQ(GlobalSize(buffer), 300u);
  // One more than the 300 bytes the buffer has after growing.
  DWORD giveBack = 301;
  DeviceIoFreeBlock tooMuch{&buffer, &giveBack};
  EXPECT_EQ(Io(DEVIO_FREE_BUFFER, handle, &tooMuch), DEVIO_E_BUFFER);
  giveBack = 100;
  DeviceIoFreeBlock shrink{&buffer, &giveBack};
  EXPECT_EQ(Io(DEVIO_FREE_BUFFER, handle, &shrink), 0);
  // The 300 bytes less 100 are written back to the caller's variable. The next block passes that
  // same variable, so it asks for all 200 that are left.
  EXPECT_EQ(giveBack, 200u);
  EXPECT_EQ(GlobalSize(buffer), 200u);
  DeviceIoFreeBlock all{&buffer, &giveBack};  // the whole size: freed
  EXPECT_EQ(Io(DEVIO_FREE_BUFFER, handle, &all), 0);
  EXPECT_EQ(GlobalFlags(buffer), UINT(GMEM_INVALID_HANDLE));
  Close(handle);
}

TEST_F(DispatcherTest, TransportBuffersGoThroughTheParallelTransport) {
  PrinterKey("Par", "LPT1:");  // no ZNRWBufferVXDMemUse value: the transport's buffers
  UINT_PTR handle = Opened(DEVKIND_PARALLEL, nullptr, "Par");
  ASSERT_EQ(AreaOf<ParallelArea>(handle).transportBuffers, 1u);
  lpt_->Bytes(5, 16);
  // The transport's buffer is a number of its own, here 42, and no global block: it goes only into
  // further transport calls and cannot be locked with GlobalLock.
  lpt_->AnswerWith(5, 0, kStandInThroughPointer, 8, UINT_PTR{42});
  HGLOBAL slot = nullptr;
  DWORD size = 0;
  DeviceIoBufferBlock alloc{&slot, 5000, &size};
  ASSERT_EQ(Io(DEVIO_ALLOC_BUFFER, handle, &alloc), 0);
  EXPECT_EQ(reinterpret_cast<UINT_PTR>(slot), 42u);
  // 5000 bytes need two pages of 4096, and the caller is told the rounded size.
  EXPECT_EQ(size, 8192u);
  EXPECT_EQ(At<DWORD>(lpt_->Last(), 0), 2u) << "pages";

  // A failed put still commits, and the put's failure is reported.
  lpt_->Bytes(8, 12);
  // Command 6 is the put and command 8 the commit that follows it. From here on 6 keeps failing.
  lpt_->Answer(6, -14);
  char text[] = "abc";
  DWORD count = 0;
  DeviceIoPutBlock put{slot, 64, text, 3, &count, 7};
  EXPECT_EQ(Io(DEVIO_PUT_BUFFER, handle, &put), DEVIO_E_BUFFER_LOCKED);
  EXPECT_EQ(lpt_->Last().command, 8u);
  EXPECT_EQ(At<DWORD>(lpt_->Last(), 0), 42u);
  EXPECT_EQ(At<DWORD>(lpt_->Last(), 4), 64u);
  EXPECT_EQ(At<DWORD>(lpt_->Last(), 8), 0u);
  // Both steps fail in the next call, -14 from the put and -3 from the commit.
  lpt_->Answer(8, -3);
  EXPECT_EQ(Io(DEVIO_PUT_BUFFER, handle, &put), DEVIO_E_BUFFER) << "the commit's failure wins";
  lpt_->Set(8, 0);
  DeviceIoPutBlock commit{slot, 64, nullptr, 0, &count, 7};
  EXPECT_EQ(Io(DEVIO_PUT_BUFFER, handle, &commit), 0);
  // Without data and with length 0 the call is a commit alone, and the 7 from the put block's last
  // field goes into the commit.
  EXPECT_EQ(At<DWORD>(lpt_->Last(), 8), 7u);

  DeviceIoBufferBlock resize{&slot, 4096, &size};
  ASSERT_EQ(Io(DEVIO_REALLOC_BUFFER, handle, &resize), 0);
  EXPECT_EQ(lpt_->Last().command, 9u);
  // For a free, too, -14 is reported as DEVIO_E_BUFFER_LOCKED.
  lpt_->Answer(10, -14);
  DeviceIoFreeBlock free{&slot, nullptr};
  EXPECT_EQ(Io(DEVIO_FREE_BUFFER, handle, &free), DEVIO_E_BUFFER_LOCKED);
  lpt_->Set(5, -1);
  EXPECT_EQ(Io(DEVIO_ALLOC_BUFFER, handle, &alloc), DEVIO_E_MEMORY);
  Close(handle);
}

TEST_F(DispatcherTest, ParallelAsyncWriteScalesItsTimeOutAndHoldsTheBufferUntilTheEnd) {
  PrinterKey("Par", "LPT1:");
  // The value 0 selects local buffers, so this handle takes a global block where the handle of the
  // previous test needs the transport's own.
  DriverData("Par", "ZNRWBufferVXDMemUse", 0);
  DriverData("Par", "TransfarSpeedAdjust", 50);
  UINT_PTR handle = Opened(DEVKIND_PARALLEL, nullptr, "Par");
  HGLOBAL buffer = GlobalAlloc(GHND, 1000);
  // 900 + 101 ends one byte past the buffer's 1000, while the write below, 100 + 900, ends exactly
  // at it.
  DeviceIoAsyncWriteBlock outside{buffer, 900, 101, 300, 0};
  EXPECT_EQ(Io(DEVIO_ASYNC_WRITE, handle, &outside), DEVIO_E_ARGUMENT);
  lpt_->Bytes(12, 24);
  DeviceIoAsyncWriteBlock write{buffer, 100, 900, 300, 0};
  ASSERT_EQ(Io(DEVIO_ASYNC_WRITE, handle, &write), 0);
  EXPECT_EQ(AreaOf<ParallelArea>(handle).settings.transferRate, 200u) << "300 x 50 / 100, at least 200";
  const auto calls = lpt_->Calls();
  // The scaled time-out goes out as a setting, so command 21 has to precede the command 12 that
  // starts the write.
  EXPECT_EQ(calls[calls.size() - 2].command, 21u);
  EXPECT_EQ(At<DWORD>(calls.back(), 0), 0u);
  EXPECT_EQ(At<DWORD>(calls.back(), 16), 900u);
  // The lock outlives the call because the transport may still read the block; it is released when
  // a query finds the write finished.
  EXPECT_EQ(GlobalFlags(buffer) & GMEM_LOCKCOUNT, 1u);
  // Finished short: -151, and the buffer is let go.
  lpt_->AnswerWith(4, 0, kStandInThroughPointer, 0, DWORD{1});
  lpt_->Bytes(4, 16);
  DWORD finished = 0, transferred = 0;
  DeviceIoAsyncQueryBlock query{buffer, &finished, 900, &transferred};
  EXPECT_EQ(Io(DEVIO_ASYNC_QUERY, handle, &query), DEVIO_E_ASYNC_SHORT);
  EXPECT_EQ(GlobalFlags(buffer) & GMEM_LOCKCOUNT, 0u);
  // A refused write unlocks at once.
  lpt_->Answer(12, -15);
  EXPECT_EQ(Io(DEVIO_ASYNC_WRITE, handle, &write), DEVIO_E_ASYNC_REFUSED);
  EXPECT_EQ(GlobalFlags(buffer) & GMEM_LOCKCOUNT, 0u);
  GlobalFree(buffer);
  Close(handle);
}

TEST_F(DispatcherTest, PrinterStateWordFollowsTheModeFlagsAndStatusByte) {
  struct Case {
    DWORD mode;
    DWORD flags;
    BYTE status;
    DWORD state;
    BYTE computed;
    bool refresh;
  };
  // Only the low byte of the mode counts, so 0x305 is treated as mode 5. With flags 0 its status
  // 0x80 meets the 0x90 test and gives 0x1000000, while 0x306 with status 0 gives 0x1000100.
  const Case cases[] = {
      {0x302, 0, 0x20, 0x3000200, 1, false}, {0x302, 0, 0x00, 0x3010100, 1, false},
      {0x302, 0, 0x10, 0x1000000, 1, false}, {0x302, 0, 0x30, 0x3000100, 1, false},
      {0x305, 0, 0x80, 0x1000000, 1, false}, {0x306, 0, 0x00, 0x1000100, 1, false},
      {0x302, 2, 0x10, 0x1000000, 1, false}, {0x305, 1, 0x40, 0x1000000, 0, true},
      {0x302, 4, 0x00, 0x1000000, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.flags) + "/" + std::to_string(c.status));
    lpt_ = std::make_unique<StandIn>("ZRLPT035.DLL");
    lpt_->AnswerWith(2, 0, kStandInThroughHandle, 0, kTransportHandle);
    const DeviceIoOpenSettingsTransfer settings = TransferBlock(c.mode);
    UINT_PTR handle = Opened(DEVKIND_PARALLEL, "LPT1:", nullptr, &settings);
    const size_t before = lpt_->Calls().size();
    DWORD state = 0;
    // Preset to 9, so that an expected 0 must have been written.
    BYTE computed = 9;
    DeviceIoPrinterStateBlock block{&c.status, &state, c.flags, &computed};
    EXPECT_EQ(Io(DEVIO_GET_PRINTER_STATE, handle, &block), 0);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(computed, c.computed);
    // A refresh asks the transport once for a new status byte; the other rows are worked out from
    // the caller's byte without a call.
    EXPECT_EQ(lpt_->Calls().size() - before, c.refresh ? 1u : 0u);
    Close(handle);
  }
  UINT_PTR other = Opened(DEVKIND_DEFAULT, "FILE:");
  const BYTE status = 0x20;
  DWORD state = 0;
  BYTE computed = 9;
  DeviceIoPrinterStateBlock block{&status, &state, 0, &computed};
  EXPECT_EQ(Io(DEVIO_GET_PRINTER_STATE, other, &block), 0);
  // On another kind the status byte is not looked at: 0x20 would give 0x3000200 on a parallel
  // handle, but here the preset state comes back.
  EXPECT_EQ(state, 0x1000000u);
  EXPECT_EQ(computed, 0);
  Close(other);
}

// ---- USB, through the real transport ----

TEST_F(DispatcherTest, UsbWriteReachesThePrinterOnceAndItsReplyComesBack) {
  // The printer has to be there before the open, which needs the device behind USB001.
  zrkv_test::PlugUsbPrinter(Printer(false));
  UINT_PTR handle = Opened(DEVKIND_AUTO, "USB001");
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(Header(handle).module, nullptr) << "the USB library stays loaded";
  INT32 mode = 0;
  DeviceIoModeBlock modeBlock{&mode};
  EXPECT_EQ(Io(DEVIO_GET_MODE, handle, &modeBlock), 0);
  EXPECT_EQ(mode, 1);
  DWORD count = 0;
  // Data and length are filled in below, once the job text exists.
  DeviceIoTransferBlock write{const_cast<char*>(zrusb_test::kUel.data()), 0, &count, 1000};
  const std::string job = zrusb_test::kUel + "@PJL INFO STATUS\r\n" + zrusb_test::kUel;
  write.data = const_cast<char*>(job.data());
  write.length = DWORD(job.size());
  ASSERT_EQ(Io(DEVIO_WRITE, handle, &write), 0);
  EXPECT_EQ(count, job.size());
  // The emulator itself supplies the expected reply for its present state, so the test holds no
  // second copy of that text.
  const std::string expected = zrkv_emulator::PrinterEmulator::Answer("@PJL INFO STATUS", emulator_.state(), 0);
  std::string reply;
  char part[512];
  // A read may bring only part of the reply, so the parts are joined until the expected length is
  // there. A failed or empty read ends the loop, and the comparison then shows what is missing.
  while (reply.size() < expected.size()) {
    DeviceIoTransferBlock read{part, sizeof part, &count, 2000};
    if (Io(DEVIO_READ, handle, &read) != 0 || count == 0) break;
    reply.append(part, count);
  }
  EXPECT_EQ(reply, expected);
  char id[256];
  DWORD length = 0;
  DeviceIoDeviceIdBlock idBlock{id, sizeof id, &length, 1000};
  ASSERT_EQ(Io(DEVIO_GET_DEVICE_ID, handle, &idBlock), 0);
  EXPECT_EQ(std::string(id, length), emulator_.state().deviceId);
  // Compared as a difference, so resets sent earlier in the test would not matter.
  const DWORD resets = ZrkvUsbControlCount("P1", IOCTL_USBPRINT_SOFT_RESET);
  DeviceIoValueBlock reset{7};
  EXPECT_EQ(Io(DEVIO_RESET, handle, &reset), 0);
  EXPECT_EQ(ZrkvUsbControlCount("P1", IOCTL_USBPRINT_SOFT_RESET), resets + 1);
  EXPECT_EQ(Close(handle), 0);
  EXPECT_EQ(Reservations().back(), (Reservation{false, "USB001", 0}));
  // Comparing everything the printer received shows that the job arrived once and that the other
  // commands added no data to it.
  EXPECT_EQ(Received(), job);
}

TEST_F(DispatcherTest, UsbStatusComesFromTheCacheWhileAnAsyncWriteRuns) {
  zrkv_test::PlugUsbPrinter(Printer(false));
  UINT_PTR handle = Opened(DEVKIND_USB, "USB001");
  ASSERT_NE(handle, 0u);
  zrkv_test::UsbPrinterFaults faults;
  // Keeps the asynchronous write from finishing, so that the status is asked for while it runs.
  faults.stall = true;
  zrkv_test::SetUsbPrinterFaults("P1", faults);
  HGLOBAL buffer = Buffer(std::string(1000, 'a'));
  BYTE status = 0;
  DeviceIoStatusBlock statusBlock{&status};
  {
    ZrkvUseManualClock(5000);  // the worker's own status checks wait
    DeviceIoAsyncWriteBlock write{buffer, 0, 1000, 0, 1000};
    ASSERT_EQ(Io(DEVIO_ASYNC_WRITE, handle, &write), 0);
    // Changed after the write began: the device would now give 0xC8, so the 0xD8 below cannot have
    // been read from it.
    faults.statusByte = 0x08;
    zrkv_test::SetUsbPrinterFaults("P1", faults);
    const DWORD before = ZrkvUsbControlCount("P1", IOCTL_USBPRINT_GET_LPT_STATUS);
    EXPECT_EQ(Io(DEVIO_GET_STATUS, handle, &statusBlock), 0);
    EXPECT_EQ(status, 0xD8);
    // No further status request reached the device, which confirms that the byte came from the
    // cache.
    EXPECT_EQ(ZrkvUsbControlCount("P1", IOCTL_USBPRINT_GET_LPT_STATUS), before);
    ZrkvUseRealClock();
  }
  // The stalled write would not end by itself, and the buffer cannot be freed while it is in use.
  UsbIoExtendedBlock abort{USBIO_EXT_ABORT_WRITE, nullptr};
  EXPECT_EQ(Io(DEVIO_EXTENDED, handle, &abort), 0);
  DWORD finished = 0, transferred = 0;
  DeviceIoAsyncQueryBlock query{buffer, &finished, 1000, &transferred};
  // The end of the write is seen only by asking, so the query is repeated with a pause of one
  // millisecond, up to 5000 times.
  for (int i = 0; i < 5000 && !finished; ++i) {
    Io(DEVIO_ASYNC_QUERY, handle, &query);
    if (!finished) Sleep(1);
  }
  // Stops the test here if the write is still running, before the lines below ask the device and
  // free the buffer.
  ASSERT_EQ(finished, 1u);
  // Finished: the device is asked again, and its byte comes back with the two top bits set.
  faults.stall = false;
  zrkv_test::SetUsbPrinterFaults("P1", faults);
  EXPECT_EQ(Io(DEVIO_GET_STATUS, handle, &statusBlock), 0);
  // The device's 0x08 with 0xC0 added.
  EXPECT_EQ(status, 0xC8);
  EXPECT_EQ(Close(handle), 0);
  GlobalFree(buffer);
}

}  // namespace
