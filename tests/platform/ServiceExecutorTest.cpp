/*
 * Checks the executor that runs posted jobs one after another on its own thread: their order, a
 * driver stopped from its own thread, and what Post does before Start and after Stop. The jobs
 * capture locals of the test by reference, so each test waits for its jobs before it reads results
 * or returns.
 */
#include "platform/ServiceExecutor.h"

#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

TEST(ServiceExecutor, RunsJobsFromManyThreadsOneAtATimeInTheOrderEachPostedThem)
{
    ServiceExecutor executor;
    ASSERT_TRUE(executor.Start());
    constexpr int THREADS = 4;
    constexpr int JOBS = 500;
    std::map<int, std::vector<int>> seen; // touched by the executor thread only
    // Counts the jobs currently running; fetch_add returns the count before adding, so anything
    // but 0 means two jobs overlap.
    std::atomic<int> inJob{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> onPoster{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < JOBS; ++i)
                ASSERT_TRUE(executor.Post([&, t, i, poster = std::this_thread::get_id()] {
                    if (inJob.fetch_add(1) != 0)
                        overlapped = true;
                    // poster was taken on the posting thread when the lambda was made; get_id()
                    // here names the thread running the job.
                    if (std::this_thread::get_id() == poster || !executor.IsCurrentThread())
                        onPoster = true;
                    seen[t].push_back(i);
                    inJob.fetch_sub(1);
                }));
        });
    for (auto& p : posters)
        p.join();
    // Joining the posters only proves that the jobs were queued; seen may be read without a lock
    // once they have run.
    ASSERT_TRUE(executor.WaitIdle(10000));
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(onPoster);
    // Only the order within one poster is fixed, 0 to 499; how the four posters interleave is left
    // open.
    for (int t = 0; t < THREADS; ++t) {
        std::vector<int> expected(JOBS);
        for (int i = 0; i < JOBS; ++i)
            expected[i] = i;
        EXPECT_EQ(seen[t], expected) << "thread " << t;
    }
}

// A driver whose worker thread writes a setting that stops the driver itself: the stop is handed
// to the executor, the worker finishes what it was doing (its reply), and the executor joins it.
TEST(ServiceExecutor, StopsADriverFromAJobThatTheDriversOwnThreadPosted)
{
    ServiceExecutor executor;
    ASSERT_TRUE(executor.Start());
    struct Driver {
        std::atomic<bool> running{true};
        std::atomic<bool> replied{false};
        WorkerThread thread;
    } driver;
    std::atomic<bool> stopped{false};
    Event started; // the driver's thread object is complete
    Event jobDone;
    ASSERT_TRUE(driver.thread.Start([&] {
        (void)started.Wait(10000);
        // The body runs once: it posts the stop, replies, then spins until the job clears running.
        while (driver.running) {
            // The request that switches the driver off arrives and is applied.
            (void)executor.Post([&] {
                // This must come before Join: the worker spins until running is false, so joining
                // first would leave both threads waiting for each other.
                driver.running = false;
                driver.thread.Join(); // waits for the reply below
                stopped = driver.replied.load();
                jobDone.Set();
            });
            // Gives the job time to reach Join while the reply is still outstanding.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            driver.replied = true;
            while (driver.running)
                std::this_thread::yield();
        }
    }));
    started.Set();
    ASSERT_TRUE(jobDone.Wait(10000));
    EXPECT_TRUE(stopped) << "the driver was joined before it sent its reply";
    EXPECT_FALSE(driver.thread.Running());
}

TEST(ServiceExecutor, RunsAtOnceBeforeStartFinishesQueuedJobsOnStopAndDropsLaterOnes)
{
    ServiceExecutor executor;
    std::vector<std::string> log;
    EXPECT_TRUE(executor.Post([&] { log.push_back("before start"); }));
    EXPECT_EQ(log, std::vector<std::string>{"before start"});

    ASSERT_TRUE(executor.Start());
    Event release;
    // Holds the executor thread so that the jobs below pile up behind this one.
    EXPECT_TRUE(executor.Post([&] { (void)release.Wait(10000); }));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(executor.Post([&, i] { log.push_back("queued " + std::to_string(i)); }));
    EXPECT_TRUE(executor.Post([&] {
        EXPECT_TRUE(executor.WaitIdle(-1)); // from a job: returns at once
        log.push_back("waited in job");
    }));
    // Stop runs on a second thread because it has to wait for the queued jobs, which are held
    // until release is set here.
    std::thread stopper([&] { executor.Stop(); });
    release.Set();
    stopper.join();
    // Unlike before Start, the job is neither run nor queued, so the log below lacks "after stop".
    EXPECT_FALSE(executor.Post([&] { log.push_back("after stop"); }));
    EXPECT_TRUE(executor.WaitIdle(0));
    EXPECT_EQ(log, (std::vector<std::string>{"before start", "queued 0", "queued 1", "queued 2",
                                             "waited in job"}));
}
