#ifndef LURKIT_RECEIVE_FRAMESUMMARY_HPP
#define LURKIT_RECEIVE_FRAMESUMMARY_HPP

#include <cstddef>
#include <string_view>

namespace lurkit {

    // Where a frame's headers end, read from its bytes alone (no chain, no allocation)
    // as the packet library's own layers read them, the Ethernet header and 802.1q tags:
    // what writeRecord finds, as long as no other layer type is registered.
    struct FrameSummary
    {
        bool cut;               ///< a header does not fit: writeRecord says cut short
        std::size_t headerEnd;  ///< where the payload or the cut header begins (0: no Ethernet)
        unsigned tags;          ///< whole 802.1q tags
    };

    FrameSummary summarizeFrame(std::string_view frame);   ///< the headers of frame
    bool frameCutShort(std::string_view frame);            ///< whether writeRecord says cut short

}

#endif
