// A real snmpd on a free 127.0.0.1 UDP port, serving the printer's OIDs from a state file the
// test rewrites, through a persistent pass script that also logs every OID it is asked for.
//
// State file lines: "exact <oid> <value>" answers that OID, "prefix <oid> <value>" every OID below
// it; OIDs are written with their leading dot, as snmpd hands them to the script.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace monitor_test {

constexpr char kOnlineOid[] = ".1.3.6.1.4.1.32473.1.1.1.1.2.30.0";
constexpr char kStatusOidPrefix[] = ".1.3.6.1.4.1.32473.1.3.1.1.8.3.1.2";
constexpr char kLanguageOidPrefix[] = ".1.3.6.1.4.1.32473.1.1.1.1.1.3500.1.2";
constexpr char kDeviceIdOid[] = ".1.3.6.1.4.1.11.2.3.9.1.1.7.0";

class SnmpAgent {
 public:
  SnmpAgent() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zrkv-snmpd-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/persist");
    port_ = FreeUdpPort();
    Write("state", "");
    Write("calls", "");
    // A persistent pass script: snmpd keeps one running and hands it each request on its input,
    // so no answer comes from the daemon's cache of a command it ran a moment ago.
    Write("printer-pass.sh",
          "#!/bin/sh\n"
          "while read -r command; do\n"
          "  case \"$command\" in\n"
          "    PING) echo PONG; continue ;;\n"
          "    get) read -r oid ;;\n"
          "    getnext) read -r oid; echo NONE; continue ;;\n"
          "    set) read -r oid; read -r value; echo not-writable; continue ;;\n"
          "    *) exit 0 ;;\n"
          "  esac\n"
          "  echo \"$oid\" >> '" + dir_ + "/calls'\n"
          "  found=''\n"
          "  while read -r kind key value; do\n"
          "    case \"$kind\" in\n"
          "      exact) [ \"$key\" = \"$oid\" ] || continue ;;\n"
          "      prefix) case \"$oid\" in \"$key\".*) ;; *) continue ;; esac ;;\n"
          "      *) continue ;;\n"
          "    esac\n"
          "    found=1\n"
          "    printf '%s\\nstring\\n%s\\n' \"$oid\" \"$value\"\n"
          "    break\n"
          "  done < '" + dir_ + "/state'\n"
          "  [ -n \"$found\" ] || echo NONE\n"
          "done\n");
    std::filesystem::permissions(dir_ + "/printer-pass.sh", std::filesystem::perms::owner_all);
    Write("snmpd.conf", "agentAddress udp:127.0.0.1:" + std::to_string(port_) +
                            "\nrocommunity public 127.0.0.1\n"
                            "pass_persist .1.3.6.1.4.1.32473 " + dir_ + "/printer-pass.sh\n"
                            "pass_persist .1.3.6.1.4.1.11.2.3.9.1.1.7 " + dir_ + "/printer-pass.sh\n");
    Start();
  }
  ~SnmpAgent() {
    Stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  SnmpAgent(const SnmpAgent&) = delete;
  SnmpAgent& operator=(const SnmpAgent&) = delete;

  bool running() const { return pid_ > 0; }
  unsigned port() const { return port_; }
  const std::string& log() const { return log_; }

  // Replaces what the agent serves.
  void Serve(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    Write("state.new", text);
    std::filesystem::rename(dir_ + "/state.new", dir_ + "/state");
  }
  // The OIDs asked for since the last call.
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls;
    std::ifstream in(dir_ + "/calls");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) calls.push_back(line);
    Write("calls", "");
    return calls;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  static unsigned FreeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    unsigned port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
    close(fd);
    return port;
  }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary | std::ios::trunc) << text;
  }
  void Start() {
    std::string conf = dir_ + "/snmpd.conf", logFile = dir_ + "/snmpd.log", pidFile = dir_ + "/snmpd.pid";
    std::vector<std::string> args = {"snmpd", "-f", "-C", "-c", conf, "-Lf", logFile, "-p", pidFile};
    std::vector<std::string> env = {"SNMP_PERSISTENT_DIR=" + dir_ + "/persist", "MIBS=",
                                    "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* program = std::filesystem::exists("/usr/sbin/snmpd") ? "/usr/sbin/snmpd" : "snmpd";
    // The daemon's chatter goes nowhere (a pipe it held open would outlive a crashed test).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return;
    pid_ = pid;
    // Ready once the log says so (or the daemon has gone).
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(logFile);
      std::stringstream s;
      s << in.rdbuf();
      log_ = s.str();
      if (log_.find("NET-SNMP version") != std::string::npos) return;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::string dir_;
  unsigned port_ = 0;
  pid_t pid_ = 0;
  std::string log_;
};

}  // namespace monitor_test
