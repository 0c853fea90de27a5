/*
 * Turns a MAC address given as text or as a 48-bit number into the two forms that the class keeps,
 * text and bytes. Both constructors put the last group in bytes[0], so addresses made either way
 * can be compared byte by byte. The text constructor reads its six groups through HexGroup, whose
 * exception passes on to the caller.
 */
#include "MacAddress.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace {

// Text-to-int conversion with base 16 over a two-character group: leading
// white space, a sign and a 0x prefix are accepted; reading stops at the
// first character that is not a hex digit.
int HexGroup(const std::string& group) {
  std::size_t i = 0;
  while (i < group.size() && std::isspace(static_cast<unsigned char>(group[i]))) ++i;
  bool negative = false;
  if (i < group.size() && (group[i] == '+' || group[i] == '-')) negative = group[i++] == '-';
  if (i + 1 < group.size() && group[i] == '0' && (group[i + 1] == 'x' || group[i + 1] == 'X') &&
      i + 2 < group.size() && std::isxdigit(static_cast<unsigned char>(group[i + 2])))
    i += 2;
  if (i >= group.size() || !std::isxdigit(static_cast<unsigned char>(group[i])))
    throw std::invalid_argument("invalid stoi argument");
  int value = 0;
  for (; i < group.size() && std::isxdigit(static_cast<unsigned char>(group[i])); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(group[i])));
    value = value * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return negative ? -value : value;
}

}  // namespace

MacAddress::MacAddress(std::string macText) {
  for (char& c : macText)
    if (c == '_' || c == '-') c = ':';
  // Six groups of two and five separators make 17 characters; the replacement text keeps the
  // substr calls below within range.
  if (macText.size() != 17) macText = "00:00:00:00:00:00";
  // Groups start at 0, 3 and so on up to 15 and fill bytes from the end: in 00:11:22:33:44:55 the
  // 55 goes to bytes[0].
  for (int group = 0; group < 6; ++group)
    bytes[5 - group] = static_cast<uint8_t>(HexGroup(macText.substr(3 * group, 2)) & 0xFF);
  text = macText;
}

MacAddress::MacAddress(uint64_t value) {
  char buffer[18];
  std::snprintf(buffer, sizeof buffer, "%02X:%02X:%02X:%02X:%02X:%02X",
                static_cast<unsigned>((value >> 40) & 0xFF), static_cast<unsigned>((value >> 32) & 0xFF),
                static_cast<unsigned>((value >> 24) & 0xFF), static_cast<unsigned>((value >> 16) & 0xFF),
                static_cast<unsigned>((value >> 8) & 0xFF), static_cast<unsigned>(value & 0xFF));
  text = buffer;
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}

// The texts of equal addresses may differ in case, since only the number constructor fixes it to
// upper case.
bool MacAddress::operator==(const MacAddress& other) const {
  for (int i = 0; i < 6; ++i)
    if (bytes[i] != other.bytes[i]) return false;
  return true;
}
