// Fixed defaults of the control stack and its IPv4/MAC text conversions.
#pragma once

#include <cstdint>
#include <string>

struct OrvkitDefaults {
  uint32_t receiveBufferSize = 2097152;  // bytes
  bool controlRequired = true;
  uint32_t retries = 3;
  uint32_t timeoutMs = 500;
};

namespace Orvkit {

// The process-wide defaults record.
OrvkitDefaults& Defaults();

void SetControlRequired(bool required);

// Lenient dotted-text reader: digits accumulate into the current part,
// '.' closes a part, other characters are skipped; reading stops at the
// fourth '.'. A part above 255 spills into the bits above it.
void IpFromString(const char* text, uint32_t& value);
// Dotted decimal text of a host-order value.
void IpToString(uint32_t value, std::string& text);
// Six bytes in the given order as lower-case hex pairs joined by '_'.
std::string MacToString(const uint8_t bytes[6]);

}  // namespace Orvkit
