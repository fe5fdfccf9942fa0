/*
 * Converts between address text and the system's socket address structures for IPv4 and IPv6. Text
 * is first screened by the small helpers for NUL bytes, host characters and port digits, then
 * parsed by the system's own functions, and any refusal becomes InvalidINetAddressException.
 * Constructors clear the structure before filling it, which sets the family and zeroes the fields
 * the text does not mention. Ports are held in network byte order and converted at each access.
 * Interface names are turned into scope indexes when they are assigned and looked up again when
 * printed.
 */
#include "Socket/INetAddressing.hpp"

#include <cstring>
#include <ostream>
#include <sstream>
#include <arpa/inet.h>
#include <net/if.h>
#include <boost/lexical_cast.hpp>
#include <boost/tokenizer.hpp>

#include "Utils/Assert.hpp"

namespace {

    unsigned const maxPort = 65535;

    // c_str() would end the text at an embedded NUL and let the system parse a prefix.
    void rejectNul(std::string const & text)
    {
        if (text.find('\0') != std::string::npos)
            throw vorn::InvalidINetAddressException();
    }

    // Only the characters of inet_aton's numeric forms: glibc's inet_aton accepts a
    // host followed by a blank and anything at all.
    bool isNumericHost(std::string const & host)
    {
        return !host.empty()
            && host.find_first_not_of("0123456789abcdefABCDEFxX.") == std::string::npos;
    }

    // Decimal digits only: lexical_cast alone takes a sign and wraps "-1" round.
    unsigned parsePort(std::string const & text)
    {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
            throw vorn::InvalidINetAddressException();
        try {
            // The unsigned short target sets the upper limit: "65535" converts, "65536" throws
            // bad_lexical_cast.
            return boost::lexical_cast<unsigned short>(text);
        }
        catch (boost::bad_lexical_cast const &) {
            throw vorn::InvalidINetAddressException();
        }
    }

    void checkPort(unsigned port)
    {
        // For ports given as numbers. Without it htons would keep only the low 16 bits, and 65616
        // would become port 80.
        if (port > maxPort)
            throw vorn::InvalidINetAddressException();
    }

}

// InvalidINetAddressException

vorn::InvalidINetAddressException::InvalidINetAddressException()
{}

vorn::InvalidINetAddressException::~InvalidINetAddressException() noexcept
{}

char const * vorn::InvalidINetAddressException::what() const noexcept
{
    return "invalid inet address";
}

// INet4Address

vorn::INet4Address::INet4Address()
{
    clear();
}

vorn::INet4Address::INet4Address(char const * address)
{
    // Must come before the call below, which builds a std::string from the pointer; doing that
    // with null is undefined.
    VORN_ASSERT(address, "null address text");
    assignString(address);
}

vorn::INet4Address::INet4Address(std::string const & address)
{
    assignString(address);
}

vorn::INet4Address::INet4Address(std::string const & host, unsigned port)
{
    clear();
    rejectNul(host);
    // The screening runs first, so inet_aton never sees a host with other characters. It returns 0
    // on failure and otherwise stores the address in network byte order.
    if (!isNumericHost(host) || !inet_aton(host.c_str(), &addr_.sin_addr))
        throw InvalidINetAddressException();
    checkPort(port);
    addr_.sin_port = htons(port);
}

bool vorn::INet4Address::operator==(INet4Address const & other) const
{
    // Compares single fields and not the whole structure, so the padding bytes in sockaddr_in
    // cannot make equal addresses differ. Both sides are in network order and need no conversion.
    return addr_.sin_addr.s_addr == other.addr_.sin_addr.s_addr
        && addr_.sin_port == other.addr_.sin_port;
}

std::string vorn::INet4Address::str() const
{
    std::ostringstream s;
    s << host() << ':' << port();
    return s.str();
}

std::string vorn::INet4Address::host() const
{
    // inet_ntoa returns a static buffer that a later call overwrites, so the text is copied at
    // once.
    return std::string(inet_ntoa(addr_.sin_addr));
}

unsigned vorn::INet4Address::port() const
{
    return ntohs(addr_.sin_port);
}

void vorn::INet4Address::clear()
{
    std::memset(&addr_, 0, sizeof(addr_));
    addr_.sin_family = AF_INET;
}

void vorn::INet4Address::assignString(std::string const & address)
{
    clear();
    rejectNul(address);
    std::string::size_type colon = address.find(':');
    if (colon == std::string::npos)
        throw InvalidINetAddressException();
    std::string host = address.substr(0, colon);
    if (!isNumericHost(host) || !inet_aton(host.c_str(), &addr_.sin_addr))
        throw InvalidINetAddressException();
    addr_.sin_port = htons(parsePort(address.substr(colon + 1)));
}

std::ostream & vorn::operator<<(std::ostream & os, INet4Address const & a)
{
    return os << a.str();
}

// INet6Address

vorn::INet6Address::INet6Address()
{
    clear();
}

vorn::INet6Address::INet6Address(std::string const & addr)
{
    rejectNul(addr);
    // inet_pton returns 1 on success, 0 for text it cannot parse and -1 for an unknown family.
    // Success fills all 16 bytes, so nothing needs clearing first.
    if (inet_pton(AF_INET6, addr.c_str(), &addr_) <= 0)
        throw InvalidINetAddressException();
}

vorn::INet6Address::INet6Address(char const * addr)
{
    VORN_ASSERT(addr, "null address text");
    // A C string ends at its first NUL, so this constructor needs no NUL check.
    if (inet_pton(AF_INET6, addr, &addr_) <= 0)
        throw InvalidINetAddressException();
}

vorn::INet6Address::INet6Address(struct in6_addr const & addr)
    : addr_(addr)
{}

void vorn::INet6Address::clear()
{
    std::memset(&addr_, 0, sizeof(addr_));
}

std::string vorn::INet6Address::address() const
{
    // INET6_ADDRSTRLEN covers the longest text form with its terminator, so inet_ntop cannot run
    // out of room.
    char buffer[INET6_ADDRSTRLEN];
    char const * text = inet_ntop(AF_INET6, &addr_, buffer, sizeof(buffer));
    VORN_ASSERT(text, "inet_ntop failed on an IPv6 address");
    return std::string(text);
}

bool vorn::INet6Address::operator==(INet6Address const & other) const
{
    return std::memcmp(&addr_, &other.addr_, sizeof(addr_)) == 0;
}

std::ostream & vorn::operator<<(std::ostream & os, INet6Address const & addr)
{
    return os << addr.address();
}

// INet6SocketAddress

vorn::INet6SocketAddress::INet6SocketAddress()
{
    clear();
}

vorn::INet6SocketAddress::INet6SocketAddress(std::string const & addr)
{
    clear();
    assignAddr(addr);
}

vorn::INet6SocketAddress::INet6SocketAddress(char const * addr)
{
    VORN_ASSERT(addr, "null address text");
    clear();
    assignAddr(addr);
}

vorn::INet6SocketAddress::INet6SocketAddress(INet6Address const & host, unsigned port)
{
    clear();
    // The setters replace only their own field, so the family and the zero scope come from clear()
    // above.
    this->host(host);
    this->port(port);
}

vorn::INet6SocketAddress::INet6SocketAddress(INet6Address const & host, unsigned port,
                                             std::string const & iface)
{
    clear();
    this->host(host);
    this->port(port);
    assignIface(iface);
}

vorn::INet6SocketAddress::INet6SocketAddress(std::string const & host, std::string const & port)
{
    clear();
    this->host(INet6Address(host));
    // The text port is checked by parsePort, not by the numeric setter: "80" is stored, "+80"
    // throws.
    sockaddr_.sin6_port = htons(parsePort(port));
}

bool vorn::INet6SocketAddress::operator==(INet6SocketAddress const & other) const
{
    // The scope counts because a link-local address such as fe80::1 can exist on several
    // interfaces and name a different host on each. The flow information is left out of the
    // comparison.
    return std::memcmp(&sockaddr_.sin6_addr, &other.sockaddr_.sin6_addr,
                       sizeof(sockaddr_.sin6_addr)) == 0
        && sockaddr_.sin6_port == other.sockaddr_.sin6_port
        && sockaddr_.sin6_scope_id == other.sockaddr_.sin6_scope_id;
}

void vorn::INet6SocketAddress::clear()
{
    std::memset(&sockaddr_, 0, sizeof(sockaddr_));
    sockaddr_.sin6_family = AF_INET6;
}

std::string vorn::INet6SocketAddress::address() const
{
    std::ostringstream s;
    s << '[' << host();
    // Scope 0 means no interface. With one the text reads like "[fe80::1@eth0]:80", without it
    // "[::1]:80".
    if (sockaddr_.sin6_scope_id != 0)
        s << '@' << iface();
    s << "]:" << port();
    return s.str();
}

vorn::INet6Address vorn::INet6SocketAddress::host() const
{
    return INet6Address(sockaddr_.sin6_addr);
}

void vorn::INet6SocketAddress::host(INet6Address const & addr)
{
    sockaddr_.sin6_addr = addr.addr();
}

unsigned vorn::INet6SocketAddress::port() const
{
    return ntohs(sockaddr_.sin6_port);
}

void vorn::INet6SocketAddress::port(unsigned port)
{
    // Checked before the store, so a refused port leaves the old one in place.
    checkPort(port);
    sockaddr_.sin6_port = htons(port);
}

std::string vorn::INet6SocketAddress::iface() const
{
    if (sockaddr_.sin6_scope_id == 0)
        return std::string();
    char name[IF_NAMESIZE];
    // The lookup fails when the interface has gone since the scope was set; the bare index is then
    // returned instead of throwing.
    if (!if_indextoname(sockaddr_.sin6_scope_id, name))
        return std::to_string(sockaddr_.sin6_scope_id);
    return std::string(name);
}

void vorn::INet6SocketAddress::iface(std::string const & iface)
{
    assignIface(iface);
}

// Walks the tokens in their one permitted order and stores fields as it goes, so a throw can leave
// the object half filled. The callers are constructors, where a throw means that no object comes
// into being. They must call clear() first, since text without "@" leaves the scope untouched.
void vorn::INet6SocketAddress::assignAddr(std::string const & addr)
{
    rejectNul(addr);
    typedef boost::char_separator<char> Separator;
    typedef boost::tokenizer<Separator> Tokenizer;
    // The first set of dropped separators is empty; "@", "[" and "]" split the text and are kept
    // as tokens. "[fe80::1@lo]:80" becomes "[", "fe80::1", "@", "lo", "]", ":80".
    Separator separator("", "@[]", boost::drop_empty_tokens);
    Tokenizer tokens(addr, separator);
    Tokenizer::iterator i = tokens.begin();
    Tokenizer::iterator const end = tokens.end();

    if (i == end || *i != "[")
        throw InvalidINetAddressException();
    // Each step advances and tests for the end before looking at the token, because the end
    // iterator must not be dereferenced. A bracket in the host's place, as in "[]:80", is refused
    // by inet_pton.
    if (++i == end || inet_pton(AF_INET6, i->c_str(), &sockaddr_.sin6_addr) <= 0)
        throw InvalidINetAddressException();
    if (++i == end)
        throw InvalidINetAddressException();
    if (*i == "@") {
        // A separator here means that the name is missing, as in "[::1@]:80"; it must not be
        // looked up as an interface.
        if (++i == end || *i == "[" || *i == "]" || *i == "@")
            throw InvalidINetAddressException();
        assignIface(*i);
        if (++i == end || *i != "]")
            throw InvalidINetAddressException();
    }
    else if (*i != "]")
        throw InvalidINetAddressException();
    // Empty tokens are dropped, so there is always a first character to look at.
    if (++i == end || (*i)[0] != ':')
        throw InvalidINetAddressException();
    sockaddr_.sin6_port = htons(parsePort(i->substr(1)));
    // Refuses leftovers: "[::1]:80]" has a further "]" after a valid port.
    if (++i != end)
        throw InvalidINetAddressException();
}

void vorn::INet6SocketAddress::assignIface(std::string const & iface)
{
    if (iface.empty()) {
        sockaddr_.sin6_scope_id = 0;
        return;
    }
    rejectNul(iface);
    // Valid interface indexes start at 1, so 0 reports an unknown name. The scope is stored only
    // after this test and keeps its old value when the call throws.
    unsigned index = if_nametoindex(iface.c_str());
    if (index == 0)
        throw InvalidINetAddressException();
    sockaddr_.sin6_scope_id = index;
}

std::ostream & vorn::operator<<(std::ostream & os, INet6SocketAddress const & a)
{
    return os << a.address();
}
