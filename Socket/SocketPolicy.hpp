#ifndef VORN_SOCKET_SOCKETPOLICY_HPP
#define VORN_SOCKET_SOCKETPOLICY_HPP

// The kind of a socket as a composition of six policy axes, always in the order
// addressing, framing, communication, reading, writing, buffering. Handle templates take
// their static operations from the composition's axis classes; the composition object
// only answers at run time which class fills each axis.
//
// The transfer policies are in Socket/ReadWritePolicy.hpp, the generic addressing
// operations in Socket/GenericAddressingPolicy.hpp, the buffer sizes in
// Socket/BufferingPolicy.hpp and the internet addressing policies beside their address
// types in Socket/INetAddressing.hpp. The framing and communication classes, which carry
// no operations, are at the end of this file.
//
// One composition accepts another (checkBaseOf) when every axis object of the other is of
// its own axis class or of a class derived from it; an axis given as its bare axis base
// therefore accepts any class on that axis. A rejection throws std::bad_cast.

namespace vorn {

    // One abstract base per axis: a concrete policy belongs to the axis it derives from.
    class AddressingPolicyBase
    {
    public:
        virtual ~AddressingPolicyBase();
    };

    class FramingPolicyBase
    {
    public:
        virtual ~FramingPolicyBase();
    };

    class CommunicationPolicyBase
    {
    public:
        virtual ~CommunicationPolicyBase();
    };

    class ReadPolicyBase
    {
    public:
        virtual ~ReadPolicyBase();
    };

    class WritePolicyBase
    {
    public:
        virtual ~WritePolicyBase();
    };

    class BufferingPolicyBase
    {
    public:
        virtual ~BufferingPolicyBase();
    };

    // Any composition, seen without its type: the object filling each axis.
    class SocketPolicyBase
    {
    public:
        virtual ~SocketPolicyBase();

        virtual AddressingPolicyBase const & theAddressingPolicy() const = 0;
        virtual FramingPolicyBase const & theFramingPolicy() const = 0;
        virtual CommunicationPolicyBase const & theCommunicationPolicy() const = 0;
        virtual ReadPolicyBase const & theReadPolicy() const = 0;
        virtual WritePolicyBase const & theWritePolicy() const = 0;
        virtual BufferingPolicyBase const & theBufferingPolicy() const = 0;
    };

    // A composition: one concrete class per axis, held by value.
    template <class AddressingPolicy_, class FramingPolicy_, class CommunicationPolicy_,
              class ReadPolicy_, class WritePolicy_, class BufferingPolicy_>
    class SocketPolicy : public SocketPolicyBase
    {
    public:
        typedef AddressingPolicy_ AddressingPolicy;
        typedef FramingPolicy_ FramingPolicy;
        typedef CommunicationPolicy_ CommunicationPolicy;
        typedef ReadPolicy_ ReadPolicy;
        typedef WritePolicy_ WritePolicy;
        typedef BufferingPolicy_ BufferingPolicy;

        AddressingPolicyBase const & theAddressingPolicy() const override;
        FramingPolicyBase const & theFramingPolicy() const override;
        CommunicationPolicyBase const & theCommunicationPolicy() const override;
        ReadPolicyBase const & theReadPolicy() const override;
        WritePolicyBase const & theWritePolicy() const override;
        BufferingPolicyBase const & theBufferingPolicy() const override;

        // Throws std::bad_cast unless this composition accepts other (see the top).
        static void checkBaseOf(SocketPolicyBase const & other);

    private:
        AddressingPolicy theAddressingPolicy_;
        FramingPolicy theFramingPolicy_;
        CommunicationPolicy theCommunicationPolicy_;
        ReadPolicy theReadPolicy_;
        WritePolicy theWritePolicy_;
        BufferingPolicy theBufferingPolicy_;
    };

    // Framing: the data comes and goes in whole datagrams.
    class DatagramFramingPolicy : public FramingPolicyBase
    {};

    // Communication: data is exchanged without a connection.
    class UnconnectedCommunicationPolicy : public CommunicationPolicyBase
    {};

}

#include "Socket/SocketPolicy.impl.hpp"
#include "Socket/SocketPolicy.inl"

#endif
