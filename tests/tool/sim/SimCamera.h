// Test helper: runs the simulated GVCP camera (gvcp_camera.py) on 127.0.0.1
// with a free port and talks to it over its control channel.
#pragma once

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef KILNSET_PYTHON
#define KILNSET_PYTHON "python3"
#endif
#ifndef KILNSET_TEST_SOURCE_DIR
#define KILNSET_TEST_SOURCE_DIR "."
#endif

// Owns one child process, its temporary directory and one control connection. The constructor
// returns after the child has printed its READY line, so port can be used at once. Copying is
// deleted because two owners would stop the same pid and close the same descriptor.
class SimCamera {
public:
  explicit SimCamera(const std::vector<std::string>& extraArgs = {}) {
    char pattern[] = "/tmp/kilnset-simcam-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory = pattern;
    controlPath = directory + "/ctl.sock";

    // Port 0 lets the system choose a free port; the number chosen comes back in the READY line.
    std::vector<std::string> args = {Interpreter(),
                                     std::string(KILNSET_TEST_SOURCE_DIR) + "/sim/gvcp_camera.py",
                                     "--bind", "127.0.0.1", "--port", "0", "--control", controlPath};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());

    int out[2];
    // Both pipe ends close on exec. The copy that dup2 puts on descriptor 1 does not inherit that
    // flag, so the simulator keeps its standard output.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::dup2(out[1], 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end is closed by now, so a child that exits early, say with 127 after a
    // failed exec, ends the read with 0 instead of using up the time-out.
    std::string line;
    char c;
    pollfd entry{out[0], POLLIN, 0};
    // Reads byte by byte to stop at the first line end. The 60 seconds apply to each byte, not to
    // the whole line.
    while (line.find('\n') == std::string::npos) {
      if (::poll(&entry, 1, 60000) <= 0) break;
      if (::read(out[0], &c, 1) != 1) break;
      line += c;
    }
    ::close(out[0]);
    // A time-out, an early exit and an unexpected first line all end here. Stop is called by hand
    // because the destructor does not run when a constructor throws.
    if (line.rfind("READY ", 0) != 0) {
      Stop();
      throw std::runtime_error("simulated camera did not start: " + line);
    }
    // For "READY 40123" the text from index 6 is "40123" and the line end, where stoi stops.
    port = static_cast<uint16_t>(std::stoi(line.substr(6)));
  }

  ~SimCamera() { Stop(); }
  SimCamera(const SimCamera&) = delete;
  SimCamera& operator=(const SimCamera&) = delete;

  // Sends one JSON line and blocks until one line comes back, so requests and answers pair up by
  // order alone. The first call opens the connection and later calls reuse it.
  nlohmann::json Request(const nlohmann::json& request) {
    if (control < 0) {
      control = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The address is zeroed and the copy stops one byte short, so the path stays terminated. The
      // path has 35 characters, well within sun_path.
      std::strncpy(address.sun_path, controlPath.c_str(), sizeof address.sun_path - 1);
      if (::connect(control, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot reach the camera's control channel");
    }
    // dump() without indentation gives a single line and escapes line ends inside strings, so the
    // added one marks the end of the request.
    const std::string text = request.dump() + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error here; SIGPIPE would end the whole test
    // program.
    if (::send(control, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("control send failed");
    for (;;) {
      // An answer may arrive in several chunks, or with bytes of the next one behind it. What
      // follows the line end stays in pending for the next call.
      const auto end = pending.find('\n');
      if (end != std::string::npos) {
        const std::string answer = pending.substr(0, end);
        pending.erase(0, end + 1);
        return nlohmann::json::parse(answer);
      }
      pollfd entry{control, POLLIN, 0};
      if (::poll(&entry, 1, 60000) <= 0) throw std::runtime_error("control answer timed out");
      char chunk[65536];
      const ssize_t got = ::recv(control, chunk, sizeof chunk, 0);
      if (got <= 0) throw std::runtime_error("control channel closed");
      pending.append(chunk, static_cast<size_t>(got));
    }
  }

  // An answer object without "log" yields null, over which the callers loop zero times.
  nlohmann::json Log() { return Request({{"op", "log"}})["log"]; }

  // The register operations seen, e.g. "W 0x0A00=0x00000002", "R 0x0954".
  std::vector<std::string> RegisterTexts() {
    // One log entry can carry several texts, so the result is a flat list in log order and its
    // indexes are not those of the log.
    std::vector<std::string> texts;
    for (const auto& entry : Log())
      if (entry.contains("text"))
        for (const auto& t : entry["text"]) texts.push_back(t.get<std::string>());
    return texts;
  }

  // Entries of one command kind ("READREG", "WRITEREG", ...).
  std::vector<nlohmann::json> Commands(const std::string& kind) {
    std::vector<nlohmann::json> found;
    for (const auto& entry : Log())
      if (entry["cmd"] == kind) found.push_back(entry);
    return found;
  }

  // The answer is dropped, but it must still be read: left in the stream, it would be taken for
  // the answer to the next request.
  void Clear() { Request({{"op", "clear"}}); }
  void AddRule(const nlohmann::json& rule) { Request({{"op", "rule"}, {"rule", rule}}); }
  void ClearRules() { Request({{"op", "clear_rules"}}); }
  // The conversion to a number throws when the answer carries no value.
  uint32_t Get(uint32_t address) { return Request({{"op", "get"}, {"addr", address}})["value"]; }
  void Set(uint32_t address, uint32_t value) {
    Request({{"op", "set"}, {"addr", address}, {"value", value}});
  }
  void Hold(const std::string& owner = "192.0.2.1:50000") { Request({{"op", "hold"}, {"owner", owner}}); }
  void Release() { Request({{"op", "release"}}); }

  // The camera's discovery acknowledge, as it answers a DISCOVERY.
  std::vector<uint8_t> Discover() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t command[8] = {0x42, 0x11, 0x00, 0x02, 0x00, 0x00, 0x12, 0x34};
    ::sendto(s, command, sizeof command, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::vector<uint8_t> answer(600);
    pollfd entry{s, POLLIN, 0};
    ssize_t got = -1;
    if (::poll(&entry, 1, 30000) > 0) got = ::recv(s, answer.data(), answer.size(), 0);
    ::close(s);
    // got is still -1 after a time-out, so one check covers silence and a failed receive. The
    // socket is already closed when this throws.
    if (got <= 0) throw std::runtime_error("no discovery answer");
    answer.resize(static_cast<size_t>(got));
    return answer;
  }

  // In host byte order, hence the htons in Discover.
  uint16_t port = 0;

private:
  // The simulator needs only the standard library: the system's interpreter
  // starts fastest (a version-manager shim costs much more per start).
  static std::string Interpreter() {
    // The environment variable wins over the system interpreter, and the build's setting comes
    // last. A bare name such as python3 is looked up in PATH by execvp.
    if (const char* chosen = std::getenv("KILNSET_SIM_PYTHON")) return chosen;
    if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    return KILNSET_PYTHON;
  }

  // Can be called repeatedly: each part resets its member once done. After a quit request the
  // child gets 80 polls of 25 ms, about 2 seconds, before SIGTERM; without one SIGTERM goes out on
  // the first poll. After 200 polls, about 5 seconds, SIGKILL follows.
  void Stop() {
    int termAt = 0;  // polls before SIGTERM: at once unless asked to quit
    if (control >= 0) {
      if (pid > 0) {
        const std::string quit = "{\"op\": \"quit\"}\n";
        if (::send(control, quit.data(), quit.size(), MSG_NOSIGNAL) > 0) termAt = 80;
      }
      ::close(control);
      control = -1;
    }
    if (pid > 0) {
      int status = 0;
      bool ended = false;
      for (int i = 0; i < 200 && !ended; ++i) {
        // WNOHANG returns 0 while the child runs. Getting the pid back also reaps the child, so no
        // zombie is left.
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) {
          if (i == termAt) ::kill(pid, SIGTERM);
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
      }
      if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
      pid = -1;
    }
    // rmdir removes empty directories only, so the socket file has to go first.
    if (!directory.empty()) {
      ::unlink(controlPath.c_str());
      ::rmdir(directory.c_str());
      directory.clear();
    }
  }

  pid_t pid = -1;
  int control = -1;
  std::string directory;
  std::string controlPath;
  std::string pending;
};
