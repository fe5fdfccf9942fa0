#ifndef LURKIT_RECORDS_JSONRECORD_HPP
#define LURKIT_RECORDS_JSONRECORD_HPP

// The records of --format=json: JSON Lines, one object a line, each line ending "\n".
//
// A datagram's line, its keys always in this order, those in brackets only when present:
//
//   {"time":"2026-12-30T04:53:23.123456789Z","group":"233.251.240.1","port":22344,
//    ["source":"192.0.2.10:40000",]"size":60,"truncated":false,
//    ["dst":"01:00:5e:7b:f0:01","src":"02:00:00:00:00:2a",]
//    ["vlan":[{"pcp":3,"dei":0,"vid":100}],]["ethertype":2048,]
//    "payload_size":46,"hex":"01005e7bf001..."}
//
//   time          the kernel's arrival time, UTC, nanoseconds
//   group, port   the group's address text and UDP port
//   source        the sender's "ADDRESS:PORT" ("[ADDRESS]:PORT" for IPv6, "other" past
//                 the senders tracked), only when the sender is known
//   size          bytes of the datagram
//   truncated     the frame ends inside a header: under 14 bytes, or inside a tag
//   dst, src      the MAC addresses, when the 14-byte Ethernet header is whole
//   vlan          the whole 802.1q tags (type 0x8100), outermost first; absent without any.
//                 pcp the priority (0-7), dei the DEI/CFI bit (0 or 1), vid the VLAN id
//   ethertype     the type (or 802.3 length) field of the last whole header, a number:
//                 33024 (0x8100) when the frame ends inside the tag it announces; absent
//                 when the Ethernet header itself is cut
//   payload_size  bytes after the last whole header: the whole datagram when the Ethernet
//                 header does not fit (the text record's "Payload:"/"Truncated packet:" size)
//   hex           the datagram's bytes, all of them from the first, lowercase, two digits
//                 a byte, at most snaplen of them (0: all)
//
// With --raw a datagram is a plain payload, and its line has no key of a frame's headers:
//
//   {"time":T,"group":G,"port":P,["source":S,]"size":46,["seq":N,]"hex":"8060..."}
//
//   seq           with --seq, the datagram's sequence number; absent when it is too short
//                 to hold it
//
// Marks, each a line of its own before the record of the datagram that revealed them,
// told apart from records by their "event" key:
//
//   {"event":"dropped","time":T,"group":G,"port":P,"count":N}
//   {"event":"missing","time":T,"group":G,"port":P,["source":S,]"count":N,"first":A,"last":B}
//
// "time" there is the arrival of that datagram; counts and sequence numbers are exact
// unsigned 64-bit numbers (past 2^53 beyond what a double holds). Every string is
// escaped as RFC 8259 requires ('"', '\\', control characters as \n, \t... or \u00XX),
// and what is not valid UTF-8 is written as \ufffd, one for each maximal part of a
// sequence that cannot be completed (as Unicode recommends): any line is valid JSON
// whatever the bytes.
//
// Nothing here allocates or throws for a datagram; the text goes straight into the
// stream's buffer while it has room, else through write() in blocks under 1 KiB.

#include "Examples/Lurkit/receive/Sink.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace lurkit {

    // What every line of one group's records carries, made once for the group; any
    // thread's (each keeps the text of the last second it wrote, most lines share it).
    class JsonContext
    {
    public:
        // iface: the group's own interface, "" for none.
        JsonContext(std::string_view group, unsigned port, unsigned snaplen = 0,
                    std::string_view iface = {});

        std::string const & fields() const;     ///< `,"group":"G","port":P[,"iface":"I"]`, escaped
        unsigned snaplen() const;               ///< bytes of hex at most; 0 for all
        char * putTime(char * out, timespec const & t) const;  ///< what putTimeText() writes

    private:
        std::string fields_;
        unsigned snaplen_;
    };

    // The headers of a frame, by the rules of the packet library: a 14-byte Ethernet
    // header, then a 4-byte 802.1q tag for each type 0x8100; any other type ends them.
    struct FrameHeaders
    {
        bool ethernet = false;          ///< the Ethernet header is whole
        bool truncated = false;         ///< the frame ends inside a header
        std::size_t tags = 0;           ///< whole tags, after the Ethernet header
        unsigned ethertype = 0;         ///< type field of the last whole header
        std::size_t payload = 0;        ///< where the bytes after the last whole header start
    };

    FrameHeaders scanFrame(std::string_view frame);    ///< reads, allocates nothing

    // One datagram's line. Returns whether the frame was cut short inside a header.
    bool writeJsonRecord(Datagram const & d, JsonContext const & ctx, std::ostream & os);

    // The line of a datagram that is a plain payload, its sequence number seq if any.
    // Returns false: a payload has no header to be cut inside.
    bool writeJsonPayload(Datagram const & d, std::optional<std::uint64_t> seq,
                          JsonContext const & ctx, std::ostream & os);

    // {"event":"dropped",...}: n datagrams dropped by the kernel before the one at `when`.
    void writeJsonDropped(std::uint64_t n, timespec const & when, JsonContext const & ctx,
                          std::ostream & os);

    // {"event":"unread",...}: n datagrams a stop found queued at `when` and did not read.
    void writeJsonUnread(std::uint64_t n, timespec const & when, JsonContext const & ctx,
                         std::ostream & os);

    // {"event":"missing",...}: sequence numbers never seen, revealed at `when` by a
    // datagram of `sender` (null: unknown, no "source").
    void writeJsonMissing(SeqGap const & gap, Sender const * sender, timespec const & when,
                          JsonContext const & ctx, std::ostream & os);

}

#endif
