/*
 * Holds one mutable defaults record shared by the whole process, and converts addresses between
 * host-order numbers or raw bytes and text.
 */
#include "Defaults.h"

#include <cstdio>

namespace Orvkit {

OrvkitDefaults& Defaults() {
  static OrvkitDefaults defaults;
  return defaults;
}

void SetControlRequired(bool required) { Defaults().controlRequired = required; }

void IpFromString(const char* text, uint32_t& value) {
  value = 0;
  uint32_t part = 0;  // unsigned: a long digit run wraps instead of overflowing
  int shift = 24;
  int dots = 0;
  // Places a part at its shift; parts beyond the 32-bit range vanish.
  auto place = [&value](uint32_t p, int s) {
    // The range test guards against the shift of -8 that is reached after a fourth dot.
    if (s >= 0 && s < 32) value |= static_cast<uint32_t>(static_cast<uint64_t>(p) << s);
  };
  if (text == nullptr) return;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9') {
      part = part * 10u + static_cast<uint32_t>(*c - '0');
    } else if (*c == '.') {
      place(part, shift);
      part = 0;
      shift -= 8;
      if (++dots == 4) break;
    }
  }
  // Places the part that no dot closed: "10.0.1" gives 0x0A000100, the absent last part staying 0.
  place(part, shift);
}

void IpToString(uint32_t value, std::string& text) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", (value >> 24) & 0xFFu, (value >> 16) & 0xFFu,
                (value >> 8) & 0xFFu, value & 0xFFu);
  text = buffer;
}

std::string MacToString(const uint8_t bytes[6]) {
  // Six pairs, five separators and the NUL make 18.
  char buffer[18];
  std::snprintf(buffer, sizeof buffer, "%02x_%02x_%02x_%02x_%02x_%02x", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  return buffer;
}

}  // namespace Orvkit
