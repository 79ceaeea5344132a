// A PJL printer on 127.0.0.1 for tests and the command zrkvprinter.
//
// The data port takes job connections, several at once. Each connection reads on one thread and
// answers on another, so that an answer sent slowly (split, dripped) or a printer reading slowly
// never holds up the other direction. Each dialogue block that a UEL opens
// (lines "@PJL ..." up to the next UEL) is answered as the monitor expects of a printer:
// USTATUS DEVICE=ON / ZORDEVICE=ON turn unsolicited status on for the connection, INFO STATUS /
// ZORSTATUS, INFO CONFIG, INFO MEMORY and DINQUIRE ZORXFERADJUSTDCS are answered with their echo,
// their values and a form feed. Every byte is kept per connection; the bytes after the leading
// status blocks are the job, checked with the job decoder when they are a driver job.
//
// The control port takes one request line per connection and answers it before closing:
// "ID" (the device ID), "STATUS" (the IEEE 1284 status byte), "CLEAR", "RESET", and for tests
// "BYTES" and "CLOSED" (in decimal: every byte the data connections have read so far, and the
// data connections that have ended).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zrkv_emulator {

// What the printer says about itself.
struct PrinterState {
  uint32_t code = 10001;
  std::string display = "READY";
  bool online = true;
  uint32_t installedMemory = 67108864;
  uint32_t availableMemory = 50331648;
  uint32_t largestBlock = 33554432;
  std::string adjustDcs = "1,2.3 4";
  std::string deviceId = "MFG:Zor;CMD:PJL,NOVARC;MDL:T;";
  uint8_t statusByte = 0x18;  // selected, no error
};

// Misbehaviour a test (or the command's switches) turns on; each applies to every data connection.
struct Faults {
  uint64_t disconnectAfter = 0;   // close a data connection once it has read this many bytes
  bool stall = false;             // stop reading the data connections (until cleared)
  bool garbage = false;           // put bytes that are no reply in front of each answer
  bool split = false;             // send each answer in two segments, 50 ms apart
  bool noFormFeed = false;        // answers without their closing form feed
  bool multiRecord = false;       // a status answer carries the previous state's record first
  bool silence = false;           // answer nothing
  uint64_t resetAfter = 0;        // reset a data connection (RST) once it has read this many bytes
  uint64_t stallAfter = 0;        // with stallMs: once a connection has read this many bytes ...
  uint32_t stallMs = 0;           // ... it reads nothing for this long (once per connection)
  bool stallReset = false;        // the stall ends with the printer gone: the connection resets
                                  // and the control port answers nothing
  uint32_t stallCode = 0;         // the status code the printer reports while that stall lasts
                                  // (47000 paper out, 40051 a jam; 0: its state stays as it is)
  uint64_t readRate = 0;          // bytes per second a connection takes; 0: as fast as they come
  uint32_t statusIntervalMs = 0;  // an unsolicited status block this often, once a connection asked
  uint32_t dripMs = 0;            // answers go out four bytes at a time, this far apart
  uint64_t finAfter = 0;          // once a connection has read this many bytes, end its side (FIN),
                                  // read nothing more and close it a second later ...
  uint32_t finCloseMs = 0;        // ... or this many milliseconds later
  bool finAtConnect = false;      // end its side as soon as a connection opens, and read on
  uint64_t unplugAfter = 0;       // once a connection has read this many bytes the printer is gone:
                                  // the connection resets and the control port answers nothing
  bool noPjlAfterJob = false;     // answer the dialogue only before a job's data, not after it
  uint32_t controlBusyMs = 0;     // after each data connection ends the control port answers
                                  // nothing for this long (the printer busy with what it got)
  std::string rateUntil = {};     // with readRate: the rate holds until this file exists, then a
                                  // connection reads as fast as data comes (a test ends a job when
                                  // it has seen what it waits for)
};

struct ConnectionReport {
  uint64_t bytes = 0;
  uint32_t checksum = 0;            // CRC-32 of every byte received
  std::vector<std::string> dialogue;  // the @PJL lines of the status blocks, without line ends
  std::vector<std::string> trailing;  // the dialogue lines that came after the job's data
  std::string headerBytes;          // the leading status blocks as received
  std::string job;                  // every byte after them
  std::string verdict;              // "decoded", "raw", or "error: ..." from the job decoder
  bool closed = false;
  bool reset = false;               // the printer reset the connection (resetAfter)
};

class PrinterEmulator {
 public:
  PrinterEmulator();
  ~PrinterEmulator();
  PrinterEmulator(const PrinterEmulator&) = delete;
  PrinterEmulator& operator=(const PrinterEmulator&) = delete;

  // Listens on 127.0.0.1 (port 0: any free one); false when a port cannot be had.
  bool Start(uint16_t dataPort = 0, uint16_t controlPort = 0);
  // The data connections' receive buffer in bytes (before Start; 0: the system's), as small as a
  // printer's, so that a printer that reads slowly holds the host up as a real one does.
  void SetReceiveBuffer(int bytes) { receiveBuffer_ = bytes; }
  void Stop();
  uint16_t dataPort() const { return dataPort_; }
  uint16_t controlPort() const { return controlPort_; }

  // Changes the state; connections with unsolicited status on get a USTATUS block.
  void SetState(const PrinterState& state);
  PrinterState state() const;
  void SetFaults(const Faults& faults);

  std::vector<ConnectionReport> Reports() const;
  // Waits until `count` connections have closed; false after the time-out.
  bool WaitForClosed(size_t count, int timeoutMs) const;
  std::vector<std::string> ControlRequests() const;

  // The answer to one dialogue line, exactly as sent (without faults); empty for none.
  static std::string Answer(const std::string& line, const PrinterState& state, int unsolicitedMode);
  static std::string UnsolicitedBlock(const PrinterState& state, int mode);
  static uint32_t Crc32(uint32_t crc, const void* data, size_t size);

 private:
  struct Connection;
  void AcceptData();
  void AcceptControl();
  void Serve(std::shared_ptr<Connection> connection);
  void SendLoop(std::shared_ptr<Connection> connection);
  void Queue(Connection& connection, const std::string& answer);
  void Transmit(Connection& connection, const std::string& answer, const Faults& faults);

  int dataFd_ = -1, controlFd_ = -1;
  uint16_t dataPort_ = 0, controlPort_ = 0;
  int receiveBuffer_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> unplugged_{false};
  std::atomic<int64_t> controlBusyUntil_{0};  // steady-clock milliseconds (controlBusyMs)
  std::thread dataThread_, controlThread_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  PrinterState state_;
  Faults faults_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> workers_;
  std::vector<std::string> controlRequests_;
};

}  // namespace zrkv_emulator
