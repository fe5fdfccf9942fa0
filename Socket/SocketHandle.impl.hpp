#ifndef VORN_SOCKET_SOCKETHANDLE_IMPL_HPP
#define VORN_SOCKET_SOCKETHANDLE_IMPL_HPP

// Internals of the socket handles: the state report (named text values in an ordered
// map), kept apart from the handle templates so that protocol classes can add their
// entries without them, and the check that ends every handle conversion.

#include <boost/lexical_cast.hpp>
#include <map>
#include <string>

namespace vorn {
namespace detail {

    // A string built from a value: "true"/"false" for bool, lexical_cast for the rest.
    class ConvertibleString : public std::string
    {
    public:
        ConvertibleString();                        ///< empty
        ConvertibleString(bool value);              ///< "true" or "false"
        template <class T>
        ConvertibleString(T const & value);         ///< boost::lexical_cast<std::string>(value)
    };

    // Key order of a state report: wherever two keys part, a plain name sorts before a
    // rest that goes on into a deeper dotted level; otherwise by the first differing
    // character, signed, an ended key counting as 0 (and, a tie being possible only
    // against a '\0', the ended key first: the order stays total).
    struct StateMapOrdering
    {
        typedef std::string first_argument_type;
        typedef std::string second_argument_type;
        typedef bool result_type;

        bool operator()(std::string const & a1, std::string const & a2) const;  ///< a1 before a2
    };

}

    // A socket's state report, keyed by dotted names ("file.handle").
    typedef std::map<std::string, detail::ConvertibleString, detail::StateMapOrdering>
        SocketStateMap;

namespace detail {

    // The report as text: per entry the key, ": ", the value and "\n".
    std::string dumpState(SocketStateMap const & map);

    // The end of every handle conversion: nothing when fits, else std::bad_cast, or a
    // failed assertion when the caller vouched for the handle (isChecked).
    void checkConversion(bool fits, bool isChecked);

}}

inline vorn::detail::ConvertibleString::ConvertibleString()
{}

inline vorn::detail::ConvertibleString::ConvertibleString(bool value)
    : std::string(value ? "true" : "false")
{}

template <class T>
vorn::detail::ConvertibleString::ConvertibleString(T const & value)
    : std::string(boost::lexical_cast<std::string>(value))
{}

#endif
