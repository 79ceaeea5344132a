#include "registry/store.h"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "kernel/sysroot.h"

namespace zrkv {
namespace registry {
namespace {

constexpr int kFormatVersion = 1;
constexpr auto kBusyTimeout = std::chrono::milliseconds(5000);
// A connection that finds the database locked tries again at this pace. SQLite's own busy wait
// sleeps longer the longer it has waited (up to 100 ms a try), so a writer that has waited a while
// keeps losing the lock to the writers that have just committed and can wait seconds.
constexpr auto kBusyPoll = std::chrono::microseconds(1000);
// The busy handler waits up to kBusyTimeout per attempt; a few more attempts cover
// the cases it does not wait for (a read snapshot that went stale, WAL recovery by another
// process).
constexpr int kMaxAttempts = 8;
// From this many pages in the write-ahead log (1 MB at SQLite's page size) every commit copies
// into the file what no reader still needs, so that the log is mostly copied when it is cut.
constexpr int kPassiveCheckpointFrames = 256;
// From this many (2 MB) the process's checkpoint thread folds the log back and cuts it to
// nothing, waiting for the readers still in it, which no writer's call does.
constexpr int kFullCheckpointFrames = 512;
// The log's bound (4 MB), so that concurrent writers cannot grow it without end: a commit that
// finds the log this long waits until it is cut, by itself or by another connection, within the
// busy time-out. Only readers that keep the thread from cutting it, or writers that outrun the
// thread, bring the log here.
constexpr int kLogBoundFrames = 1024;
constexpr const char* kJournalSizeLimit = "PRAGMA journal_size_limit=4194304";
// A full checkpoint holds the write lock while it copies and waits for the readers still in the
// log, so one attempt waits at most kFullCheckpointWait, polling fast to win the lock among busy
// writers. An attempt that used its whole wait leaves the writers kFullCheckpointPause before
// the next; one that found another connection's checkpoint at work tries again soon. After
// kBusyTimeout the request is dropped: the next commit that finds the log long asks again.
constexpr auto kFullCheckpointWait = std::chrono::milliseconds(200);
constexpr auto kFullCheckpointPoll = std::chrono::microseconds(100);
constexpr auto kFullCheckpointPause = std::chrono::milliseconds(200);
constexpr auto kFullCheckpointRetry = std::chrono::milliseconds(1);

constexpr const char* kSchema = R"sql(
CREATE TABLE registry_format(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded_name TEXT NOT NULL,
  class TEXT NOT NULL DEFAULT '',
  options INTEGER NOT NULL DEFAULT 0,
  last_write INTEGER NOT NULL DEFAULT 0,
  UNIQUE(parent, folded_name));
-- The data comes last, so that reading the other columns of a row never walks a long value.
CREATE TABLE key_values(
  key_id INTEGER NOT NULL,
  folded_name TEXT NOT NULL,
  name TEXT NOT NULL,
  type INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key_id, folded_name));
CREATE INDEX key_values_order ON key_values(key_id, seq);
INSERT INTO keys(id, parent, name, folded_name) VALUES
  (1, 0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),
  (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),
  (3, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
  (4, 0, 'HKEY_USERS', 'HKEY_USERS'),
  (5, 0, 'HKEY_CURRENT_CONFIG', 'HKEY_CURRENT_CONFIG');
)sql";

// Statements that name every table and column the layer uses: a file that does not prepare
// them is not a registry of ours, whatever its format row says.
constexpr const char* kShapeProbes[] = {
    "SELECT id, parent, name, folded_name, class, options, last_write FROM keys LIMIT 0",
    "SELECT key_id, folded_name, name, type, seq, data FROM key_values LIMIT 0",
};

bool IsBusy(int rc) {
  rc &= 0xff;
  return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

bool IsCorrupt(int rc) {
  rc &= 0xff;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB || rc == SQLITE_ERROR || rc == SQLITE_SCHEMA ||
         rc == SQLITE_MISMATCH || rc == SQLITE_FORMAT || rc == SQLITE_CONSTRAINT;
}

LONG MapSqliteError(int rc) {
  if (IsCorrupt(rc)) return ERROR_REGISTRY_CORRUPT;
  switch (rc & 0xff) {
    case SQLITE_NOMEM:
    case SQLITE_TOOBIG:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

void Backoff(int attempt) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1 << (attempt < 6 ? attempt : 6)));
}

// A connection's busy handler: polls at a steady pace until the lock is free, the time-out has
// passed, or `stop` (when given) is set.
int WaitWhileBusy(void* state, int count) {
  auto* wait = static_cast<BusyWait*>(state);
  auto now = std::chrono::steady_clock::now();
  if (count == 0) wait->since = now;
  if (now - wait->since >= wait->limit || (wait->stop && wait->stop->load())) return 0;
  std::this_thread::sleep_for(wait->poll);
  return 1;
}

// The process's checkpoint thread: folds a root's write-ahead log into its file and cuts the log
// when a commit found it long, on a connection of its own, so that no writer's call waits for the
// readers a full checkpoint waits for. Started on first need; a forked child starts its own.
class Checkpointer {
 public:
  static Checkpointer& Get() {
    static Checkpointer* checkpointer = new Checkpointer;  // outlives every static destructor
    return *checkpointer;
  }

  // Called from a commit: never waits for a checkpoint in progress.
  void Request(const char* file) {
    if (stopped_) return;
    std::lock_guard<std::mutex> guard(queue_);
    if (std::find(pending_.begin(), pending_.end(), file) == pending_.end()) pending_.emplace_back(file);
    if (!started_) {
      std::thread(&Checkpointer::Run, this).detach();
      started_ = true;
    }
    wake_.notify_one();
  }

  // Before a fork: the checkpoint in progress gives up its waits, and no SQLite call of the
  // thread is in flight until Resume.
  void Hold() {
    interrupt_ = true;
    work_.lock();
    queue_.lock();
  }
  void Resume(bool child) {
    if (child) {
      // The thread did not come along: forget it and what it was asked, and take a fresh
      // condition variable, whose waiter is not in this process.
      started_ = false;
      pending_.clear();
      new (&wake_) std::condition_variable;
    }
    queue_.unlock();
    work_.unlock();
    interrupt_ = false;
  }
  // The process is leaving: no more checkpoints; the one in progress has ended on return.
  void Stop() {
    stopped_ = true;
    interrupt_ = true;
    { std::lock_guard<std::mutex> hold(work_); }
    std::lock_guard<std::mutex> guard(queue_);
    wake_.notify_all();
  }

 private:
  void Run() {
    for (;;) {
      std::string file;
      {
        std::unique_lock<std::mutex> guard(queue_);
        wake_.wait(guard, [this] { return stopped_ || !pending_.empty(); });
        if (stopped_) return;
        file = std::move(pending_.front());
        pending_.erase(pending_.begin());
      }
      auto giveUp = std::chrono::steady_clock::now() + kBusyTimeout;
      while (!interrupt_ && std::chrono::steady_clock::now() < giveUp) {
        auto start = std::chrono::steady_clock::now();
        {
          std::lock_guard<std::mutex> hold(work_);
          if (interrupt_ || CheckpointFully(file)) break;
        }
        auto pause = std::chrono::steady_clock::now() - start >= kFullCheckpointWait ? kFullCheckpointPause
                                                                                      : kFullCheckpointRetry;
        std::unique_lock<std::mutex> guard(queue_);
        wake_.wait_for(guard, pause, [this] { return stopped_.load(); });
      }
    }
  }

  // True when the log is folded back and cut, when another connection has cut it meanwhile, or
  // when there is nothing to fold (the root is gone).
  bool CheckpointFully(const std::string& file) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    bool done = rc != SQLITE_OK;
    if (!done) {
      BusyWait wait{kFullCheckpointWait, kFullCheckpointPoll, &interrupt_};
      sqlite3_busy_handler(db, &WaitWhileBusy, &wait);
      // The first read opens the connection's view of the log; a checkpoint before it does nothing.
      rc = sqlite3_exec(db, "SELECT 1 FROM registry_format LIMIT 0", nullptr, nullptr, nullptr);
      int logFrames = -1;
      if (rc == SQLITE_OK)
        rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, nullptr);
      done = !IsBusy(rc) || (logFrames >= 0 && logFrames < kFullCheckpointFrames);
    }
    sqlite3_close_v2(db);
    return done;
  }

  std::mutex queue_;  // pending_, started_, wake_
  std::mutex work_;   // held while this thread is in SQLite
  std::condition_variable wake_;
  std::vector<std::string> pending_;
  bool started_ = false;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> interrupt_{false};
};

// Called after every commit, outside the write lock, with the pages now in the log. Below the
// log's bound nothing here waits for another connection: the commit is done, and nothing
// committed depends on a checkpoint.
int AfterCommit(void* database, sqlite3* db, const char* schema, int frames) {
  if (frames < kPassiveCheckpointFrames) return SQLITE_OK;
  if (frames < kFullCheckpointFrames) {
    // Copies what no reader still needs, so that the log is mostly copied when it is cut.
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  if (frames >= kLogBoundFrames) {
    // Another connection's checkpoint at work (the thread's, as likely as not) makes this one
    // fail at once; the writers wait while it runs. One that readers hold up past the time-out
    // is tried again at the next commit.
    BusyWait& busy = static_cast<Database*>(database)->busy();
    const auto limit = busy.limit;
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = giveUp - std::chrono::steady_clock::now();
      if (left <= decltype(left)::zero()) break;
      busy.limit = left;
      int logFrames = -1;
      int rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, nullptr);
      if (!IsBusy(rc) || (logFrames >= 0 && logFrames < kLogBoundFrames)) {
        busy.limit = limit;
        return SQLITE_OK;
      }
      std::this_thread::sleep_for(busy.poll);
    }
    busy.limit = limit;
  }
  // Every later commit asks again while the log stays long, so a request that cannot be made is
  // only late.
  try {
    Checkpointer::Get().Request(static_cast<const Database*>(database)->file().c_str());
  } catch (...) {
  }
  return SQLITE_OK;
}

}  // namespace

// --- statements ---

Statement::~Statement() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Statement& Statement::Bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) throw SqlFailure{rc};
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  // A null pointer would bind SQL NULL; an empty name or class is the empty text.
  int rc = sqlite3_bind_text64(stmt_, index, text.data() ? text.data() : "", text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  if (rc != SQLITE_OK) throw SqlFailure{rc};
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  // A zero-length blob, not NULL: the column is NOT NULL and an empty value is a value.
  int rc = bytes.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                         : sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw SqlFailure{rc};
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SqlFailure{rc};
}

void Statement::Run() {
  while (Step()) {
  }
}

int64_t Statement::Changes() const { return sqlite3_changes64(db_); }

int64_t Statement::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (!text || size <= 0) return {};
  return std::string(reinterpret_cast<const char*>(text), size_t(size));
}

std::string Statement::Blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (!data || size <= 0) return {};
  return std::string(static_cast<const char*>(data), size_t(size));
}

Statement Transaction::Prepare(const char* sql) { return Statement(db_->db_, db_->PrepareLocked(sql)); }

// --- the connection ---

Database::Database(std::string file) : file_(std::move(file)), busy_{kBusyTimeout, kBusyPoll} {}

Database::~Database() {
  std::lock_guard<std::mutex> guard(lock_);
  CloseLocked();
}

void Database::CloseLocked() {
  for (auto& entry : statements_) sqlite3_finalize(entry.second);
  statements_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

sqlite3_stmt* Database::PrepareLocked(const char* sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw SqlFailure{rc};
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

LONG Database::EnsureOpenLocked() {
  if (db_) return ERROR_SUCCESS;
  int rc = SQLITE_OK;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    LONG result = InitialiseLocked();
    if (result == ERROR_SUCCESS) return ERROR_SUCCESS;
    if (result != ERROR_BUSY) return result;
    rc = SQLITE_BUSY;
    Backoff(attempt);
  }
  return MapSqliteError(rc);
}

// Opens the file and makes sure it holds a registry: an empty file becomes one; any other
// database, or a file that is not a database, is refused as corrupt and left as it is.
// Returns ERROR_BUSY when another process held the file too long, so that the caller retries.
LONG Database::InitialiseLocked() {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file_.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return rc == SQLITE_CANTOPEN ? ERROR_REGISTRY_IO_FAILED : MapSqliteError(rc);
  }
  db_ = db;
  sqlite3_busy_handler(db_, &WaitWhileBusy, &busy_);

  auto fail = [this](int code) -> LONG {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    CloseLocked();
    return IsBusy(code) ? ERROR_BUSY : MapSqliteError(code);
  };

  // Durable against a killed process at every commit; a power cut may lose the last commits
  // since the latest checkpoint but never leaves a torn key (RegFlushKey checkpoints).
  rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  rc = sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  rc = sqlite3_exec(db_, kJournalSizeLimit, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  sqlite3_wal_hook(db_, &AfterCommit, this);

  rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  try {
    Transaction tx(this);
    int64_t tables;
    {
      Statement count = tx.Prepare("SELECT count(*) FROM sqlite_master");
      count.Step();
      tables = count.Int(0);
    }
    if (tables == 0) {
      rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) throw SqlFailure{rc};
      Statement mark = tx.Prepare("INSERT INTO registry_format(name, value) VALUES('zrkv-registry', ?)");
      mark.Bind(1, kFormatVersion).Run();
    } else {
      Statement format = tx.Prepare("SELECT value FROM registry_format WHERE name = 'zrkv-registry'");
      if (!format.Step() || format.Int(0) != kFormatVersion) throw SqlFailure{SQLITE_NOTADB};
    }
    for (const char* probe : kShapeProbes) tx.Prepare(probe).Run();
  } catch (const SqlFailure& failure) {
    return fail(failure.code);
  } catch (const std::bad_alloc&) {
    return fail(SQLITE_NOMEM);
  }
  rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  return ERROR_SUCCESS;
}

LONG Database::Run(bool write, const std::function<LONG(Transaction&)>& body) {
  std::lock_guard<std::mutex> guard(lock_);
  for (int attempt = 0;; ++attempt) {
    LONG opened = EnsureOpenLocked();
    if (opened != ERROR_SUCCESS) return opened;

    int failure = sqlite3_exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
    LONG result = ERROR_SUCCESS;
    if (failure == SQLITE_OK) {
      try {
        Transaction tx(this);
        result = body(tx);
      } catch (const SqlFailure& sql) {
        failure = sql.code;
      } catch (const std::bad_alloc&) {
        failure = SQLITE_NOMEM;
      }
      if (failure == SQLITE_OK && result == ERROR_SUCCESS) {
        failure = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (failure == SQLITE_OK) {
          if (closeAfterUse_) CloseLocked();
          return ERROR_SUCCESS;
        }
      }
      if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      if (failure == SQLITE_OK) {
        if (closeAfterUse_) CloseLocked();
        return result;
      }
    }
    if (IsBusy(failure) && attempt + 1 < kMaxAttempts) {
      Backoff(attempt);
      continue;
    }
    // A file that went bad under us is opened afresh next time, so that a repaired or
    // replaced file is seen.
    if (IsCorrupt(failure)) CloseLocked();
    return MapSqliteError(failure);
  }
}

LONG Database::Flush() {
  std::lock_guard<std::mutex> guard(lock_);
  LONG opened = EnsureOpenLocked();
  if (opened != ERROR_SUCCESS) return opened;
  // A checkpoint that another process is holding up is not a failure: the data is committed.
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return ERROR_SUCCESS;
}

LONG Database::CheckIntegrity() {
  return Read([](Transaction& tx) -> LONG {
    Statement check = tx.Prepare("PRAGMA integrity_check");
    if (!check.Step() || check.Text(0) != "ok") return ERROR_REGISTRY_CORRUPT;
    return ERROR_SUCCESS;
  });
}

// --- the open databases of this process ---

// A connection must never cross fork(): the child would share the parent's lock bookkeeping for
// files whose locks it does not hold. Every connection is closed before a fork and reopened on
// next use, in both processes; handles survive because they name the Database, not the
// connection.
struct ForkGuard {
  std::mutex lock;
  std::unordered_map<std::string, std::weak_ptr<Database>> open;
  std::shared_ptr<Database> current;
  std::vector<std::shared_ptr<Database>> heldForFork;
  bool leaving = false;  // the process runs its exit

  static ForkGuard& Get() {
    static ForkGuard* guard = [] {
      ForkGuard* g = new ForkGuard;  // outlives every static destructor
      pthread_atfork(&Prepare, &ResumeParent, &ResumeChild);
      std::atexit(&Leave);
      return g;
    }();
    return *guard;
  }

  // The process is leaving: every connection is closed, whatever handles are still open, so
  // that the last process of a root folds the log into the file and removes it; the registry is
  // then whole in registry.db. Whatever still uses the registry later in the exit opens it for
  // that one transaction.
  static void Leave() {
    ForkGuard& g = Get();
    std::lock_guard<std::mutex> guard(g.lock);
    g.leaving = true;
    // Its connection would keep the log from being removed with the last of the others.
    Checkpointer::Get().Stop();
    for (auto& entry : g.open) {
      if (auto db = entry.second.lock()) {
        std::lock_guard<std::mutex> dbGuard(db->lock_);
        db->closeAfterUse_ = true;
        db->CloseLocked();
      }
    }
  }

  static void Prepare() {
    ForkGuard& g = Get();
    g.lock.lock();
    for (auto& entry : g.open)
      if (auto db = entry.second.lock()) g.heldForFork.push_back(std::move(db));
    for (auto& db : g.heldForFork) {
      db->lock_.lock();
      db->CloseLocked();
    }
    // After the connections' locks: a commit in progress holds its connection's lock when it
    // asks for a checkpoint.
    Checkpointer::Get().Hold();
  }

  static void ResumeParent() { Resume(false); }
  static void ResumeChild() { Resume(true); }

  static void Resume(bool child) {
    ForkGuard& g = Get();
    Checkpointer::Get().Resume(child);
    for (auto& db : g.heldForFork) db->lock_.unlock();
    std::vector<std::shared_ptr<Database>> release;
    release.swap(g.heldForFork);
    g.lock.unlock();
  }
};

std::shared_ptr<Database> CurrentDatabase(LONG* error) {
  std::string root = SystemRootHostPath();
  if (root.empty()) {
    *error = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  std::string file = root + "/registry.db";
  ForkGuard& g = ForkGuard::Get();
  std::shared_ptr<Database> previous;  // released outside the lock
  std::lock_guard<std::mutex> guard(g.lock);
  if (g.current && g.current->file() == file) return g.current;
  std::shared_ptr<Database> db = g.open[file].lock();
  if (!db) {
    db = std::make_shared<Database>(file);
    db->closeAfterUse_ = g.leaving;  // a root first used while the process leaves
    g.open[file] = db;
  }
  for (auto it = g.open.begin(); it != g.open.end();)
    it = it->second.expired() ? g.open.erase(it) : std::next(it);
  previous = std::move(g.current);
  g.current = db;
  return db;
}

int64_t FileTimeNow() {
  using namespace std::chrono;
  int64_t since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  return since1970 + 116444736000000000LL;
}

LONG ExecuteScriptForTest(const char* sql) {
  LONG error = ERROR_SUCCESS;
  std::shared_ptr<Database> db = CurrentDatabase(&error);
  if (!db) return error;
  sqlite3* connection = nullptr;
  int rc = sqlite3_open_v2(db->file().c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(connection, int(kBusyTimeout.count()));
    rc = sqlite3_exec(connection, sql, nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(connection);
  return rc == SQLITE_OK ? ERROR_SUCCESS : MapSqliteError(rc);
}

}  // namespace registry

LONG CheckRegistryIntegrity() {
  LONG error = ERROR_SUCCESS;
  std::shared_ptr<registry::Database> db = registry::CurrentDatabase(&error);
  return db ? db->CheckIntegrity() : error;
}

}  // namespace zrkv
