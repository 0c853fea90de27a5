// The seven library exception classes as classes of their own: new_, delete_,
// _GetDescription and _swigregister for each.
namespace Pelkar {

class PelkException {
public:
    PelkException(char const *description);
    PelkException(PelkException const &other);
    virtual ~PelkException();
    char const *GetDescription();
};

%define PELKAR_LIBRARY_EXCEPTION(Name)
class Name : public PelkException {
public:
    Name(char const *description);
    virtual ~Name();
    char const *GetDescription();
};
%enddef

PELKAR_LIBRARY_EXCEPTION(FeatureAccessException)
PELKAR_LIBRARY_EXCEPTION(NoAccessException)
PELKAR_LIBRARY_EXCEPTION(NotConnectedException)
PELKAR_LIBRARY_EXCEPTION(NoImageBufferException)
PELKAR_LIBRARY_EXCEPTION(FileAccessException)
PELKAR_LIBRARY_EXCEPTION(InvalidArgumentException)

}  // namespace Pelkar
