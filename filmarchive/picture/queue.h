// The job queue: worker threads take the pictures one at a time, in order,
// and report each result to a Progress, which the terminal's progress line or
// a test implements. When the run is stopped, no job starts any more.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace filmarchive {

// What became of one picture. Interrupted: not done, and recorded nowhere
// (never begun, or stopped while in progress).
enum class Outcome { Clean, Repaired, Failed, Resumed, Interrupted };

struct JobResult {
    std::string name;  // the picture's name, "OVERVIEW" for the contact sheet
    Outcome outcome = Outcome::Failed;
    bool repaired = false;    // for resumed pictures: how they were made
    bool incomplete = false;  // a repaired picture with 64Base rows missing
    std::vector<std::string> messages;
    double megapixels = 0;      // decoded by this run
    bool contactsheet = false;  // the overview's contact sheet, counted apart
    std::string resolution;     // the resolution written ("" when none)
    // The resolution the pack claims when a lower one was written, and why.
    std::string lowerfrom;
    std::vector<std::string> lowerreasons;
};

// Told what the queue does. The calls never overlap, so an implementation
// needs no lock of its own.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void begun(std::size_t /*job*/) {}
    virtual void finished(std::size_t /*job*/, const JobResult& /*result*/) {}
    // About twice a second while jobs are running.
    virtual void waiting() {}
    // Once, after the last job.
    virtual void ended() {}
};

// Runs process(0) .. process(count - 1) on `workers` threads (at most one a
// job) and gives the results by job. Once `stopped` says so, no job begins:
// those left are Interrupted.
std::vector<JobResult> runjobs(
    std::size_t count, int workers, const std::function<JobResult(std::size_t job)>& process,
    Progress& progress, const std::function<bool()>& stopped = [] { return false; });

// The jobs done: every one but the Interrupted.
std::size_t jobsdone(const std::vector<JobResult>& results);

// A job as the progress line knows it beforehand.
struct ProgressJob {
    std::string name;
    double megapixels = 0;  // expected
};

// The progress line on a terminal: pictures done, the decoding rate, the
// time left from the megapixels still to decode at that rate, and the
// pictures in work, redrawn in place and cleared at the end.
class ProgressLine : public Progress {
public:
    ProgressLine(std::vector<ProgressJob> jobs, std::FILE* stream);
    void begun(std::size_t job) override;
    void finished(std::size_t job, const JobResult& result) override;
    void waiting() override;
    void ended() override;

    // The line's text `elapsed` seconds after the start.
    std::string text(double elapsed) const;

private:
    std::vector<ProgressJob> jobs_;
    std::FILE* stream_;
    std::vector<std::size_t> working_;  // in the order begun
    std::size_t done_ = 0;
    double decoded_ = 0;  // expected megapixels of the jobs decoded, not kept
    double left_ = 0;     // expected megapixels of the jobs not finished
    std::chrono::steady_clock::time_point start_;
};

}  // namespace filmarchive
