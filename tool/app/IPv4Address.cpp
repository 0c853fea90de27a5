#include "IPv4Address.h"

#include "Defaults.h"

#include <cctype>
#include <stdexcept>

namespace {

// Text-to-unsigned conversion of a 32-bit unsigned long, base 10: leading
// white space and a sign are accepted, reading stops at the first non-digit.
uint32_t ToUnsigned32(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
    throw std::invalid_argument("invalid stoul argument");
  uint64_t magnitude = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
    if (magnitude > 0xFFFFFFFFull) throw std::out_of_range("stoul argument out of range");
  }
  const uint32_t value = static_cast<uint32_t>(magnitude);
  return negative ? static_cast<uint32_t>(0u - value) : value;
}

uint32_t PrefixMask(uint32_t bits) {
  if (bits == 0) return 0;
  if (bits >= 32) return 0xFFFFFFFFu;
  return 0xFFFFFFFFu << (32 - bits);
}

}  // namespace

IPv4Address ParseIPv4(const std::string& text) {
  if (!text.empty() && text[0] == '/') {
    const std::string digits = text.substr(1);
    const uint32_t bits = ToUnsigned32(digits);
    if (std::to_string(bits) != digits) throw std::invalid_argument("Invalid bitmask.");
    return IPv4Address(PrefixMask(bits));
  }
  uint32_t value = 0;
  Orvkit::IpFromString(text.c_str(), value);
  // A NUL inside the text would end the reading early; the comparison with
  // the whole text rejects it.
  if (IPv4ToString(IPv4Address(value)) != text) throw std::invalid_argument("Invalid IP format.");
  return IPv4Address(value);
}

std::string IPv4ToString(const IPv4Address& address) {
  std::string text;
  Orvkit::IpToString(address.GetValue(), text);
  return text;
}
