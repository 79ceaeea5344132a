#include "registry/store.h"

#include <pthread.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "kernel/sysroot.h"

namespace zrkv {
namespace registry {
namespace {

constexpr int kFormatVersion = 1;
constexpr int kBusyTimeoutMs = 5000;
// SQLite's own busy handler waits up to kBusyTimeoutMs per attempt; a few more attempts cover
// the cases it does not wait for (a read snapshot that went stale, WAL recovery by another
// process).
constexpr int kMaxAttempts = 8;
// The write-ahead log is folded back into the file and cut to nothing once it holds this many
// pages (4 MB at SQLite's page size), so that concurrent writers cannot grow it without bound.
constexpr int kCheckpointFrames = 1024;
constexpr const char* kJournalSizeLimit = "PRAGMA journal_size_limit=4194304";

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

// Called after every commit, outside the write lock. A checkpoint that readers hold up past the
// busy time-out is tried again at the next commit; nothing committed depends on it.
int CheckpointWhenLong(void*, sqlite3* db, const char* schema, int frames) {
  if (frames >= kCheckpointFrames)
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  return SQLITE_OK;
}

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

Database::Database(std::string file) : file_(std::move(file)) {}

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
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);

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
  sqlite3_wal_hook(db_, &CheckpointWhenLong, nullptr);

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
      pthread_atfork(&Prepare, &Resume, &Resume);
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
  }

  static void Resume() {
    ForkGuard& g = Get();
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
    sqlite3_busy_timeout(connection, kBusyTimeoutMs);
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
