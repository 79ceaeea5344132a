#include "registry/keys.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "kernel/utf.h"


namespace zrkv {
namespace registry {
namespace {

// Windows' limits: 255 characters for one key name, 16,383 for a value name.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxCreateLevels = 32;  // new keys one RegCreateKeyEx call makes
constexpr size_t kMaxValueNameLength = 16383;

// --- the handle table ---

// Key handles are a table of their own, multiples of four far above the kernel's handles and
// below the predefined keys, so that a key handle given to CloseHandle names nothing.
constexpr uintptr_t kFirstKeyHandle = 0x40000000;
constexpr uintptr_t kLastKeyHandle = 0x7FFFFFF0;

struct KeyHandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, KeyRef> keys;
  uintptr_t next = kFirstKeyHandle;
};

KeyHandleTable& Handles() {
  static KeyHandleTable* table = new KeyHandleTable;  // outlives every static destructor
  return *table;
}

HKEY InsertKeyHandle(KeyRef ref) {
  KeyHandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  uintptr_t value;
  do {
    value = t.next;
    t.next = t.next + 4 > kLastKeyHandle ? kFirstKeyHandle : t.next + 4;
  } while (t.keys.count(value));
  t.keys.emplace(value, std::move(ref));
  return reinterpret_cast<HKEY>(value);
}

// The predefined keys, whether a caller sign-extended the 32-bit constant or not.
// HKEY_PERFORMANCE_DATA has no store behind it and is not a key here.
bool PredefinedRoot(HKEY key, KeyId* id) {
  uint64_t value = reinterpret_cast<uintptr_t>(key);
  uint64_t high = value >> 32;
  if (high != 0 && high != 0xFFFFFFFFu) return false;
  switch (uint32_t(value)) {
    case 0x80000000u: *id = kClassesRoot; return true;
    case 0x80000001u: *id = kCurrentUser; return true;
    case 0x80000002u: *id = kLocalMachine; return true;
    case 0x80000003u: *id = kUsers; return true;
    case 0x80000005u: *id = kCurrentConfig; return true;
    default: return false;
  }
}

REGSAM NormaliseAccess(REGSAM sam) {
  if (sam & (MAXIMUM_ALLOWED | GENERIC_ALL)) sam |= KEY_ALL_ACCESS;
  if (sam & GENERIC_READ) sam |= KEY_READ;
  if (sam & GENERIC_WRITE) sam |= KEY_WRITE;
  if (sam & GENERIC_EXECUTE) sam |= KEY_EXECUTE;
  // The store has one view for 32- and 64-bit callers: the WOW64 bits choose nothing.
  return sam & (KEY_ALL_ACCESS | SYNCHRONIZE);
}

// --- names ---

std::string Folded(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = FoldUpper(c);
  return NameToUtf8(folded);
}

// Splits a key path at backslashes. Empty components (a trailing backslash, a doubled one) are
// skipped, as Windows tolerates them when opening; creating refuses a path that starts with a
// backslash (ERROR_BAD_PATHNAME), as RegCreateKeyEx does.
LONG SplitPath(std::u16string_view path, bool creating, std::vector<std::u16string>* parts) {
  parts->clear();
  if (creating && !path.empty() && path[0] == u'\\') return ERROR_BAD_PATHNAME;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) {
      if (end - start > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
      parts->emplace_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

// --- lookups inside a transaction ---

// A handle whose key another handle (or process) deleted stays in the table and answers
// ERROR_KEY_DELETED; ids are never reused (AUTOINCREMENT), so it cannot reach a newer key.
LONG RequireKey(Transaction& s, KeyId id) {
  Statement q = s.Prepare("SELECT 1 FROM keys WHERE id = ?");
  q.Bind(1, id);
  return q.Step() ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

KeyId FindChild(Transaction& s, KeyId parent, const std::u16string& name) {
  Statement q = s.Prepare("SELECT id FROM keys WHERE parent = ? AND folded_name = ?");
  q.Bind(1, parent).Bind(2, Folded(name));
  return q.Step() ? q.Int(0) : 0;
}

LONG WalkPath(Transaction& s, KeyId start, const std::vector<std::u16string>& parts, KeyId* id) {
  KeyId current = start;
  for (const std::u16string& part : parts) {
    current = FindChild(s, current, part);
    if (!current) return ERROR_FILE_NOT_FOUND;
  }
  *id = current;
  return ERROR_SUCCESS;
}

void Touch(Transaction& s, KeyId id) {
  Statement u = s.Prepare("UPDATE keys SET last_write = ? WHERE id = ?");
  u.Bind(1, FileTimeNow()).Bind(2, id).Run();
}

bool IsRoot(KeyId id) { return id >= kClassesRoot && id <= kCurrentConfig; }

bool HasSubkeys(Transaction& s, KeyId id) {
  Statement q = s.Prepare("SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
  q.Bind(1, id);
  return q.Step();
}

void DeleteOneKey(Transaction& s, KeyId id) {
  s.Prepare("DELETE FROM key_values WHERE key_id = ?").Bind(1, id).Run();
  s.Prepare("DELETE FROM keys WHERE id = ?").Bind(1, id).Run();
}

// Everything below a key. UNION (not UNION ALL) ends the walk even in a file whose parent links
// were damaged into a cycle, and the root keys are never taken.
void DeleteDescendants(Transaction& s, KeyId id) {
  s.Prepare(
       "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent = ?1 "
       "UNION SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
       "DELETE FROM key_values WHERE key_id IN (SELECT id FROM sub WHERE id > 5)")
      .Bind(1, id)
      .Run();
  s.Prepare(
       "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent = ?1 "
       "UNION SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
       "DELETE FROM keys WHERE id IN (SELECT id FROM sub WHERE id > 5)")
      .Bind(1, id)
      .Run();
}

Value ReadValueRow(const Statement& q) {
  Value v;
  v.name = NameFromUtf8(q.Text(0));
  v.type = DWORD(q.Int(1));
  v.data = q.Blob(2);
  return v;
}

// Creates every missing key of the path inside a transaction; *id is the last key's.
LONG CreatePath(Transaction& s, const KeyRef& base, const std::vector<std::u16string>& parts,
                const std::string& classText, int64_t volatileFlag, KeyId* id, bool* created) {
  *created = false;
  LONG alive = RequireKey(s, base.id);
  if (alive != ERROR_SUCCESS) return alive;
  KeyId current = base.id;
  size_t made = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    KeyId child = FindChild(s, current, parts[i]);
    if (!child) {
      if (!*created && !(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      // Windows makes up to 32 levels in one call, however deep the keys it opens on the way;
      // a longer chain fails as a name beyond the registry's nesting does, and the caller's
      // transaction keeps none of it.
      if (++made > kMaxCreateLevels) return ERROR_INVALID_PARAMETER;
      Statement parent = s.Prepare("SELECT options FROM keys WHERE id = ?");
      parent.Bind(1, current);
      if (parent.Step() && (parent.Int(0) & REG_OPTION_VOLATILE) && !volatileFlag)
        return ERROR_CHILD_MUST_BE_VOLATILE;
      Statement insert = s.Prepare(
          "INSERT INTO keys(parent, name, folded_name, class, options, last_write) "
          "VALUES(?, ?, ?, ?, ?, ?)");
      insert.Bind(1, current)
          .Bind(2, NameToUtf8(parts[i]))
          .Bind(3, Folded(parts[i]))
          .Bind(4, i + 1 == parts.size() ? std::string_view(classText) : std::string_view())
          .Bind(5, volatileFlag)
          .Bind(6, FileTimeNow())
          .Run();
      child = insert.LastInsertId();
      if (!*created) Touch(s, current);
      *created = true;
    }
    current = child;
  }
  *id = current;
  return ERROR_SUCCESS;
}

// A value keeps its place in the enumeration and the spelling of its name when it is set again.
void StoreValue(Transaction& s, KeyId id, std::u16string_view name, DWORD type, std::string_view data) {
  s.Prepare(
       "INSERT INTO key_values(key_id, name, folded_name, type, data, seq) "
       "VALUES(?1, ?2, ?3, ?4, ?5, (SELECT coalesce(max(seq), 0) + 1 FROM key_values WHERE key_id = ?1)) "
       "ON CONFLICT(key_id, folded_name) DO UPDATE SET type = excluded.type, data = excluded.data")
      .Bind(1, id)
      .Bind(2, NameToUtf8(name))
      .Bind(3, Folded(name))
      .Bind(4, int64_t(type))
      .BindBlob(5, data)
      .Run();
  Touch(s, id);
}

}  // namespace

// Each predefined key is a tree of its own in the current root's store: HKEY_CLASSES_ROOT is not
// merged from the Software\Classes keys and HKEY_CURRENT_USER is not a link into HKEY_USERS, as
// every program here reads and writes a key under one name only. Predefined keys carry all rights.
LONG ResolveKey(HKEY key, KeyRef* ref) {
  KeyId root;
  if (PredefinedRoot(key, &root)) {
    LONG error = ERROR_SUCCESS;
    ref->db = CurrentDatabase(&error);
    if (!ref->db) return error;
    ref->id = root;
    ref->access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  KeyHandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.keys.find(reinterpret_cast<uintptr_t>(key));
  if (it == t.keys.end()) return ERROR_INVALID_HANDLE;
  *ref = it->second;
  return ERROR_SUCCESS;
}

LONG CloseKey(HKEY key) {
  KeyId root;
  if (PredefinedRoot(key, &root)) return ERROR_SUCCESS;
  KeyRef doomed;  // released outside the lock: the last reference closes a database
  KeyHandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.keys.find(reinterpret_cast<uintptr_t>(key));
  if (it == t.keys.end()) return ERROR_INVALID_HANDLE;
  doomed = std::move(it->second);
  t.keys.erase(it);
  return ERROR_SUCCESS;
}

LONG OpenKey(const KeyRef& base, std::u16string_view path, REGSAM access, HKEY* result) {
  std::vector<std::u16string> parts;
  LONG rc = SplitPath(path, false, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  KeyId id = 0;
  rc = base.db->Read([&](Transaction& s) -> LONG {
    LONG alive = RequireKey(s, base.id);
    if (alive != ERROR_SUCCESS) return alive;
    return WalkPath(s, base.id, parts, &id);
  });
  if (rc != ERROR_SUCCESS) return rc;
  *result = InsertKeyHandle(KeyRef{base.db, id, NormaliseAccess(access)});
  return ERROR_SUCCESS;
}

// Creates every missing key of the path in one transaction; the class is the last key's, the
// options every new key's. Windows keeps volatile keys until the hive unloads; this store has no
// such moment, so a volatile key lasts until it is deleted, and only the rule that a volatile key
// holds only volatile subkeys is kept.
LONG CreateKey(const KeyRef& base, std::u16string_view path, std::u16string_view keyClass,
               DWORD options, REGSAM access, HKEY* result, DWORD* disposition) {
  std::vector<std::u16string> parts;
  LONG rc = SplitPath(path, true, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  const int64_t volatileFlag = (options & REG_OPTION_VOLATILE) ? 1 : 0;
  const std::string classText = NameToUtf8(keyClass);
  KeyId id = 0;
  bool created = false;
  rc = base.db->Write([&](Transaction& s) -> LONG {
    return CreatePath(s, base, parts, classText, volatileFlag, &id, &created);
  });
  if (rc != ERROR_SUCCESS) return rc;
  *result = InsertKeyHandle(KeyRef{base.db, id, NormaliseAccess(access)});
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// A key with subkeys is refused with ERROR_ACCESS_DENIED, as Windows does. The parent handle's
// rights are not asked: Windows grants a deletion by the subkey's own security, which this store
// does not keep. An empty path deletes the key the handle names (never a root key).
LONG DeleteKey(const KeyRef& base, std::u16string_view path) {
  std::vector<std::u16string> parts;
  LONG rc = SplitPath(path, false, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  return base.db->Write([&](Transaction& s) -> LONG {
    LONG alive = RequireKey(s, base.id);
    if (alive != ERROR_SUCCESS) return alive;
    KeyId target;
    LONG found = WalkPath(s, base.id, parts, &target);
    if (found != ERROR_SUCCESS) return found;
    if (IsRoot(target) || HasSubkeys(s, target)) return ERROR_ACCESS_DENIED;
    Statement parent = s.Prepare("SELECT parent FROM keys WHERE id = ?");
    parent.Bind(1, target);
    KeyId parentId = parent.Step() ? parent.Int(0) : 0;
    DeleteOneKey(s, target);
    if (parentId) Touch(s, parentId);
    return ERROR_SUCCESS;
  });
}

LONG DeleteTree(const KeyRef& base, const std::u16string_view* path) {
  REGSAM needed = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | (path ? 0 : KEY_SET_VALUE);
  if ((base.access & needed) != needed) return ERROR_ACCESS_DENIED;
  std::vector<std::u16string> parts;
  if (path) {
    LONG rc = SplitPath(*path, false, &parts);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return base.db->Write([&](Transaction& s) -> LONG {
    LONG alive = RequireKey(s, base.id);
    if (alive != ERROR_SUCCESS) return alive;
    KeyId target = base.id;
    LONG found = WalkPath(s, base.id, parts, &target);
    if (found != ERROR_SUCCESS) return found;
    DeleteDescendants(s, target);
    if (path && !parts.empty()) {
      if (IsRoot(target)) return ERROR_ACCESS_DENIED;
      DeleteOneKey(s, target);
    } else {
      s.Prepare("DELETE FROM key_values WHERE key_id = ?").Bind(1, target).Run();
    }
    return ERROR_SUCCESS;
  });
}

LONG QueryValue(const KeyRef& key, std::u16string_view name, Value* value) {
  if (!(key.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  const std::string folded = Folded(name);
  return key.db->Read([&](Transaction& s) -> LONG {
    LONG alive = RequireKey(s, key.id);
    if (alive != ERROR_SUCCESS) return alive;
    Statement q = s.Prepare("SELECT name, type, data FROM key_values WHERE key_id = ? AND folded_name = ?");
    q.Bind(1, key.id).Bind(2, folded);
    if (!q.Step()) return ERROR_FILE_NOT_FOUND;
    *value = ReadValueRow(q);
    return ERROR_SUCCESS;
  });
}

LONG SetValue(const KeyRef& key, std::u16string_view name, DWORD type, std::string_view data) {
  if (!(key.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  return key.db->Write([&](Transaction& s) -> LONG {
    LONG alive = RequireKey(s, key.id);
    if (alive != ERROR_SUCCESS) return alive;
    StoreValue(s, key.id, name, type, data);
    return ERROR_SUCCESS;
  });
}

LONG CreateKeyWithValues(const KeyRef& base, std::u16string_view path, const std::vector<Value>& values) {
  std::vector<std::u16string> parts;
  LONG rc = SplitPath(path, true, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  for (const Value& v : values)
    if (v.name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  return base.db->Write([&](Transaction& s) -> LONG {
    KeyId id = 0;
    bool created = false;
    LONG made = CreatePath(s, base, parts, std::string(), 0, &id, &created);
    if (made != ERROR_SUCCESS) return made;
    for (const Value& v : values) StoreValue(s, id, v.name, v.type, v.data);
    return ERROR_SUCCESS;
  });
}

LONG DeleteValue(const KeyRef& key, std::u16string_view name) {
  if (!(key.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const std::string folded = Folded(name);
  return key.db->Write([&](Transaction& s) -> LONG {
    LONG alive = RequireKey(s, key.id);
    if (alive != ERROR_SUCCESS) return alive;
    Statement d = s.Prepare("DELETE FROM key_values WHERE key_id = ? AND folded_name = ?");
    d.Bind(1, key.id).Bind(2, folded).Run();
    if (d.Changes() == 0) return ERROR_FILE_NOT_FOUND;
    Touch(s, key.id);
    return ERROR_SUCCESS;
  });
}

// Subkeys come in case-insensitive name order, as Windows lists them; values in the order they
// were first set, which is what Windows shows for a key written by one program.
LONG EnumKey(const KeyRef& key, DWORD index, Subkey* subkey) {
  if (!(key.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  return key.db->Read([&](Transaction& s) -> LONG {
    LONG alive = RequireKey(s, key.id);
    if (alive != ERROR_SUCCESS) return alive;
    Statement q = s.Prepare(
        "SELECT name, class, last_write FROM keys WHERE parent = ? ORDER BY folded_name LIMIT 1 OFFSET ?");
    q.Bind(1, key.id).Bind(2, int64_t(index));
    if (!q.Step()) return ERROR_NO_MORE_ITEMS;
    subkey->name = NameFromUtf8(q.Text(0));
    subkey->keyClass = NameFromUtf8(q.Text(1));
    subkey->lastWrite = q.Int(2);
    return ERROR_SUCCESS;
  });
}

LONG EnumValue(const KeyRef& key, DWORD index, Value* value) {
  if (!(key.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return key.db->Read([&](Transaction& s) -> LONG {
    LONG alive = RequireKey(s, key.id);
    if (alive != ERROR_SUCCESS) return alive;
    // The offset walks the (key_id, seq) index alone; only the row found is read.
    int64_t seq;
    {
      Statement position = s.Prepare("SELECT seq FROM key_values WHERE key_id = ? ORDER BY seq LIMIT 1 OFFSET ?");
      position.Bind(1, key.id).Bind(2, int64_t(index));
      if (!position.Step()) return ERROR_NO_MORE_ITEMS;
      seq = position.Int(0);
    }
    Statement q = s.Prepare("SELECT name, type, data FROM key_values WHERE key_id = ? AND seq = ? LIMIT 1");
    q.Bind(1, key.id).Bind(2, seq);
    if (!q.Step()) return ERROR_NO_MORE_ITEMS;
    *value = ReadValueRow(q);
    return ERROR_SUCCESS;
  });
}

LONG QueryKeyInfo(const KeyRef& key, KeyInfo* info) {
  if (!(key.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return key.db->Read([&](Transaction& s) -> LONG {
    Statement self = s.Prepare("SELECT class, last_write FROM keys WHERE id = ?");
    self.Bind(1, key.id);
    if (!self.Step()) return ERROR_KEY_DELETED;
    info->keyClass = NameFromUtf8(self.Text(0));
    info->lastWrite = self.Int(1);
    info->subkeys.clear();
    info->values.clear();
    Statement subkeys = s.Prepare("SELECT name, class FROM keys WHERE parent = ?");
    subkeys.Bind(1, key.id);
    while (subkeys.Step())
      info->subkeys.push_back(Subkey{NameFromUtf8(subkeys.Text(0)), NameFromUtf8(subkeys.Text(1)), 0});
    Statement values = s.Prepare("SELECT name, type, data FROM key_values WHERE key_id = ?");
    values.Bind(1, key.id);
    while (values.Step()) info->values.push_back(ReadValueRow(values));
    return ERROR_SUCCESS;
  });
}

LONG FlushKey(const KeyRef& key) { return key.db->Flush(); }

LONG ReturnValueData(DWORD type, std::string_view data, LPDWORD typeOut, LPBYTE buffer,
                     LPDWORD size) {
  if (buffer && !size) return ERROR_INVALID_PARAMETER;
  if (typeOut) *typeOut = type;
  if (!size) return ERROR_SUCCESS;
  if (data.size() > MAXDWORD) return ERROR_REGISTRY_CORRUPT;
  DWORD needed = DWORD(data.size());
  if (!buffer) {
    *size = needed;
    return ERROR_SUCCESS;
  }
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) std::memcpy(buffer, data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

}  // namespace registry
}  // namespace zrkv
