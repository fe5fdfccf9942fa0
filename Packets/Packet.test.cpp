#include "Packets/Packet.hpp"
#include "Packets/DataPacket.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

    int live = 0;
    int hooks = 0;

    // H header bytes; whatever follows is another Layer<H>, so n bytes give n / H layers.
    template <unsigned H>
    class Layer : public vorn::Packet
    {
    public:
        template <class I>
        static bool check(I const & b, I const & e) { return unsigned(e - b) >= H; }

        // Registers a fresh successor over the bytes after the first skip.
        Packet::ptr again(std::size_t skip) const
        { return registerInterpreter<Layer>(begin() + skip, end()); }

    private:
        template <class Op> explicit Layer(Op const & op) : Packet(op) { ++live; }
        ~Layer() override { --live; }

        void v_nextInterpreter() const override
        {
            ++hooks;
            if (size() > H)
                registerInterpreter<Layer>(begin() + H, end());
        }
        void v_finalize() override {}
        void v_dump(std::ostream & os) const override { os << "L" << size() << ";"; }
        std::size_t v_headerSize() const override { return H; }

        friend class vorn::Packet;
    };

    // A 14-byte header followed by a payload.
    class Framed : public vorn::Packet
    {
    public:
        template <class I>
        static bool check(I const & b, I const & e) { return e - b >= 14; }

    private:
        template <class Op> explicit Framed(Op const & op) : Packet(op) {}
        void v_nextInterpreter() const override
        { registerInterpreter<vorn::DataPacket>(begin() + 14, end()); }
        void v_finalize() override {}
        void v_dump(std::ostream & os) const override { os << "F;"; }
        std::size_t v_headerSize() const override { return 14; }

        friend class vorn::Packet;
    };

    bool greedyFails = false;

    // Asks for a 100-byte layer after itself: fails on anything shorter. While
    // greedyFails is set its hook fails before asking, with an error of its own.
    class Greedy : public vorn::Packet
    {
    public:
        template <class I>
        static bool check(I const &, I const &) { return true; }

    private:
        template <class Op> explicit Greedy(Op const & op) : Packet(op) {}
        void v_nextInterpreter() const override
        {
            ++hooks;
            if (greedyFails)
                throw std::runtime_error("hook failed");
            registerInterpreter<Layer<100> >(begin(), end());
        }
        void v_finalize() override {}
        void v_dump(std::ostream & os) const override { os << "G;"; }
        std::size_t v_headerSize() const override { return 0; }

        friend class vorn::Packet;
    };

    struct PacketTest : ::testing::Test
    {
        void SetUp() override { live = 0; hooks = 0; greedyFails = false; }
        void TearDown() override { EXPECT_EQ(live, 0); }

        std::vector<unsigned char> bytes(std::size_t n)
        {
            std::vector<unsigned char> v (n);
            for (std::size_t i = 0; i < n; ++i)
                v[i] = static_cast<unsigned char>(i);
            return v;
        }
        template <class P>
        typename vorn::Packet::ptr_t<P>::ptr make(std::size_t n)
        {
            std::vector<unsigned char> v (bytes(n));
            return vorn::Packet::create<P>(v.begin(), v.end());
        }
        static std::string text(vorn::Packet const & p)
        {
            std::ostringstream os;
            p.dump(os);
            return os.str();
        }
    };

}

TEST_F(PacketTest, CreateRefusesShortData)
{
    EXPECT_THROW(make<Layer<4> >(3), vorn::TruncatedPacketException);
    EXPECT_EQ(live, 0);
    EXPECT_STREQ(vorn::TruncatedPacketException().what(), "truncated packet");
}

TEST_F(PacketTest, CreateCopiesExactRange)
{
    std::string source ("abcd");
    vorn::Packet::ptr p (vorn::Packet::create<Layer<4> >(source.begin(), source.end()));
    EXPECT_EQ(p->size(), 4u);
    source[0] = 'z';
    EXPECT_EQ(*p->begin(), 'a');
    EXPECT_EQ(p->end() - p->begin(), 4);
    EXPECT_EQ(p->head(), p);
    EXPECT_FALSE(p->prev());
}

TEST_F(PacketTest, NextAtTheEndIsNullAndTheHookRunsOnce)
{
    vorn::Packet::ptr p (make<Layer<4> >(4));
    EXPECT_FALSE(p->next());
    EXPECT_FALSE(p->next());
    EXPECT_EQ(hooks, 1);
}

TEST_F(PacketTest, InnerPointerKeepsTheChainAlive)
{
    vorn::Packet::ptr second;
    {
        vorn::Packet::ptr head (make<Layer<2> >(6));
        second = head->next();
        ASSERT_TRUE(second);
        EXPECT_EQ(live, 2);
    }
    EXPECT_EQ(live, 2);
    EXPECT_EQ(second->prev()->size(), 6u);
    EXPECT_EQ(second->last()->size(), 2u);
    EXPECT_EQ(live, 3);
    second.reset();
    EXPECT_EQ(live, 0);
}

TEST_F(PacketTest, LastBuildsTheWholeChainFromAnyLayer)
{
    vorn::Packet::ptr head (make<Layer<1> >(5));
    vorn::Packet::ptr last (head->last());
    EXPECT_EQ(last->size(), 1u);
    EXPECT_EQ(live, 5);
    EXPECT_EQ(head->next()->next()->last(), last);
    EXPECT_EQ(last->last(), last);
    EXPECT_EQ(hooks, 5);
}

TEST_F(PacketTest, DumpStartsAtItsLayer)
{
    vorn::Packet::ptr head (make<Layer<2> >(6));
    EXPECT_EQ(text(*head), "L6;L4;L2;");
    EXPECT_EQ(text(*head->next()), "L4;L2;");
}

TEST_F(PacketTest, ReinterpretDetachesTheReplacedTail)
{
    vorn::Packet::ptr head (make<Layer<2> >(6));
    vorn::Packet::ptr second (head->next());
    vorn::Packet::ptr third (second->next());
    vorn::Packet::ptr_t<Layer<1> >::ptr fresh (second->reinterpret<Layer<1> >());

    for (vorn::Packet::ptr const & old : {second, third}) {
        EXPECT_EQ(old->size(), 0u);
        EXPECT_TRUE(old->begin() == old->end());
        EXPECT_FALSE(old->next());
        EXPECT_FALSE(old->prev());
        EXPECT_FALSE(old->head());
        EXPECT_FALSE(old->last());
        EXPECT_EQ(text(*old), "");
    }
    EXPECT_EQ(head->next(), fresh);
    EXPECT_EQ(fresh->size(), 4u);
    EXPECT_EQ(fresh->begin() - head->begin(), 2);
    EXPECT_EQ(live, 4);
    second.reset();
    third.reset();
    EXPECT_EQ(live, 2);
    EXPECT_EQ(text(*head), "L6;L4;L3;L2;L1;");
}

TEST_F(PacketTest, ReinterpretOfTheOnlyPointedLayerKeepsTheChain)
{
    vorn::Packet::ptr fresh;
    {
        vorn::Packet::ptr second (make<Layer<2> >(4)->next());
        fresh = second->reinterpret<Layer<2> >();
    }
    EXPECT_EQ(live, 2);
    EXPECT_EQ(fresh->head()->next(), fresh);
    EXPECT_THROW(fresh->head()->reinterpret<Layer<5> >(), vorn::TruncatedPacketException);
    EXPECT_EQ(fresh->head()->next(), fresh);
}

TEST_F(PacketTest, RegisteringDropsSuccessors)
{
    vorn::Packet::ptr_t<Layer<1> >::ptr head (make<Layer<1> >(4));
    vorn::Packet::ptr second (head->next());
    head->last();
    EXPECT_EQ(live, 4);
    vorn::Packet::ptr fresh (head->again(2));
    EXPECT_EQ(live, 3);                 // the unpointed third and fourth went at once
    EXPECT_EQ(second->size(), 0u);
    EXPECT_EQ(head->next(), fresh);
    EXPECT_EQ(fresh->size(), 2u);
    EXPECT_THROW(head->again(4), vorn::TruncatedPacketException);
    EXPECT_EQ(head->next(), fresh);
    EXPECT_EQ(text(*head), "L4;L2;L1;");
}

TEST_F(PacketTest, FailingHookLeavesNextRetryable)
{
    vorn::Packet::ptr p (make<Greedy>(10));
    EXPECT_THROW(p->next(), vorn::TruncatedPacketException);
    EXPECT_THROW(p->last(), vorn::TruncatedPacketException);
    std::ostringstream os;
    EXPECT_THROW(p->dump(os), vorn::TruncatedPacketException);
    EXPECT_EQ(os.str(), "G;");
    EXPECT_EQ(hooks, 3);
}

TEST_F(PacketTest, TryCreateGivesNullForShortData)
{
    std::vector<unsigned char> const v (bytes(4));
    EXPECT_FALSE((vorn::Packet::tryCreate<Layer<4> >(v.begin(), v.end() - 1)));
    EXPECT_EQ(live, 0);
    vorn::Packet::ptr_t<Layer<4> >::ptr p (vorn::Packet::tryCreate<Layer<4> >(v.begin(), v.end()));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), 4u);
    EXPECT_EQ(p->head(), p);
}

// nextFits() says no where next() throws, and leaves next() throwing there; where the
// next layer fits, or none follows, next() then returns without running the hook again.
TEST_F(PacketTest, NextFitsAnswersWhereNextThrows)
{
    vorn::Packet::ptr p (make<Greedy>(10));
    EXPECT_FALSE(p->nextFits());
    EXPECT_FALSE(p->nextFits());
    EXPECT_EQ(hooks, 2);
    EXPECT_THROW(p->next(), vorn::TruncatedPacketException);
    EXPECT_EQ(live, 0);

    hooks = 0;
    vorn::Packet::ptr head (make<Layer<2> >(4));
    EXPECT_TRUE(head->nextFits());
    EXPECT_EQ(live, 2);
    vorn::Packet::ptr second (head->next());
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->nextFits());
    EXPECT_FALSE(second->next());
    EXPECT_TRUE(head->nextFits());
    EXPECT_EQ(hooks, 2);

    // After its "no", a layer that does not fit throws again when registered directly.
    vorn::Packet::ptr_t<Layer<2> >::ptr odd (make<Layer<2> >(3));
    EXPECT_FALSE(odd->nextFits());
    EXPECT_THROW(odd->again(2), vorn::TruncatedPacketException);
}

// An edit that makes room lets the layer refused before be built.
TEST_F(PacketTest, NextFitsAgainAfterAnEdit)
{
    vorn::Packet::ptr p (make<Greedy>(10));
    EXPECT_FALSE(p->nextFits());
    p->insert(p->end(), 90, 0);
    EXPECT_TRUE(p->nextFits());
    ASSERT_TRUE(p->next());
    EXPECT_EQ(p->next()->size(), 100u);
}

// An error of the hook's own passes through, and the next misfit throws from next().
TEST_F(PacketTest, NextFitsPassesOtherErrorsOn)
{
    vorn::Packet::ptr p (make<Greedy>(10));
    greedyFails = true;
    EXPECT_THROW(p->nextFits(), std::runtime_error);
    greedyFails = false;
    EXPECT_THROW(p->next(), vorn::TruncatedPacketException);
    EXPECT_FALSE(p->nextFits());
}

TEST_F(PacketTest, DumpFittingStopsWhereDumpThrows)
{
    vorn::Packet::ptr g (make<Greedy>(10));
    std::ostringstream os;
    EXPECT_EQ(g->dumpFitting(os), g);
    EXPECT_EQ(os.str(), "G;");
    EXPECT_THROW(g->dump(os), vorn::TruncatedPacketException);

    vorn::Packet::ptr head (make<Layer<2> >(6));
    std::ostringstream whole;
    EXPECT_FALSE(head->dumpFitting(whole));
    EXPECT_EQ(whole.str(), text(*head));
    std::ostringstream inner;
    EXPECT_FALSE(head->next()->dumpFitting(inner));
    EXPECT_EQ(inner.str(), "L4;L2;");

    vorn::Packet::ptr old (head->next());
    head->reinterpret<Layer<1> >();
    std::ostringstream detached;
    EXPECT_FALSE(old->dumpFitting(detached));
    EXPECT_TRUE(old->nextFits());
    EXPECT_EQ(detached.str(), "");
}

// Chain length grows with the input: nothing may recurse per layer.
TEST_F(PacketTest, DeepChainsNeedNoRecursion)
{
    std::size_t const n = 20000;
    {
        vorn::Packet::ptr head (make<Layer<1> >(n));
        EXPECT_EQ(head->last()->size(), 1u);
        EXPECT_EQ(live, int(n));
        std::string dump (text(*head));
        EXPECT_EQ(dump.substr(0, 14), "L20000;L19999;");
        EXPECT_EQ(dump.substr(dump.size() - 6), "L2;L1;");
        head->reinterpret<Layer<20000> >();
        EXPECT_EQ(live, 1);
    }
    vorn::Packet::ptr head (make<Layer<1> >(n));
    head->last();
}

// Boundaries of the chain Framed [0, 60) + payload [14, 60) after one edit.
namespace {

    enum Op { INS, ERASE };
    struct EditCase
    {
        std::size_t frame;
        bool throughPayload;
        Op op;
        std::size_t index, n;
        vorn::Packet::Whence whence;
        std::size_t headEnd, payloadBegin, payloadEnd;
    };

    using W = vorn::Packet;
    EditCase const editCases[] = {
        { 60, false, INS,   14, 2, W::AUTO,    62, 16, 62 },
        { 60, true,  INS,   14, 2, W::AUTO,    62, 14, 62 },
        { 60, true,  INS,   60, 2, W::AUTO,    62, 14, 62 },
        { 60, false, INS,   60, 2, W::AUTO,    62, 14, 60 },
        { 60, false, INS,   14, 2, W::BEFORE,  62, 16, 62 },
        { 60, false, INS,   14, 2, W::AFTER,   62, 14, 62 },
        { 60, false, INS,   14, 2, W::INSIDE,  62, 14, 62 },
        { 60, false, INS,   60, 2, W::OUTSIDE, 60, 14, 60 },
        { 60, false, INS,   60, 2, W::AFTER,   60, 14, 60 },
        { 60, false, INS,   60, 2, W::BEFORE,  62, 14, 62 },
        { 60, false, INS,    0, 3, W::AUTO,    63, 17, 63 },
        { 60, false, ERASE, 10, 10, W::INSIDE, 50, 10, 50 },
        { 60, true,  ERASE, 14, 46, W::INSIDE, 14, 14, 14 },
        { 60, true,  ERASE, 59, 1, W::INSIDE,  59, 14, 59 },
        // An empty payload at the insertion point moves as a whole.
        { 14, false, INS,   14, 2, W::AUTO,    16, 16, 16 },
        { 14, false, INS,   14, 2, W::OUTSIDE, 14, 16, 16 },
        { 14, false, INS,   14, 2, W::INSIDE,  16, 14, 16 },
        { 14, false, INS,   14, 2, W::AFTER,   14, 14, 14 },
    };

}

TEST_F(PacketTest, EditingMovesEveryBoundary)
{
    for (EditCase const & c : editCases) {
        SCOPED_TRACE(::testing::Message() << "frame " << c.frame << " index " << c.index
                     << " n " << c.n << " whence " << c.whence << " via payload " << c.throughPayload);
        vorn::Packet::ptr head (make<Framed>(c.frame));
        vorn::Packet::ptr payload (head->next());
        vorn::Packet & via (c.throughPayload ? *payload : *head);
        unsigned char marker (head->begin()[c.frame - 1]);
        if (c.op == INS)
            via.insert(head->begin() + c.index, c.n, 0xee, c.whence);
        else
            via.erase(head->begin() + c.index, head->begin() + c.index + c.n);
        EXPECT_EQ(head->size(), c.headEnd);
        EXPECT_EQ(std::size_t(payload->begin() - head->begin()), c.payloadBegin);
        EXPECT_EQ(std::size_t(payload->end() - head->begin()), c.payloadEnd);
        // Iterators from before the edit are stale; begin() fetched again finds the byte moved.
        if (c.op == INS) {
            EXPECT_EQ(head->begin()[c.frame - 1 + (c.index < c.frame ? c.n : 0)], marker);
        }
    }
}

TEST_F(PacketTest, SingleByteEdits)
{
    vorn::Packet::ptr head (make<Layer<1> >(4));
    head->insert(head->begin() + 1, 0xaa);
    EXPECT_EQ(head->size(), 5u);
    EXPECT_EQ(head->begin()[1], 0xaa);
    EXPECT_EQ(head->begin()[2], 1);
    head->erase(head->begin() + 4);
    EXPECT_EQ(head->size(), 4u);
    EXPECT_EQ(head->begin()[3], 2);
}

using PacketDeathTest = PacketTest;

TEST_F(PacketDeathTest, RangesOutsideTheLayerAreFatal)
{
    vorn::Packet::ptr head (make<Framed>(20));
    vorn::Packet::ptr payload (head->next());
    EXPECT_DEATH(head->erase(head->end(), head->end()), "erase position outside");
    EXPECT_DEATH(payload->insert(head->begin() + 2, 0), "insert position outside");
    EXPECT_DEATH(payload->erase(payload->begin(), payload->begin() + 7), "past the interpreter");
    vorn::Packet::ptr dropped (head->reinterpret<Framed>());
    EXPECT_DEATH(payload->insert(payload->begin(), 0), "detached");

    vorn::Packet::ptr_t<Layer<1> >::ptr layer (make<Layer<1> >(4));
    EXPECT_DEATH(layer->again(5), "outside the chain's data");
}
