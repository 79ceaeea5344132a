// The density-sensor prompt: the text and buttons chosen by the sensor's status, the session of
// the job's own user (same name in another domain is someone else), and the message box when
// terminal services cannot deliver it. Called in this process, as the colour sequence calls it.
#include <wtsapi32.h>

#include <map>

#include "document_fixture.h"
#include "interface_module.h"
#include "locator.h"

namespace document_test {
namespace {

struct Session {
  DWORD Id;
  const char16_t* User;
  const char16_t* Domain;
};

struct SentMessage {
  DWORD Session;
  std::u16string Title, Text;
  DWORD Style;
  DWORD TitleLength, MessageLength;
};

std::vector<Session> g_sessions;
std::vector<SentMessage> g_sent;
DWORD g_answer = IDOK;
int g_outstanding = 0;

BOOL WINAPI FakeEnumerate(HANDLE, DWORD, DWORD, PWTS_SESSION_INFOW* out, DWORD* count) {
  auto* list = new WTS_SESSION_INFOW[g_sessions.size() + 1]();
  for (size_t i = 0; i < g_sessions.size(); ++i) list[i].SessionId = g_sessions[i].Id;
  *out = list;
  *count = DWORD(g_sessions.size());
  ++g_outstanding;
  return TRUE;
}

BOOL WINAPI FakeQuery(HANDLE, DWORD session, WTS_INFO_CLASS what, LPWSTR* out, DWORD* bytes) {
  for (const Session& s : g_sessions) {
    if (s.Id != session) continue;
    const std::u16string text = what == WTSUserName ? s.User : what == WTSDomainName ? s.Domain : u"";
    auto* copy = new char16_t[text.size() + 1];
    std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    *out = copy;
    *bytes = DWORD((text.size() + 1) * 2);
    ++g_outstanding;
    return TRUE;
  }
  return FALSE;
}

BOOL WINAPI FakeSend(HANDLE, DWORD session, LPWSTR title, DWORD titleLength, LPWSTR message, DWORD messageLength,
                     DWORD style, DWORD, DWORD* response, BOOL) {
  g_sent.push_back({session, title, message, style, titleLength, messageLength});
  *response = g_answer;
  return TRUE;
}

// Session lists and query answers are both freed here; they differ only in their element type.
void WINAPI FakeFree(PVOID memory) {
  --g_outstanding;
  delete[] static_cast<char*>(memory);
}

template <typename F>
FARPROC AsProc(F f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(f));
}

class SensorPrompt : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    if (HasFatalFailure()) return;
    // This process's copy of the interface code reads the locator and modules beside the DLL.
    SetSettingsModule(module_);
    SetInterfaceInstance(module_);
    ZrkvSetUserName(u"alice");
    ZrkvSetComputerName(u"OFFICE");
    g_sessions = {{1, u"alice", u"ELSEWHERE"}, {3, u"ALICE", u"office"}, {5, u"bob", u"OFFICE"}};
    g_sent.clear();
    g_outstanding = 0;
    Register(true);
    dc_ = CreateDCW(nullptr, kColorPrinter, nullptr, nullptr);
    ASSERT_NE(dc_, nullptr);
    DOCINFOW di = {sizeof(DOCINFOW), u"Sensor", u"C:\\Output\\job.prn", nullptr, 0};
    job_ = StartDocW(dc_, &di);
    ASSERT_GT(job_, 0);
    printer_ = Open(kColorPrinter);
  }
  void TearDown() override {
    if (dc_) {
      AbortDoc(dc_);
      DeleteDC(dc_);
    }
    SetInterfaceInstance(nullptr);
    SetSettingsModule(nullptr);
    ZrkvResetSystemSettings();
    DocumentFixture::TearDown();
  }

  void Register(bool withSend) {
    static ZRKV_BUILTIN_EXPORT table[4];
    table[0] = {"WTSEnumerateSessionsW", AsProc(&FakeEnumerate)};
    table[1] = {"WTSQuerySessionInformationW", AsProc(&FakeQuery)};
    table[2] = {"WTSFreeMemory", AsProc(&FakeFree)};
    table[3] = {"WTSSendMessageW", AsProc(&FakeSend)};
    ASSERT_TRUE(ZrkvRegisterBuiltinModule(u"WTSAPI32.DLL", table, withSend ? 4 : 3));
  }

  HDC dc_ = nullptr;
  int job_ = 0;
  HANDLE printer_ = nullptr;
};

TEST_F(SensorPrompt, TheStatusChoosesTheTextAndTheButtons) {
  struct Case {
    DWORD Flags;
    UINT Text;  // 0: empty
    DWORD Buttons;
  } cases[] = {
      {0x02, 11400, MB_RETRYCANCEL}, {0x04, 11401, MB_RETRYCANCEL}, {0x08, 11402, MB_OKCANCEL},
      {0x10, 11403, MB_RETRYCANCEL}, {0x12, 11404, MB_RETRYCANCEL}, {0x14, 11405, MB_RETRYCANCEL},
      {0x18, 11406, MB_OKCANCEL},    {0x0A, 11400, MB_OKCANCEL},    {0x00, 0, MB_RETRYCANCEL},
      {0x01, 0, MB_RETRYCANCEL},
  };
  g_answer = IDRETRY;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Flags);
    g_sent.clear();
    EXPECT_EQ(NotifySensorStatus(printer_, kColorModel, DWORD(job_), c.Flags), IDRETRY);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].Text, c.Text ? ModuleString(c.Text) : u"");
    EXPECT_EQ(g_sent[0].Title, ModuleString(3801));
    EXPECT_EQ(g_sent[0].Style, c.Buttons | MB_ICONWARNING);
    EXPECT_EQ(g_sent[0].TitleLength, 64u);
    EXPECT_EQ(g_sent[0].MessageLength, 520u);
    // The job's user in the job's domain, not the same name of another domain.
    EXPECT_EQ(g_sent[0].Session, 3u);
  }
  EXPECT_EQ(g_outstanding, 0) << "every session list and answer is freed";
}

TEST_F(SensorPrompt, NoSessionOfTheJobsUserInItsDomainGoesToNoSession) {
  g_sessions = {{1, u"alice", u"ELSEWHERE"}, {5, u"bob", u"OFFICE"}};
  g_answer = IDCANCEL;
  EXPECT_EQ(NotifySensorStatus(printer_, kColorModel, DWORD(job_), 0x2), IDCANCEL);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].Session, 0xFFFFFFFFu);
}

TEST_F(SensorPrompt, WithoutTheSendExportAMessageBoxAsks) {
  Register(false);
  ZrkvUserClearRecords();
  ZrkvUserQueueMessageBoxAnswer(IDOK);
  EXPECT_EQ(NotifySensorStatus(printer_, kColorModel, DWORD(job_), 0x8), IDOK);
  EXPECT_TRUE(g_sent.empty());
  ASSERT_EQ(ZrkvUserCallCount(u"MessageBoxW"), 1u);
  ZRKV_USER_CALL call{};
  ZrkvUserGetCall(u"MessageBoxW", 0, &call);
  EXPECT_EQ(std::u16string(call.Text), ModuleString(11402));
  EXPECT_EQ(call.Window, nullptr);
  EXPECT_EQ(call.Values[0], ULONG_PTR(MB_OKCANCEL | MB_ICONWARNING | MB_TOPMOST));
}

}  // namespace
}  // namespace document_test
