// MAC address of the tool: normalised text and six bytes (last group first).
#pragma once

#include <cstdint>
#include <string>

class MacAddress {
public:
  // Accepts ':', '-' or '_' separated texts; a text that is not 17
  // characters long gives 00:00:00:00:00:00. Throws std::invalid_argument
  // ("invalid stoi argument") for a group that does not start with a hex digit.
  explicit MacAddress(std::string text);
  // Upper-case text of the low 48 bits.
  explicit MacAddress(uint64_t value);

  std::string GetText() const { return text; }
  const uint8_t* GetBytes() const { return bytes; }
  // Compares the bytes only.
  bool operator==(const MacAddress& other) const;
  bool operator!=(const MacAddress& other) const { return !(*this == other); }

  std::string text;
  uint8_t bytes[6] = {0, 0, 0, 0, 0, 0};
};
