#ifndef VORN_SOCKET_SOCKETPROTOCOL_HPP
#define VORN_SOCKET_SOCKETPROTOCOL_HPP

// What kind of socket a body holds. A concrete protocol class derives from one
// ConcreteSocketProtocol<Policy> and from facet classes, all deriving virtually from
// SocketProtocol, so that one protocol object has one link to its body. It provides a
// default constructor, clone(), available() and eof() (itself or through a facet), and
// init_client(), which opens the descriptor and stores it with body().fd(...).
//
// SocketBody, which owns the protocol object, is declared in Socket/SocketHandle.hpp
// beside the handles that share it.

#include "Socket/SocketHandle.impl.hpp"
#include "Socket/SocketPolicy.hpp"

#include <boost/noncopyable.hpp>
#include <memory>

namespace vorn {

    class SocketBody;

    // Base of every protocol object: the socket's composition and its datagram answers.
    class SocketProtocol : private boost::noncopyable
    {
    public:
        SocketProtocol();                                   ///< not yet adopted by a body
        virtual ~SocketProtocol() = 0;

        SocketBody & body() const;                          ///< the adopting body (asserted)

        virtual SocketPolicyBase const & policy() const = 0;            ///< the composition
        virtual std::unique_ptr<SocketProtocol> clone() const = 0;      ///< a new, unadopted one
        virtual unsigned available() const = 0;             ///< bytes one read can take now
        virtual bool eof() const = 0;                       ///< the socket's data has ended
        virtual void state(SocketStateMap & map, unsigned lod) const;   ///< adds nothing

    private:
        SocketBody * body_;

        friend class SocketBody;
    };

    // The part of a concrete protocol class that holds its composition.
    template <class SocketPolicy>
    class ConcreteSocketProtocol : public virtual SocketProtocol
    {
    public:
        typedef SocketPolicy Policy;

        ~ConcreteSocketProtocol() override;

        Policy const & policy() const override;            ///< the composition, by value

    private:
        Policy policy_;
    };

}

#include "Socket/SocketProtocol.inl"

#endif
