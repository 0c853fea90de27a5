/*
 * Gives errors one base type that carries an optional text, and a macro stamps out a class for
 * each kind of failure directly beneath it, so a handler for the base catches them all and belongs
 * after the specific ones.
 */
#pragma once
// Exceptions thrown by the library.
#include <string>

namespace Pelkar {

class PelkException {
public:
    PelkException(char const *description);
    PelkException(PelkException const &other);
    virtual ~PelkException();
    // Null when the exception was made without a text.
    char const *GetDescription();

private:
    // Keeps "no text" distinct from an empty text, which m_description alone cannot do.
    bool m_hasText;
    std::string m_description;
};

// The destructor is only declared here, so a kind added below also needs its own destructor
// definition elsewhere.
#define PELKAR_DECLARE_EXCEPTION(Name)                               \
    class Name : public PelkException {                              \
    public:                                                          \
        Name(char const *description) : PelkException(description) {} \
        Name(Name const &other) : PelkException(other) {}            \
        ~Name() override;                                            \
    };

PELKAR_DECLARE_EXCEPTION(FeatureAccessException)
PELKAR_DECLARE_EXCEPTION(NoAccessException)
PELKAR_DECLARE_EXCEPTION(NotConnectedException)
PELKAR_DECLARE_EXCEPTION(NoImageBufferException)
PELKAR_DECLARE_EXCEPTION(FileAccessException)
PELKAR_DECLARE_EXCEPTION(InvalidArgumentException)

#undef PELKAR_DECLARE_EXCEPTION

}  // namespace Pelkar
