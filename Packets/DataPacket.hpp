#ifndef VORN_PACKETS_DATAPACKET_HPP
#define VORN_PACKETS_DATAPACKET_HPP

#include "Packets/Packet.hpp"

namespace vorn {

    // The opaque payload that ends every chain: the rest of the data, no fields. Its
    // header size is 0: all its bytes are what it carries.
    class DataPacket : public Packet
    {
    public:
        template <class Iterator>
        static bool check(Iterator const &, Iterator const &) { return true; }   ///< any length, 0 too
        static void init() {}                                                   ///< nothing to prepare

    private:
        template <class Operation>
        explicit DataPacket(Operation const & op) : Packet(op) {}
        ~DataPacket() override;

        void v_nextInterpreter() const override;
        void v_finalize() override;
        void v_dump(std::ostream & os) const override;
        std::size_t v_headerSize() const override;

        friend class Packet;
    };

}

#endif
