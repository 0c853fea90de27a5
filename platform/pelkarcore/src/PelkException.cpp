/*
 * Carries an error text for the library's exception types, which differ by type so that callers
 * can catch them separately.
 */
#include "pelkar/PelkException.h"

namespace Pelkar {

// Remembers whether a text was given: null makes GetDescription() return null, while "" makes it
// return an empty string.
PelkException::PelkException(char const *description)
    : m_hasText(description != nullptr), m_description(description ? description : "") {}
PelkException::PelkException(PelkException const &other) = default;
PelkException::~PelkException() = default;
char const *PelkException::GetDescription() { return m_hasText ? m_description.c_str() : nullptr; }

FeatureAccessException::~FeatureAccessException() = default;
NoAccessException::~NoAccessException() = default;
NotConnectedException::~NotConnectedException() = default;
NoImageBufferException::~NoImageBufferException() = default;
FileAccessException::~FileAccessException() = default;
InvalidArgumentException::~InvalidArgumentException() = default;

}  // namespace Pelkar
