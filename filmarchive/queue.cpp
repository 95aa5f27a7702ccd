// The worker pool: an atomic counter hands out the jobs; the main thread
// waits for the results and tells the progress.
#include "queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace filmarchive {

std::vector<JobResult> runjobs(std::size_t count, int workers,
                               const std::function<JobResult(std::size_t job)>& process,
                               Progress& progress, const std::function<bool()>& stopped)
{
    // Every slot starts as Interrupted, so jobs that never begin after a stop keep that outcome,
    // and jobsdone counts only the rest.
    std::vector<JobResult> results(count);
    for (JobResult& result : results)
        result.outcome = Outcome::Interrupted;
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::condition_variable changed;
    std::size_t done = 0;

    auto work = [&] {
        for (;;) {
            if (stopped())
                return;
            // The atomic increment hands each index to one worker only; a worker that draws an
            // index past the last job returns.
            const std::size_t job = next++;
            if (job >= count)
                return;
            {
                // Progress is called only under the lock, so its implementations never run
                // concurrently; process runs outside the lock, so jobs run in parallel.
                const std::lock_guard guard(lock);
                progress.begun(job);
            }
            JobResult result = process(job);
            const std::lock_guard guard(lock);
            results[job] = std::move(result);
            progress.finished(job, results[job]);
            ++done;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    // Uses at least one thread but never more threads than jobs. A count of 0 starts no threads,
    // and the wait below ends at once.
    const auto threadcount =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), count);
    for (std::size_t i = 0; i < threadcount; ++i)
        threads.emplace_back(work);
    {
        std::unique_lock guard(lock);
        // The 500 ms timeout polls stopped() and lets waiting() redraw the line even when no job
        // finishes. After a stop, the join below still waits for the jobs in progress.
        while (done < count && !stopped()) {
            changed.wait_for(guard, std::chrono::milliseconds(500));
            progress.waiting();
        }
    }
    for (std::thread& thread : threads)
        thread.join();
    progress.ended();
    return results;
}

std::size_t jobsdone(const std::vector<JobResult>& results)
{
    return static_cast<std::size_t>(
        std::count_if(results.begin(), results.end(), [](const JobResult& result) {
            return result.outcome != Outcome::Interrupted;
        }));
}

ProgressLine::ProgressLine(std::size_t total, std::FILE* stream)
    : total_(total), stream_(stream), start_(std::chrono::steady_clock::now())
{
}

void ProgressLine::finished(std::size_t, const JobResult& result)
{
    ++done_;
    megapixels_ += result.megapixels;
}

void ProgressLine::waiting()
{
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = elapsed > 0 ? megapixels_ / elapsed : 0;
    std::string left = "--:--";
    if (done_ > 0) {
        // The remaining time is the mean time per done picture multiplied by the pictures left.
        // For example, 120 s with 4 of 10 done gives 120/4*6 = 180 s, shown as "3:00".
        const auto remaining =
            static_cast<long>(elapsed / double(done_) * double(total_ - done_) + 0.5);
        char text[32];
        std::snprintf(text, sizeof text, "%ld:%02ld", remaining / 60, remaining % 60);
        left = text;
    }
    // The escape sequence "\r\033[K" returns the cursor to the start of the line and clears it, so
    // each call overwrites the previous line.
    std::fprintf(stream_, "\r\033[K%zu of %zu pictures, %.1f megapixels/s, %s left", done_, total_,
                 rate, left.c_str());
    std::fflush(stream_);
}

void ProgressLine::ended()
{
    // Clears the progress line so that later output starts on an empty line.
    std::fputs("\r\033[K", stream_);
    std::fflush(stream_);
}

}  // namespace filmarchive
