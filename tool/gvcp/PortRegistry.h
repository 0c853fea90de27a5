// Process-wide registry of the {address, port} pairs bound by shared sockets.
#pragma once

#include <cstdint>
#include <cwchar>

struct UsedPort {
  uint32_t ip;    // host order
  uint16_t port;  // host order
};

namespace Orvkit {

bool AddUsedPort(uint32_t ip, uint16_t port);
bool IsUsedPort(uint32_t ip, uint16_t port);
void RemoveUsedPort(uint32_t ip, uint16_t port);
// Converts a wide text to a newly malloc'ed multibyte text in the current
// locale's encoding (characters it lacks become '?'); free it with free().
char* WideToAnsi(const wchar_t* text);

}  // namespace Orvkit
