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

// A count n is kept as n + 1 (0 stays 0); the largest value wraps like
// the other 64-bit fields instead of overflowing.
int64_t Count(int64_t n) {
  return n != 0 ? static_cast<int64_t>(static_cast<uint64_t>(n) + 1u) : 0;
}

// Reads the document (through the library's own DOM builder) and, on the
// way, the members of every object of the top-level array in file order, so
// that a key given twice is seen twice. A member's value is kept as read
// when it is a scalar; an object or array stands as an empty one of its
// kind, which is all the rule reader needs of it.
class MemberRecorder {
public:
  explicit MemberRecorder(Json& document) : dom(document, true) {}

  bool null() { return Scalar(Json(nullptr)) && dom.null(); }
  bool boolean(bool value) { return Scalar(Json(value)) && dom.boolean(value); }
  bool number_integer(Json::number_integer_t value) {
    return Scalar(Json(value)) && dom.number_integer(value);
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return Scalar(Json(value)) && dom.number_unsigned(value);
  }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return Scalar(Json(value)) && dom.number_float(value, text);
  }
  bool string(Json::string_t& value) { return Scalar(Json(value)) && dom.string(value); }
  bool binary(Json::binary_t& value) { return Scalar(Json(value)) && dom.binary(value); }
  bool start_object(std::size_t elements) {
    if (level == 1) {
      rules.emplace_back();
      inRule = true;
    } else {
      Scalar(Json(Json::value_t::object));
    }
    ++level;
    return dom.start_object(elements);
  }
  bool key(Json::string_t& name) {
    if (level == 2 && inRule) rules.back().emplace_back(name, Json());
    return dom.key(name);
  }
  bool end_object() {
    if (--level == 1) inRule = false;
    return dom.end_object();
  }
  bool start_array(std::size_t elements) {
    Scalar(Json(Json::value_t::array));
    ++level;
    return dom.start_array(elements);
  }
  bool end_array() {
    --level;
    return dom.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return dom.parse_error(position, token, error);
  }

  std::vector<OrvanePacketDropper::Members> rules;

private:
  // Records a value read directly inside a rule object.
  bool Scalar(Json&& value) {
    if (level == 2 && inRule && !rules.back().empty()) rules.back().back().second = std::move(value);
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom;
  int level = 0;  // containers open around the next value
  bool inRule = false;
};

}  // namespace

OrvanePacketDropper::OrvanePacketDropper(const std::string& path) {
  if (!boost::filesystem::is_regular_file(boost::filesystem::status(path)))
    throw std::runtime_error("Not exist File: " + path);
  std::ifstream file(path);
  if (!file.is_open()) throw std::runtime_error("Open failed File: " + path);
  // A syntax error raises nlohmann::json::parse_error: a damaged file gives no rules at all.
  Json document;
  MemberRecorder recorder(document);
  Json::sax_parse(file, &recorder);
  if (!document.is_array()) TypeError(document, "array");
  for (const Json& element : document)
    if (!element.is_object()) TypeError(element, "object");
  // Every element is an object, so the recorded member lists are the elements' in order.
  if (recorder.rules.size() != document.size()) throw std::runtime_error("json parse error");
  for (const Members& members : recorder.rules) rules.push_back(readAddress(members));
}

PacketDropperRule OrvanePacketDropper::readAddress(const nlohmann::ordered_json& object) {
  Members members;
  for (auto member = object.begin(); member != object.end(); ++member)
    members.emplace_back(member.key(), member.value());
  return readAddress(members);
}

PacketDropperRule OrvanePacketDropper::readAddress(const Members& members) {
  PacketDropperRule rule;
  for (const auto& member : members) {
    const std::string& key = member.first;
    const Json& value = member.second;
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
