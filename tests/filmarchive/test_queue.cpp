// The job queue: every job run once on the workers, its result at its place,
// and a progress told of each job in order begun, finished, then the end;
// once stopped, no job begins; the progress line's text from what it was
// told.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "queue.h"

namespace {

using namespace filmarchive;

// Records what it is told; the queue never calls it from two threads at once.
class RecordingProgress : public Progress {
public:
    explicit RecordingProgress(std::size_t count) : begun_(count, 0), finished_(count, 0) {}
    void begun(std::size_t job) override
    {
        EXPECT_FALSE(ended_);
        ++begun_.at(job);
    }
    void finished(std::size_t job, const JobResult& result) override
    {
        EXPECT_EQ(begun_.at(job), 1) << job;
        EXPECT_EQ(result.name, std::to_string(job));
        ++finished_.at(job);
    }
    void ended() override
    {
        EXPECT_FALSE(ended_);
        ended_ = true;
    }

    std::vector<int> begun_, finished_;
    bool ended_ = false;
};

TEST(Queue, EveryJobOnceItsResultInPlace)
{
    struct QueueCase {
        std::size_t jobs;
        int workers;
    };
    const QueueCase cases[] = {{25, 4}, {3, 8}, {5, 1}, {0, 4}};
    for (const auto [count, workers] : cases) {
        RecordingProgress progress(count);
        std::atomic<int> running = 0, mostrunning = 0;
        const std::vector<JobResult> results = runjobs(
            count, workers,
            [&](std::size_t job) {
                const int now = ++running;
                for (int most = mostrunning;
                     now > most && !mostrunning.compare_exchange_weak(most, now);) {
                }
                JobResult result;
                result.name = std::to_string(job);
                result.megapixels = double(job);
                --running;
                return result;
            },
            progress);
        ASSERT_EQ(results.size(), count);
        for (std::size_t job = 0; job < count; ++job) {
            EXPECT_EQ(results[job].name, std::to_string(job));
            EXPECT_EQ(progress.begun_[job], 1);
            EXPECT_EQ(progress.finished_[job], 1);
        }
        EXPECT_TRUE(progress.ended_);
        EXPECT_LE(mostrunning, workers) << count << " jobs on " << workers << " workers";
    }
}

TEST(Queue, ProgressLineNamesThePicturesInWorkAndEstimatesFromMegapixels)
{
    ProgressLine line({{"IMG0001", 6.0},
                       {"IMG0002", 6.0},
                       {"IMG0003", 24.0},
                       {"IMG0004", 0.4},
                       {"TWO\nLINES", 0.4},
                       {"OVERVIEW", 0.1}},
                      stderr);
    EXPECT_EQ(line.text(0), "0 of 6 pictures, 0.0 megapixels/s, --:-- left");
    line.begun(0);
    line.begun(1);
    EXPECT_EQ(line.text(1), "0 of 6 pictures, 0.0 megapixels/s, --:-- left; now IMG0001, IMG0002");
    // 6 megapixels in 2 s: the 30.9 left take 10.3 s more.
    JobResult clean;
    clean.outcome = Outcome::Clean;
    line.finished(0, clean);
    line.begun(2);
    line.begun(3);
    line.begun(4);
    EXPECT_EQ(line.text(2),
              "1 of 6 pictures, 3.0 megapixels/s, 0:10 left; now IMG0002, IMG0003, IMG0004 and "
              "1 more");
    // A picture kept from an earlier run took no time: the rate stays, the
    // time left shrinks by its megapixels.
    JobResult kept;
    kept.outcome = Outcome::Resumed;
    line.finished(1, kept);
    line.finished(3, clean);
    EXPECT_EQ(line.text(2), "3 of 6 pictures, 3.2 megapixels/s, 0:08 left; now IMG0003, TWO?LINES");
    // A picture the interruption caught leaves the work and is not done.
    JobResult stopped;
    stopped.outcome = Outcome::Interrupted;
    line.finished(2, stopped);
    EXPECT_EQ(line.text(2), "3 of 6 pictures, 3.2 megapixels/s, 0:08 left; now TWO?LINES");
}

TEST(Queue, OnceStoppedNoJobBegins)
{
    // Stopped while job 5 runs: the jobs begun end, and are a beginning of
    // the list; the others are never begun and are Interrupted.
    constexpr std::size_t count = 40;
    for (const int workers : {1, 3, 8}) {
        RecordingProgress progress(count);
        std::atomic<bool> stop = false;
        const std::vector<JobResult> results = runjobs(
            count, workers,
            [&](std::size_t job) {
                if (job == 5)
                    stop = true;
                JobResult result;
                result.name = std::to_string(job);
                result.outcome = Outcome::Clean;
                return result;
            },
            progress, [&] { return stop.load(); });
        const std::size_t done = jobsdone(results);
        EXPECT_GE(done, 6u) << workers;
        EXPECT_LE(done, 5u + std::size_t(workers)) << workers;
        for (std::size_t job = 0; job < count; ++job) {
            EXPECT_EQ(results[job].outcome, job < done ? Outcome::Clean : Outcome::Interrupted)
                << job;
            EXPECT_EQ(progress.begun_[job], job < done ? 1 : 0) << job;
        }
        EXPECT_TRUE(progress.ended_);
    }
}

}  // namespace
