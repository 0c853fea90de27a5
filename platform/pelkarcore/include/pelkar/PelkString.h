/*
 * Wraps a std::string and a std::vector in the library's own text and list classes, with the list
 * holding its strings by value.
 */
#pragma once
// The library's own string and string-list types.
#include <cstddef>
#include <string>
#include <vector>

namespace Pelkar {

class PelkString {
public:
    PelkString();
    // Not explicit, so a literal can be passed wherever a PelkString const & is expected; a
    // std::string has to be converted by name.
    PelkString(char const *text);
    PelkString(PelkString const &other);
    PelkString &operator=(PelkString const &other);
    virtual ~PelkString();

    char const *c_str() const;
    size_t length() const;

    // Convenience for the library itself.
    explicit PelkString(std::string const &text);
    std::string str() const;
    bool operator==(PelkString const &other) const;
    bool operator!=(PelkString const &other) const { return !(*this == other); }

private:
    std::string m_text;
};

class PelkStringList {
public:
    PelkStringList();
    PelkStringList(PelkStringList const &other);
    PelkStringList &operator=(PelkStringList const &other);
    virtual ~PelkStringList();
    virtual void Append(PelkString const &value);
    virtual void Clear();
    // Don't hold the reference across changes to the list: growing m_items can move its elements.
    virtual PelkString const &At(size_t index) const;  // throws InvalidArgumentException
    virtual size_t GetSize() const;

private:
    std::vector<PelkString> m_items;
};

}  // namespace Pelkar
