// The monitor as a function: one process may run it more than once, each run leaving
// nothing behind in the loop for the next.

#include "Examples/Lurkit/app/Monitor.hpp"

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"

#include <atomic>

using namespace lurkit::e2e;

TEST_F(LurkitE2E, runMonitorRunsTwiceInOneProcess)
{
    for (unsigned run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::string const dir = base_ + "/in-process" + std::to_string(run);
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        lurkit::Config config = lurkit::defaultConfig();
        config.dir = dir;
        config.count = 3;               // the run ends by itself after three datagrams
        config.stats = true;
        config.status = 1;
        std::string const f = frame(std::string(20, char('a' + run)));
        std::atomic<bool> done(false);
        std::thread sender([&] {
            Sender s;
            for (unsigned i = 0; i < 3000 && !done; ++i) {
                if (joined(group1))
                    s.send(group1, f);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(lurkit::runMonitor(config));
        std::string const err = testing::internal::GetCapturedStderr();
        done = true;
        sender.join();
        EXPECT_EQ(record(f) + record(f) + record(f), readFile(dir + "/" + file1));
        EXPECT_NE(std::string::npos, err.find(group1 + ":22344: 3 datagrams received, 3 recorded"))
            << err;
    }
}
