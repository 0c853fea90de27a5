// Packet-dropper rules read from a JSON file at the start of the stack.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct PacketDropperRule {
  std::string label = "Label";
  std::string description = "Description";
  int64_t blockId = 0;
  int64_t blockIdMask = -1;
  int64_t blockIdCount = 0;
  int64_t blockIdCounter = 0;
  bool blockIdCountWrapEnable = false;
  int64_t packetId = 0;
  int64_t packetIdMask = 0;
  int64_t packetIdCount = 0;
  int64_t packetIdCounter = 0;
  bool packetIdCountWrapEnable = false;
};

class OrvanePacketDropper {
public:
  // Reads the file; throws std::runtime_error (or a JSON or filesystem
  // error) on any defect, so that no partial object survives.
  explicit OrvanePacketDropper(const std::string& path);
  virtual ~OrvanePacketDropper() = default;

  // The members of one rule object in file order, a key given twice
  // included twice.
  using Members = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

  // One rule from one JSON object; throws std::runtime_error
  // "json parse error in OrvanePacketDropper::readAddress()" on a key that
  // is not allowed.
  static PacketDropperRule readAddress(const nlohmann::ordered_json& object);
  // The same from the members as read: every member is checked, also one
  // whose key comes again later (the last value is kept).
  static PacketDropperRule readAddress(const Members& members);

  std::vector<PacketDropperRule> rules;
};
