#include "Packets/DataPacket.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

    std::string dump(vorn::Packet const & p)
    {
        std::ostringstream os;
        p.dump(os);
        return os.str();
    }

}

TEST(DataPacket, TakesAnyLengthAndEndsTheChain)
{
    std::string const empty;
    EXPECT_TRUE(vorn::check<vorn::DataPacket>(empty.begin(), empty.end()));
    vorn::Packet::ptr p (vorn::Packet::create<vorn::DataPacket>(empty.begin(), empty.end()));
    EXPECT_EQ(p->size(), 0u);
    EXPECT_FALSE(p->next());
    EXPECT_EQ(p->last(), p);
    EXPECT_EQ(dump(*p), "Payload:\n  size          : 0\n");
}

TEST(DataPacket, SizeFollowsTheStreamsBase)
{
    std::string const bytes (1014, 'x');
    vorn::Packet::ptr p (vorn::Packet::create<vorn::DataPacket>(bytes.begin(), bytes.end()));
    EXPECT_EQ(dump(*p), "Payload:\n  size          : 1014\n");
    std::ostringstream os;
    os << std::hex;
    p->dump(os);
    EXPECT_EQ(os.str(), "Payload:\n  size          : 3f6\n");
}

TEST(DataPacket, WidthLeftOnTheStreamPadsTheTitleOnly)
{
    std::string const bytes (5, 'x');
    vorn::Packet::ptr p (vorn::Packet::create<vorn::DataPacket>(bytes.begin(), bytes.end()));
    std::ostringstream os;
    os.width(12);
    p->dump(os);
    EXPECT_EQ(os.str(), "   Payload:\n  size          : 5\n");
}
