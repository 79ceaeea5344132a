// ZRNCWNXS.DLL: the SNMP client the language monitor posts its requests to, over net-snmp.
//
// A client handle owns one SNMPv2c session and one receiver thread. A posted request is sent
// asynchronously; the receiver thread reads the answers and runs the library's time-outs, and
// every request gets exactly one callback: the response, or NULL when the agent did not answer.
// Callbacks run on the receiver thread without the client's lock, so that the caller may hold
// its own lock while it posts. ZorSnmpc_ClosePort stops and joins the thread and calls back the
// requests still waiting with NULL before it returns: no callback comes after that.
//
// The agent's UDP port and community come from the settings key of zrkv_snmp_client.h; the
// three time values of a request are the total time (first), the time of one try (second, ms)
// and a floor for it (third): tries = total / try time.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <sys/select.h>

#include <windows.h>

#include <zrkv_snmp_client.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kDefaultAgentPort = 161;
constexpr int kReceiverSliceUs = 20000;
constexpr size_t kMaxOidText = 1024;

struct Client;

// What the library hands back to OnResponse; owned by the request's Pending entry.
struct RequestTag {
  Client* client;
  long id;
};

struct Pending {
  SnmpCallback callback;
  void* context;
  std::unique_ptr<RequestTag> tag;
};

// A response in the request layout, owned by the client until its callback returns.
struct ResponseCopy {
  SnmpRequest record{};
  std::vector<SnmpVarBind> bindings;
  std::vector<std::string> oids;
  std::vector<std::vector<BYTE>> values;
};

struct Delivery {
  SnmpCallback callback;
  void* context;
  std::unique_ptr<ResponseCopy> response;  // null: time-out
};

struct Client {
  int handle = 0;
  std::mutex lock;
  void* session = nullptr;  // the library's single-session handle
  std::string peer;         // the agent address the session talks to
  unsigned generation = 0;  // changes whenever the session is replaced
  DWORD agentPort = kDefaultAgentPort;
  std::string community = "public";
  std::map<long, Pending> pending;
  std::vector<Delivery> ready;
  long nextId = 1;
  std::atomic<bool> stop{false};
  std::thread receiver;
};

std::mutex& ClientsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<int, Client*>& Clients() {
  static auto* clients = new std::map<int, Client*>;
  return *clients;
}
int& NextHandle() {
  static int next = 1;
  return next;
}

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // No state files, no configuration files, no MIB files: the monitor speaks numeric OIDs.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
    // MIB files are not read unless the process names some itself.
    setenv("MIBS", "", 0);
    snmp_disable_log();
    init_snmp("zrncwnxs");
  });
}

void ReadSettings(Client* client) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ZRNCWNXS_SETTINGS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD port = 0, size = sizeof port, type = 0;
  if (RegQueryValueExA(key, ZRNCWNXS_PORT_VALUE, nullptr, &type, reinterpret_cast<LPBYTE>(&port), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof port && port > 0 && port < 65536)
    client->agentPort = port;
  char community[256] = {};
  size = sizeof community - 1;
  if (RegQueryValueExA(key, ZRNCWNXS_COMMUNITY_VALUE, nullptr, &type, reinterpret_cast<LPBYTE>(community),
                       &size) == ERROR_SUCCESS &&
      type == REG_SZ && community[0])
    client->community = community;
  RegCloseKey(key);
}

// Dotted decimal text into sub-identifiers; false for anything else.
bool ParseOid(const char* text, oid* out, size_t* length) {
  size_t n = 0;
  const char* p = text;
  if (*p == '.') ++p;
  while (*p) {
    if (*p < '0' || *p > '9' || n == MAX_OID_LEN) return false;
    unsigned long long value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + unsigned(*p++ - '0');
      if (value > 0xFFFFFFFFull) return false;
    }
    out[n++] = oid(value);
    if (*p == '.') {
      ++p;
      if (!*p) return false;
    } else if (*p) {
      return false;
    }
  }
  *length = n;
  return n >= 2;
}

std::string OidText(const oid* name, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    if (i) text += '.';
    text += std::to_string(name[i]);
  }
  return text;
}

std::unique_ptr<ResponseCopy> CopyResponse(const netsnmp_pdu* pdu) {
  auto copy = std::make_unique<ResponseCopy>();
  copy->record.pduType = DWORD(pdu->command);
  copy->record.errorStatus = DWORD(pdu->errstat);
  for (const netsnmp_variable_list* v = pdu->variables; v; v = v->next_variable) {
    copy->oids.push_back(OidText(v->name, v->name_length));
    std::vector<BYTE> value;
    DWORD type = v->type;
    switch (v->type) {
      case ASN_OCTET_STR:
      case ASN_OPAQUE:
        value.assign(v->val.string, v->val.string + v->val_len);
        break;
      case ASN_INTEGER:
      case ASN_COUNTER:
      case ASN_GAUGE:
      case ASN_TIMETICKS: {
        DWORD n = DWORD(*v->val.integer);
        value.resize(sizeof n);
        std::memcpy(value.data(), &n, sizeof n);
        break;
      }
      default:
        // noSuchObject, noSuchInstance, endOfMibView and types the monitor does not read: no
        // value, so that a walk ends there.
        break;
    }
    copy->values.push_back(std::move(value));
    copy->bindings.push_back({nullptr, type, 0, nullptr});
  }
  for (size_t i = 0; i < copy->bindings.size(); ++i) {
    copy->bindings[i].oid = copy->oids[i].data();
    copy->bindings[i].length = DWORD(copy->values[i].size());
    copy->bindings[i].data = copy->values[i].empty() ? nullptr : copy->values[i].data();
  }
  copy->record.bindingCount = DWORD(copy->bindings.size());
  copy->record.bindings = copy->bindings.empty() ? nullptr : copy->bindings.data();
  return copy;
}

// The library's callback, inside snmp_sess_read or snmp_sess_timeout with the client's lock held:
// the answer is only queued here.
int OnResponse(int operation, netsnmp_session*, int, netsnmp_pdu* pdu, void* magic) {
  auto* tag = static_cast<RequestTag*>(magic);
  Client* client = tag->client;
  auto it = client->pending.find(tag->id);
  if (it == client->pending.end()) return 1;
  Delivery delivery{it->second.callback, it->second.context, nullptr};
  if (operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu) delivery.response = CopyResponse(pdu);
  client->pending.erase(it);
  client->ready.push_back(std::move(delivery));
  return 1;
}

void Deliver(std::vector<Delivery>& ready) {
  for (Delivery& d : ready) {
    if (!d.callback) continue;
    if (d.response) {
      d.response->record.callback = d.callback;
      d.response->record.callbackContext = d.context;
      d.callback(d.context, &d.response->record);
    } else {
      d.callback(d.context, nullptr);
    }
  }
  ready.clear();
}

void Receive(Client* client) {
  while (!client->stop) {
    fd_set fds;
    FD_ZERO(&fds);
    int maxFd = 0, block = 0;
    timeval timeout{0, kReceiverSliceUs};
    void* session;
    unsigned generation;
    {
      std::lock_guard<std::mutex> guard(client->lock);
      session = client->session;
      generation = client->generation;
      if (session) snmp_sess_select_info(session, &maxFd, &fds, &timeout, &block);
    }
    if (timeout.tv_sec > 0 || timeout.tv_usec > kReceiverSliceUs || block) timeout = {0, kReceiverSliceUs};
    int ready = session ? select(maxFd, &fds, nullptr, nullptr, &timeout) : (usleep(kReceiverSliceUs), 0);
    std::vector<Delivery> deliveries;
    {
      std::lock_guard<std::mutex> guard(client->lock);
      if (client->session && client->generation == generation) {
        if (ready > 0)
          snmp_sess_read(client->session, &fds);
        else if (ready == 0)
          snmp_sess_timeout(client->session);
      }
      deliveries.swap(client->ready);
    }
    Deliver(deliveries);
  }
}

// Opens the session to a new agent address; with the client's lock held.
bool OpenSession(Client* client, const char* address, long timeoutUs, int retries) {
  if (client->session && client->peer == address) return true;
  if (client->session) {
    snmp_sess_close(client->session);
    client->session = nullptr;
    ++client->generation;
  }
  netsnmp_session settings;
  snmp_sess_init(&settings);
  std::string peer = std::string("udp:") + address + ":" + std::to_string(client->agentPort);
  settings.peername = peer.data();
  settings.version = SNMP_VERSION_2c;
  settings.community = reinterpret_cast<u_char*>(client->community.data());
  settings.community_len = client->community.size();
  settings.timeout = timeoutUs;
  settings.retries = retries;
  client->session = snmp_sess_open(&settings);
  if (!client->session) return false;
  client->peer = address;
  ++client->generation;
  return true;
}

Client* FindClient(int handle) {
  std::lock_guard<std::mutex> guard(ClientsLock());
  auto it = Clients().find(handle);
  return it == Clients().end() ? nullptr : it->second;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int WINAPI ZorSnmpc_OpenPort(int version, int) {
  if (version != 1) return 0;
  InitLibrary();
  auto* client = new Client;
  ReadSettings(client);
  {
    std::lock_guard<std::mutex> guard(ClientsLock());
    client->handle = NextHandle()++;
    if (NextHandle() <= 0) NextHandle() = 1;
    Clients()[client->handle] = client;
  }
  client->receiver = std::thread(Receive, client);
  return client->handle;
}

extern "C" __attribute__((visibility("default"))) int WINAPI ZorSnmpc_PostSnmpMessage(int handle,
                                                                                      SnmpRequest* request) {
  Client* client = FindClient(handle);
  if (!client) return SNMPC_INVALID_HANDLE;
  if (!request || !request->address || !request->address[0] || !request->callback || !request->bindingCount ||
      !request->bindings || request->bindingCount > 64)
    return SNMPC_INVALID_PARAMETER;
  int command;
  switch (request->pduType) {
    case SNMP_PDU_GET: command = SNMP_MSG_GET; break;
    case SNMP_PDU_GETNEXT: command = SNMP_MSG_GETNEXT; break;
    default: return SNMPC_INVALID_PARAMETER;  // the client is read-only
  }
  DWORD tryMs = request->timeValue2 ? request->timeValue2 : 1000;
  if (request->timeValue3 > tryMs) tryMs = request->timeValue3;
  DWORD totalMs = request->timeValue1 > tryMs ? request->timeValue1 : tryMs;
  int retries = int(totalMs / tryMs) - 1;
  netsnmp_pdu* pdu = snmp_pdu_create(command);
  if (!pdu) return SNMPC_NO_MEMORY;
  for (DWORD i = 0; i < request->bindingCount; ++i) {
    const char* text = request->bindings[i].oid;
    oid name[MAX_OID_LEN];
    size_t length = 0;
    if (!text || strnlen(text, kMaxOidText) == kMaxOidText || !ParseOid(text, name, &length)) {
      snmp_free_pdu(pdu);
      return SNMPC_INVALID_PARAMETER;
    }
    snmp_add_null_var(pdu, name, length);
  }
  std::lock_guard<std::mutex> guard(client->lock);
  if (client->stop) {
    snmp_free_pdu(pdu);
    return SNMPC_INVALID_HANDLE;
  }
  if (!OpenSession(client, request->address, long(tryMs) * 1000, retries)) {
    snmp_free_pdu(pdu);
    return SNMPC_OPEN_FAILED;
  }
  long id = client->nextId++;
  auto tag = std::make_unique<RequestTag>(RequestTag{client, id});
  RequestTag* magic = tag.get();
  client->pending[id] = Pending{request->callback, request->callbackContext, std::move(tag)};
  if (!snmp_sess_async_send(client->session, pdu, OnResponse, magic)) {
    client->pending.erase(id);
    snmp_free_pdu(pdu);
    return SNMPC_BUSY;
  }
  return 0;
}

extern "C" __attribute__((visibility("default"))) int WINAPI ZorSnmpc_ClosePort(int handle) {
  Client* client = nullptr;
  {
    std::lock_guard<std::mutex> guard(ClientsLock());
    auto it = Clients().find(handle);
    if (it == Clients().end()) return 0;
    client = it->second;
    Clients().erase(it);
  }
  client->stop = true;
  if (client->receiver.joinable()) client->receiver.join();
  std::vector<Delivery> left;
  {
    std::lock_guard<std::mutex> guard(client->lock);
    // Closing the session frees the library's requests; their tags may come back through the
    // callback with a time-out or not at all, so every request still waiting is answered here.
    if (client->session) snmp_sess_close(client->session);
    client->session = nullptr;
    left.swap(client->ready);
    for (auto& [id, p] : client->pending) left.push_back({p.callback, p.context, nullptr});
    client->pending.clear();
  }
  Deliver(left);
  delete client;
  return 1;
}
