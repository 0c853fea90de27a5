/*
 * Keeps a process-wide list of the address and port pairs in use, and converts wide text to the
 * locale's multibyte encoding. The three port functions share one list behind one mutex, each
 * holding it for its whole search or change. A check followed by an add is therefore two separate
 * steps, between which another thread may add the same pair.
 */
#include "PortRegistry.h"

#include "Defaults.h"
#include "LogLibrary.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct UsedPortRegistry {
  std::mutex mutex;
  std::vector<UsedPort> ports;
};

UsedPortRegistry& Registry() {
  static UsedPortRegistry registry;
  return registry;
}

}  // namespace

namespace Orvkit {

bool AddUsedPort(uint32_t ip, uint16_t port) {
  std::string address;
  IpToString(ip, address);
  LogLine(LogInfo, "Orvkit", "Orvkit::AddUsedPort", "Add used port ", address, " @ ",
          static_cast<unsigned>(port));
  UsedPortRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Duplicates are kept: a pair added twice needs two removals before IsUsedPort answers false.
  registry.ports.push_back(UsedPort{ip, port});
  return true;
}

bool IsUsedPort(uint32_t ip, uint16_t port) {
  UsedPortRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (const UsedPort& used : registry.ports)
    if (used.ip == ip && used.port == port) return true;
  return false;
}

void RemoveUsedPort(uint32_t ip, uint16_t port) {
  UsedPortRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (auto it = registry.ports.begin(); it != registry.ports.end(); ++it) {
    if (it->ip == ip && it->port == port) {
      std::string address;
      IpToString(ip, address);
      LogLine(LogInfo, "Orvkit", "Orvkit::RemoveUsedPort", "Remove used port ", address, " @ ",
              static_cast<unsigned>(port));
      registry.ports.erase(it);
      // Leaving at once is required, since erase has invalidated the iterator; it also limits the
      // removal to one entry.
      return;
    }
  }
}

char* WideToAnsi(const wchar_t* text) {
  if (text == nullptr) text = L"";
  std::string converted;
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    std::size_t n = std::wcrtomb(buffer, *c, &state);
    if (n == static_cast<std::size_t>(-1)) {
      converted.push_back('?');
      // After a failed conversion the shift state is unspecified, so it is reset before the next
      // character.
      state = std::mbstate_t{};
    } else {
      converted.append(buffer, n);
    }
  }
  // The extra zeroed byte terminates the text. The result is null if the allocation fails.
  char* result = static_cast<char*>(std::calloc(converted.size() + 1, 1));
  if (result != nullptr) std::memcpy(result, converted.data(), converted.size());
  return result;
}

}  // namespace Orvkit
