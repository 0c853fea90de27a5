// Network namespaces for the GoogleTest programs of the tool: creates them
// (names "kst<pid>-<tag><n>", like tests/tool/sim/netns.py, whose sweeper
// removes the leftovers of a killed run), wires them with veth pairs and a
// bridge, starts simulated cameras inside, and lets the test thread enter
// one namespace so that the stack's sockets and kernel queries happen there.
// Everything is removed in the destructor. Commands run as argument vectors.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

namespace netnslab {

struct Result {
  int status = -1;
  std::string out;
};

// Runs argv, waits, returns exit status and standard output.
inline Result Run(const std::vector<std::string>& argv, bool quietErrors = true) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    if (quietErrors) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipeFds[1]);
  Result result;
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
    if (got > 0) result.out.append(buffer, static_cast<size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline void Check(const std::vector<std::string>& argv) {
  Result r = Run(argv, false);
  if (r.status != 0) {
    std::string text;
    for (const auto& a : argv) text += a + " ";
    throw std::runtime_error("command failed: " + text);
  }
}

// True when this process may create namespaces.
inline bool Available() {
  if (geteuid() != 0) return false;
  std::string name = "kst" + std::to_string(getpid()) + "-probe";
  if (Run({"ip", "netns", "add", name}).status != 0) return false;
  Run({"ip", "netns", "del", name});
  return true;
}

class Camera {
public:
  pid_t pid = -1;
  std::string control;  // Unix socket path of its control channel
  std::string ns;
};

class Lab {
public:
  explicit Lab(const std::string& sourceDir) : sourceDir(sourceDir) {
    Run({KILNSET_PYTHON, sourceDir + "/sim/netns.py", "sweep"});
    original = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    char tmpl[] = "/tmp/kstlabXXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    tempDir = tmpl;
  }
  ~Lab() {
    Leave();
    for (auto it = cameras.rbegin(); it != cameras.rend(); ++it) StopCamera(*it);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      Result pids = Run({"ip", "netns", "pids", *it});
      size_t at = 0;
      while (at < pids.out.size()) {
        size_t end = pids.out.find('\n', at);
        if (end == std::string::npos) end = pids.out.size();
        int pid = std::atoi(pids.out.substr(at, end - at).c_str());
        if (pid > 0) kill(pid, SIGKILL);
        at = end + 1;
      }
      Run({"ip", "netns", "del", *it});
    }
    if (original >= 0) close(original);
    Run({"rm", "-rf", tempDir});
  }
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  std::string Namespace(const std::string& tag) {
    std::string name = "kst" + std::to_string(getpid()) + "-" + tag + std::to_string(++counter);
    Check({"ip", "netns", "add", name});
    names.push_back(name);
    Ip(name, {"link", "set", "dev", "lo", "up"});
    return name;
  }
  void Ip(const std::string& ns, std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "-n", ns});
    Check(args);
  }
  Result Exec(const std::string& ns, std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "netns", "exec", ns});
    return Run(args);
  }
  void Veth(const std::string& nsA, const std::string& a, const std::string& nsB, const std::string& b,
            const std::string& macB = "") {
    std::vector<std::string> args = {"link", "add", a, "type", "veth", "peer", "name", b};
    if (!macB.empty()) args.insert(args.end(), {"address", macB});
    args.insert(args.end(), {"netns", nsB});
    Ip(nsA, args);
    Ip(nsA, {"link", "set", "dev", a, "up"});
    Ip(nsB, {"link", "set", "dev", b, "up"});
  }
  // A namespace with bridge br0; Plug connects a new interface of ns to it.
  std::string Switch() {
    std::string ns = Namespace("sw");
    Ip(ns, {"link", "add", "br0", "type", "bridge"});
    Ip(ns, {"link", "set", "dev", "br0", "type", "bridge", "forward_delay", "0"});
    Ip(ns, {"link", "set", "dev", "br0", "up"});
    return ns;
  }
  void Plug(const std::string& sw, const std::string& ns, const std::string& ifname, const std::string& mac = "") {
    std::string port = "p" + std::to_string(++ports);
    Veth(sw, port, ns, ifname, mac);
    Ip(sw, {"link", "set", "dev", port, "master", "br0"});
  }
  void Address(const std::string& ns, const std::string& ifname, const std::string& cidr) {
    Ip(ns, {"addr", "add", cidr, "dev", ifname});
  }

  // Starts the GVCP camera simulator in ns on ifname; waits until it is ready.
  Camera StartCamera(const std::string& ns, const std::string& ifname, const std::string& ip,
                     const std::string& mask, const std::string& mac, bool broadcastAnswers = false,
                     std::vector<std::string> extra = {}, int answerPort = 0) {
    Camera camera;
    camera.ns = ns;
    camera.control = tempDir + "/cam" + std::to_string(cameras.size()) + ".sock";
    // broadcastAnswers: like a camera that cannot reach a host outside its own
    // network by unicast, such answers go to the limited broadcast address at
    // the sender's port. answerPort: answers leave from that UDP port instead
    // of 3956.
    std::vector<std::string> argv = {"ip", "netns", "exec", ns, KILNSET_PYTHON,
                                     sourceDir + "/sim/gvcp_camera.py"};
    if (broadcastAnswers) argv.push_back("--broadcast-off-subnet");
    if (answerPort) argv.insert(argv.end(), {"--answer-port", std::to_string(answerPort)});
    argv.insert(argv.end(), {"--interface", ifname, "--ip", ip, "--mask", mask, "--mac", mac,
                             "--control", camera.control});
    argv.insert(argv.end(), extra.begin(), extra.end());
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
      dup2(pipeFds[1], 1);
      close(pipeFds[0]);
      close(pipeFds[1]);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(pipeFds[1]);
    camera.pid = pid;
    cameras.push_back(camera);
    std::string line;
    char c;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
    close(pipeFds[0]);
    if (line.rfind("READY", 0) != 0) throw std::runtime_error("camera did not start: " + line);
    return camera;
  }

  // One request on a camera's control channel; the answer line.
  std::string Control(const Camera& camera, const std::string& json) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, camera.control.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      throw std::runtime_error("camera control connect failed");
    }
    std::string request = json + "\n";
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      close(fd);
      throw std::runtime_error("camera control write failed");
    }
    std::string answer;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
    close(fd);
    return answer;
  }

  // Moves the calling thread into ns (Leave or the destructor moves it back).
  void Enter(const std::string& ns) {
    int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
      if (fd >= 0) close(fd);
      throw std::runtime_error("setns failed");
    }
    close(fd);
  }
  void Leave() {
    if (original >= 0) setns(original, CLONE_NEWNET);
  }

  const std::string& TempDir() const { return tempDir; }

private:
  void StopCamera(Camera& camera) {
    if (camera.pid <= 0) return;
    kill(camera.pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(camera.pid, nullptr, WNOHANG) == camera.pid) {
        camera.pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(camera.pid, SIGKILL);
    waitpid(camera.pid, nullptr, 0);
    camera.pid = -1;
  }

  std::string sourceDir;
  std::string tempDir;
  std::vector<std::string> names;
  std::vector<Camera> cameras;
  int original = -1;
  int counter = 0;
  int ports = 0;
};

}  // namespace netnslab
