// Reading of the packet-dropper rule file.
#include "PacketDropper.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void TypeError(const Json& value, const char* expected) {
  throw std::runtime_error(std::string("value type is ") + value.type_name() + " not " + expected);
}

int64_t Integer(const Json& value) {
  if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
  if (value.is_number_integer()) return value.get<int64_t>();
  TypeError(value, "integer");
}

bool Boolean(const Json& value) {
  if (!value.is_boolean()) TypeError(value, "boolean");
  return value.get<bool>();
}

std::string Text(const Json& value) {
  if (!value.is_string()) TypeError(value, "string");
  return value.get<std::string>();
}

// A key of the form ".*comment.*" (case-insensitive; '.' stops at line ends).
bool IsCommentKey(const std::string& key) {
  if (key.find_first_of("\r\n") != std::string::npos) return false;
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("comment") != std::string::npos;
}

int64_t Count(int64_t n) { return n != 0 ? n + 1 : 0; }

}  // namespace

OrvanePacketDropper::OrvanePacketDropper(const std::string& path) {
  if (!boost::filesystem::is_regular_file(boost::filesystem::status(path)))
    throw std::runtime_error("Not exist File: " + path);
  std::ifstream file(path);
  if (!file.is_open()) throw std::runtime_error("Open failed File: " + path);
  // A syntax error raises nlohmann::json::parse_error: a damaged file gives no rules at all.
  const Json document = Json::parse(file);
  if (!document.is_array()) TypeError(document, "array");
  for (const Json& element : document) {
    if (!element.is_object()) TypeError(element, "object");
    rules.push_back(readAddress(element));
  }
}

PacketDropperRule OrvanePacketDropper::readAddress(const nlohmann::ordered_json& object) {
  PacketDropperRule rule;
  for (auto member = object.begin(); member != object.end(); ++member) {
    const std::string& key = member.key();
    const Json& value = member.value();
    if (key == "Label") {
      rule.label = Text(value);
    } else if (key == "Description") {
      rule.description = Text(value);
    } else if (key == "BlockID") {
      rule.blockId = Integer(value);
    } else if (key == "BlockID_Mask") {
      rule.blockIdMask = Integer(value);
    } else if (key == "BlockID_Count") {
      rule.blockIdCount = rule.blockIdCounter = Count(Integer(value));
    } else if (key == "BlockID_Count_WrapEnable") {
      rule.blockIdCountWrapEnable = Boolean(value);
    } else if (key == "PacketID") {
      rule.packetId = Integer(value);
    } else if (key == "PacketID_Mask") {
      rule.packetIdMask = Integer(value);
    } else if (key == "PacketID_Count") {
      rule.packetIdCount = rule.packetIdCounter = Count(Integer(value));
    } else if (key == "PacketID_Count_WrapEnable") {
      rule.packetIdCountWrapEnable = Boolean(value);
    } else if (!IsCommentKey(key)) {
      throw std::runtime_error("json parse error in OrvanePacketDropper::readAddress()");
    }
  }
  return rule;
}
