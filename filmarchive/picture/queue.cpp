// The worker pool: an atomic counter hands out the jobs; the main thread
// waits for the results and tells the progress.
#include "queue.h"

#include "text.h"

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
    // Every result starts as Interrupted, so a job that is never reached, or is cut off by the
    // stop, keeps that outcome.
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
            // The atomic fetch-and-increment gives each job number to one thread only; a number
            // past count ends that thread.
            const std::size_t job = next++;
            if (job >= count)
                return;
            {
                // Every Progress call is made under the lock, which is what lets implementations
                // go without a lock of their own.
                const std::lock_guard guard(lock);
                progress.begun(job);
            }
            // Runs outside the lock, so the jobs themselves proceed in parallel.
            JobResult result = process(job);
            const std::lock_guard guard(lock);
            results[job] = std::move(result);
            progress.finished(job, results[job]);
            ++done;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    // Between one and count threads; with count 0 no thread starts, and the wait below is skipped
    // because done already equals count.
    const auto threadcount =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), count);
    for (std::size_t i = 0; i < threadcount; ++i)
        threads.emplace_back(work);
    {
        std::unique_lock guard(lock);
        // Wakes after each finished job or after 500 ms, and redraws either way; a stop ends the
        // wait, but the joins below still wait for jobs already in process.
        while (done < count && !stopped()) {
            changed.wait_for(guard, std::chrono::milliseconds(500));
            progress.waiting();
        }
    }
    // Joined before ended, so no Progress call can come after it.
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

ProgressLine::ProgressLine(std::vector<ProgressJob> jobs, std::FILE* stream)
    : jobs_(std::move(jobs)), stream_(stream), start_(std::chrono::steady_clock::now())
{
    for (const ProgressJob& job : jobs_)
        left_ += job.megapixels;
}

void ProgressLine::begun(std::size_t job) { working_.push_back(job); }

void ProgressLine::finished(std::size_t job, const JobResult& result)
{
    // The job leaves the working list whatever its outcome.
    std::erase(working_, job);
    // A picture the interruption caught is not done.
    if (result.outcome == Outcome::Interrupted)
        return;
    ++done_;
    const double megapixels = job < jobs_.size() ? jobs_[job].megapixels : 0;
    // Clamped at zero so that estimates that were too small cannot drive the remaining megapixels
    // negative.
    left_ = std::max(0.0, left_ - megapixels);
    // Pictures kept from an earlier run take no time: they say nothing of the rate.
    if (result.outcome != Outcome::Resumed)
        decoded_ += megapixels;
}

std::string ProgressLine::text(double elapsed) const
{
    // With no time elapsed or nothing decoded yet, the rate is 0 and the time left shows "--:--".
    const double rate = elapsed > 0 ? decoded_ / elapsed : 0;
    std::string left = "--:--";
    if (rate > 0) {
        // Rounded to whole seconds; 120 megapixels left at 2 per second gives 60, shown as "1:00".
        // Minutes are not split into hours.
        const auto remaining = static_cast<long>(left_ / rate + 0.5);
        char time[32];
        std::snprintf(time, sizeof time, "%ld:%02ld", remaining / 60, remaining % 60);
        left = time;
    }
    char counts[160];
    std::snprintf(counts, sizeof counts, "%zu of %zu pictures, %.1f megapixels/s, %s left", done_,
                  jobs_.size(), rate, left.c_str());
    std::string line = counts;
    // The pictures in work, as many as fit a line of a usual terminal.
    constexpr std::size_t namesshown = 3;
    // With five pictures in work, three names are shown, followed by " and 2 more".
    for (std::size_t i = 0; i < working_.size() && i < namesshown; ++i)
        line += (i == 0 ? "; now " : ", ") +
                oneline(working_[i] < jobs_.size() ? jobs_[working_[i]].name : "?");
    if (working_.size() > namesshown)
        line += " and " + std::to_string(working_.size() - namesshown) + " more";
    return line;
}

void ProgressLine::waiting()
{
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // "\r" returns to the start of the line and "\033[K" erases to its end, so each line
    // overwrites the previous one.
    std::fprintf(stream_, "\r\033[K%s", text(elapsed).c_str());
    std::fflush(stream_);
}

void ProgressLine::ended()
{
    // Leaves the line empty with the cursor at its start, ready for whatever is printed next.
    std::fputs("\r\033[K", stream_);
    std::fflush(stream_);
}

}  // namespace filmarchive
