// The registry's store: one SQLite database per system root, "<root>/registry.db".
//
// Every process of a root opens the same file. The database runs in WAL mode with a busy
// time-out, and every change made through the API is one BEGIN IMMEDIATE transaction, so a process
// killed in the middle of a write leaves the last committed state and never a half-made key.
#pragma once
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

ZRKV_INTERNAL_NAMESPACE {
namespace registry {

using KeyId = int64_t;

// Ids of the predefined root keys, fixed when the database is made.
enum RootKeyId : KeyId {
  kClassesRoot = 1,
  kCurrentUser = 2,
  kLocalMachine = 3,
  kUsers = 4,
  kCurrentConfig = 5,
};

// Thrown by the statement wrappers when SQLite reports anything but a row or the end; the
// transaction runner turns it into a Win32 error (or a retry when the database was busy).
struct SqlFailure {
  int code;
};

// A prepared statement borrowed from the connection's cache for one use; reset on release.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, std::string_view text);  // as TEXT
  Statement& BindBlob(int index, std::string_view bytes);

  // True for a row, false at the end; throws SqlFailure otherwise.
  bool Step();
  // Runs a statement that gives no rows.
  void Run();
  // Rows the last INSERT, UPDATE or DELETE of the connection changed.
  int64_t Changes() const;
  int64_t LastInsertId() const;

  int64_t Int(int column) const;
  std::string Text(int column) const;
  std::string Blob(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// One connection's view while a transaction is open.
class Transaction {
 public:
  explicit Transaction(class Database* db) : db_(db) {}
  Statement Prepare(const char* sql);

 private:
  class Database* db_;
};

// The state of a connection's busy handler: how long it waits in all, how often it tries, and a
// flag that ends the wait early.
struct BusyWait {
  std::chrono::steady_clock::duration limit;
  std::chrono::steady_clock::duration poll;
  const std::atomic<bool>* stop = nullptr;
  std::chrono::steady_clock::time_point since{};
};

class Database {
 public:
  explicit Database(std::string file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& file() const { return file_; }
  // The connection's busy wait; used only under the connection's lock (in a transaction or its
  // commit).
  BusyWait& busy() { return busy_; }

  // Runs body in a read transaction (BEGIN) or a write transaction (BEGIN IMMEDIATE). The body
  // returns a Win32 code; ERROR_SUCCESS commits, anything else rolls back. A busy database is
  // retried, so the body must not have effects outside the database before it returns.
  LONG Read(const std::function<LONG(Transaction&)>& body) { return Run(false, body); }
  LONG Write(const std::function<LONG(Transaction&)>& body) { return Run(true, body); }

  // Checkpoints the write-ahead log into the database file.
  LONG Flush();
  // PRAGMA integrity_check: ERROR_SUCCESS when the file is sound.
  LONG CheckIntegrity();

 private:
  friend class Transaction;
  friend struct ForkGuard;
  friend std::shared_ptr<Database> CurrentDatabase(LONG* error);

  LONG Run(bool write, const std::function<LONG(Transaction&)>& body);
  LONG EnsureOpenLocked();
  LONG InitialiseLocked();
  void CloseLocked();
  sqlite3_stmt* PrepareLocked(const char* sql);

  std::string file_;
  std::mutex lock_;
  sqlite3* db_ = nullptr;
  // Set once the process is leaving: the connection is closed after each transaction.
  bool closeAfterUse_ = false;
  BusyWait busy_;
  // Keyed by the address of the SQL text: every statement is a literal of this area.
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// The database of the current system root (ZRKV_SYSTEM_ROOT), opened on first use and kept
// while handles or the current root use it. Null with *error set when no root is set.
std::shared_ptr<Database> CurrentDatabase(LONG* error);

// 100-ns units since 1601, as FILETIME counts.
int64_t FileTimeNow();

// For tests that damage a store on purpose: runs a literal script on the current root's file
// through a connection of its own, without the format checks.
LONG ExecuteScriptForTest(const char* sql);

}  // namespace registry

// For tests: the integrity check of the current root's registry file.
LONG CheckRegistryIntegrity();

}  // namespace zrkv
