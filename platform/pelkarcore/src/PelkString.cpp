/*
 * Wraps std::string and a vector of such strings behind the library's own types, with copying by
 * value and a checked index.
 */
#include "pelkar/PelkString.h"
#include "pelkar/PelkException.h"

namespace Pelkar {

PelkString::PelkString() = default;
// Null becomes the empty string, since std::string must not be built from a null pointer.
PelkString::PelkString(char const *text) : m_text(text ? text : "") {}
PelkString::PelkString(PelkString const &other) = default;
PelkString &PelkString::operator=(PelkString const &other) = default;
PelkString::~PelkString() = default;
// Keeps zero bytes inside the text: length() counts them, but a reader of c_str() stops at the
// first.
PelkString::PelkString(std::string const &text) : m_text(text) {}

char const *PelkString::c_str() const { return m_text.c_str(); }
size_t PelkString::length() const { return m_text.size(); }
std::string PelkString::str() const { return m_text; }
bool PelkString::operator==(PelkString const &other) const { return m_text == other.m_text; }

PelkStringList::PelkStringList() = default;
PelkStringList::PelkStringList(PelkStringList const &other) = default;
PelkStringList &PelkStringList::operator=(PelkStringList const &other) = default;
PelkStringList::~PelkStringList() = default;
void PelkStringList::Append(PelkString const &value) { m_items.push_back(value); }
void PelkStringList::Clear() { m_items.clear(); }
// The reference is valid until the list is changed or destroyed, as Append may move the items.
PelkString const &PelkStringList::At(size_t index) const {
    if (index >= m_items.size())
        throw InvalidArgumentException("String list index out of range");
    return m_items[index];
}
size_t PelkStringList::GetSize() const { return m_items.size(); }

}  // namespace Pelkar
