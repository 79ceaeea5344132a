// The document events' job table entered from several threads at once, as GDI does for an
// application that creates printer DCs on several threads: every creation gets its own devmode,
// and the table grows under the calls without losing one.
#include <atomic>
#include <thread>
#include <vector>

#include "document_events.h"
#include "interface_fixture.h"

namespace ui_test {
namespace {

class DocumentEventThreadsTest : public InterfaceFixture {};

TEST_F(DocumentEventThreadsTest, CreationsOnSeveralThreadsEachKeepTheirRecord) {
  auto event = Proc<int(WINAPI*)(HANDLE, HDC, int, ULONG, PVOID, ULONG, PVOID)>(module_, "DrvDocumentEvent");
  ASSERT_NE(event, nullptr);
  std::atomic<int> wrong{0};
  // The printer handles are opened here: the fixture's list of them is not for several threads,
  // and the fixture closes them at the end.
  std::vector<HANDLE> handles;
  for (int t = 0; t < 4; ++t) handles.push_back(Open(kColorPrinter));
  auto run = [&](int thread) {
    HANDLE h = handles[thread];
    for (int i = 0; i < 24; ++i) {
      DOCEVENT_CREATEDCPRE pre = {W(kColorModel), W(kColorPrinter), nullptr, FALSE};
      DEVMODEW* chosen = nullptr;
      if (event(h, nullptr, DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, sizeof chosen, &chosen) != 1 || !chosen)
        ++wrong;
      HDC dc = reinterpret_cast<HDC>(uintptr_t(0x700000 + thread * 0x1000 + i));
      if (event(h, dc, DOCUMENTEVENT_CREATEDCPOST, sizeof chosen, &chosen, 0, nullptr) != 1) ++wrong;
      if (i % 3 == 2)  // some DCs stay while others come and go, so that the table grows
        for (int back = 0; back < 3; ++back) {
          HDC old = reinterpret_cast<HDC>(uintptr_t(0x700000 + thread * 0x1000 + i - back));
          if (event(h, old, DOCUMENTEVENT_DELETEDC, 0, nullptr, 0, nullptr) != 1) ++wrong;
        }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(run, t);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ui_test
