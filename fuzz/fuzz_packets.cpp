// Each input is one received frame, as the monitor takes it: create the chain, dump it,
// find its innermost layer, then make a few edits whose places and kinds the frame's
// first bytes choose. Besides the sanitizers, the chain is checked against a walk of
// the bytes done here on its own, and every edit against the range invariants.

#include "Packets/EthernetPacket.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

    void require(bool ok, char const * what)
    {
        if (!ok) {
            std::fprintf(stderr, "fuzz_packets: %s\n", what);
            std::abort();
        }
    }

    unsigned be16(std::uint8_t const * p) { return unsigned(p[0]) << 8 | p[1]; }

    // What the chain must be: the number of tags, whether a tag is cut short, and where
    // the payload starts.
    struct Shape { std::size_t tags; bool truncated; std::size_t payload; };

    Shape shape(std::uint8_t const * data, std::size_t size)
    {
        std::size_t const tag (vorn::EthVLanPacket::bytes());
        Shape s { 0, false, vorn::EthernetPacket::bytes() };
        for (unsigned type (be16(data + s.payload - 2)); type == 0x8100; ++s.tags) {
            if (size - s.payload < tag) {
                s.truncated = true;
                break;
            }
            type = be16(data + s.payload + 2);
            s.payload += tag;
        }
        return s;
    }

    std::string dump(vorn::Packet const & p, bool & truncated)
    {
        std::ostringstream os;
        truncated = false;
        try {
            p.dump(os);
        } catch (vorn::TruncatedPacketException const &) {
            truncated = true;
        }
        return os.str();
    }

    // Every layer of the chain as it stands, without asking any for its successor.
    std::vector<vorn::Packet::ptr> attached(vorn::Packet const & head)
    {
        std::vector<vorn::Packet::ptr> layers;
        for (auto const & l : vorn::impl::PacketImpl::impl(&head)->interpreters_)
            layers.push_back(vorn::Packet::ptr(l.get()));
        return layers;
    }

    // Ranges inside the data; reading fields, and so dumping, is allowed only while every
    // layer still holds its header.
    bool checkRanges(std::vector<vorn::Packet::ptr> const & layers)
    {
        std::vector<unsigned char> const & data (vorn::impl::PacketImpl::impl(layers[0].get())->data_);
        bool whole (true);
        for (vorn::Packet::ptr const & l : layers) {
            require(data.begin() <= l->begin() && l->begin() <= l->end(), "layer range inverted");
            require(l->end() - data.begin() <= std::ptrdiff_t(data.size()), "layer past the data");
            whole = whole && l->size() >= l->headerSize();
        }
        return whole;
    }

    void edit(std::vector<vorn::Packet::ptr> const & layers, std::uint8_t const * script)
    {
        vorn::Packet & l (*layers[script[0] % layers.size()]);
        vorn::Packet::Whence w (vorn::Packet::Whence((script[1] >> 1) % 5));
        std::size_t n (script[3] % 8);
        if (script[1] & 1) {
            l.insert(l.begin() + script[2] % (l.size() + 1), n, script[3], w);
        } else if (l.size() != 0) {
            vorn::Packet::iterator first (l.begin() + script[2] % l.size());
            l.erase(first, first + std::min<std::size_t>(n, l.end() - first));
        }
    }

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const * data, std::size_t size)
{
    vorn::Packet::ptr head;
    try {
        head = vorn::Packet::create<vorn::EthernetPacket>(data, data + size);
    } catch (vorn::TruncatedPacketException const &) {
        require(size < vorn::EthernetPacket::bytes(), "a whole header refused");
        return 0;
    }
    require(size >= vorn::EthernetPacket::bytes(), "a short frame accepted");
    Shape const s (shape(data, size));

    bool truncated;
    std::string const text (dump(*head, truncated));
    require(truncated == s.truncated, "dump failed where the bytes are whole, or the reverse");
    bool again;
    require(dump(*head, again) == text && again == truncated, "a second dump differs");

    std::vector<vorn::Packet::ptr> layers;
    try {
        for (vorn::Packet::ptr l (head); l; l = l->next())
            layers.push_back(l);
    } catch (vorn::TruncatedPacketException const &) {
        require(s.truncated, "walk failed on a whole frame");
    }
    require(layers.size() == 1 + s.tags + (s.truncated ? 0 : 1), "wrong number of layers");
    for (std::size_t k = 0; k + 1 < layers.size(); ++k)
        require(std::size_t(layers[k + 1]->begin() - layers[k]->begin()) == layers[k]->headerSize(),
                "a layer does not start where the header before it ends");
    vorn::Packet const & end (*layers.back());
    require(s.truncated ? end.size() - end.headerSize() < vorn::EthVLanPacket::bytes()
                        : end.headerSize() == 0,
            "the innermost layer's header size is wrong");
    if (!s.truncated) {
        vorn::Packet::ptr last (head->last());
        require(last == layers.back(), "last() is not the innermost layer");
        vorn::Packet const & innermost (*last);
        require(typeid(innermost) == typeid(vorn::DataPacket), "the chain does not end in a payload");
        require(last->size() == size - s.payload, "payload of the wrong size");
    }

    // A dump after an edit may build layers the edit made room for; the next edit may
    // pick those too.
    for (std::size_t e = 0; e < 3; ++e) {
        layers = attached(*head);
        edit(layers, data + 4 * e);
        if (checkRanges(layers))
            dump(*head, again);
    }
    return 0;
}
